// The units a decoder object has not shown (skipped by its skip mode,
// dropped under least delay), counted over a run of calls.
#pragma once

#include "pipeline/decode_context.h"
#include "tests/decoder_fields.h"

#include <cstdint>

namespace vtest {

// Call AfterCall after every decoding or flushing call of the run; Total
// then gives the units not shown over the whole run.
class NotShownCount {
public:
    void AfterCall(const CVantorDec &, bool /*wrote*/) {}
    int64_t Total(const CVantorDec &dec) const { return FieldsOf(dec).m_pContext->unitsNotShown; }
};

} // namespace vtest
