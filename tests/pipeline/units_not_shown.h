// The units a decoder object has not shown (skipped by its skip mode,
// dropped under least delay, withheld by its damage policy), counted over a
// run of calls: each written picture's facts count those since the picture
// before it, and the decoder state those since the last one.
#pragma once

#include "pipeline/decode_context.h"
#include "tests/decoder_fields.h"

#include <cstdint>

namespace vtest {

// Call AfterCall after every decoding or flushing call of the run; Total
// then gives the units not shown over the whole run.
class NotShownCount {
public:
    void AfterCall(CVantorDec &dec, bool wrote) {
        VANTORDEC_PICTURE_INFO info{};
        info.cbSize = sizeof info;
        if (wrote && dec.GetPictureInfo(&info) == 1) counted_ += info.nUnitsNotShown;
    }
    int64_t Total(const CVantorDec &dec) const { return counted_ + FieldsOf(dec).m_pContext->unitsNotShown; }

private:
    int64_t counted_ = 0;
};

} // namespace vtest
