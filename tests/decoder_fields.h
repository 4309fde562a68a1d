// Test-only view of a CVantorDec's private fields, laid out as the class
// declares them, so tests can look at (and break) an object's state.
#pragma once

#include "vantordec.h"

#include <cstring>

struct DecoderFields {
    DeinterlaceFilter *m_pFilter;
    unsigned char m_bSpsSeen;
    DecodeContext *m_pContext;
};
static_assert(sizeof(DecoderFields) == sizeof(CVantorDec), "CVantorDec's fields changed");

inline DecoderFields FieldsOf(const CVantorDec &dec) {
    DecoderFields f;
    std::memcpy(&f, static_cast<const void *>(&dec), sizeof f);
    return f;
}

inline void SetFields(CVantorDec &dec, const DecoderFields &f) {
    std::memcpy(static_cast<void *>(&dec), &f, sizeof f);
}
