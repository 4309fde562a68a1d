// The flag and exp-Golomb codes of H.264's parameter sets and slice headers,
// over either of the H.264 readers (the SPS's over its RBSP copy, the slice
// header's straight from the NAL unit): each has ReadBits(r, n), which gives
// 0 past the end and marks it `overrun`, and a `malformed` mark.
#pragma once

#include <cstdint>

template <typename Reader> bool ReadFlag(Reader *r) { return ReadBits(r, 1) != 0; }

// ue(v), 0 .. 2^32 - 2; a code of 32 or more leading zeros is malformed.
template <typename Reader> uint32_t ReadUe(Reader *r) {
    int zeros = 0;
    while (!r->overrun && ReadBits(r, 1) == 0) {
        if (++zeros == 32) {
            r->malformed = true;
            return 0;
        }
    }
    if (r->overrun) return 0;
    return ((uint32_t(1) << zeros) - 1) + ReadBits(r, zeros);
}

// se(v), -(2^31 - 1) .. 2^31 - 1.
template <typename Reader> long long ReadSe(Reader *r) {
    const long long k = ReadUe(r);
    return (k & 1) ? (k + 1) / 2 : -(k / 2);
}
