// The parts of H.265's sequence parameter set that every reader in this room
// walks past on its way to the fields it wants: the profile, tier and level,
// and the scaling lists.
#pragma once

#include "codecs/bit_reader.h"

// profile_tier_level(1, maxSubLayersMinus1).
inline void SkipProfileTierLevel(BitReader *r, int maxSubLayersMinus1) {
    SkipBits(r, 96); // general profile space .. general_level_idc
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = ReadBits(r, 1);
        levelPresent[i] = ReadBits(r, 1);
    }
    if (maxSubLayersMinus1 > 0) SkipBits(r, 2 * (8 - maxSubLayersMinus1));
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) SkipBits(r, 88);
        if (levelPresent[i]) SkipBits(r, 8);
    }
}

// scaling_list_data(); a signed Exp-Golomb value takes the bits of an
// unsigned one, so the coefficients are skipped as those.
inline void SkipScalingListData(BitReader *r) {
    for (int sizeId = 0; sizeId < 4; ++sizeId)
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            if (!ReadBits(r, 1)) { // scaling_list_pred_mode_flag
                ReadUe(r);         // scaling_list_pred_matrix_id_delta
                continue;
            }
            const int coefs = 1 << (4 + (sizeId << 1)) < 64 ? 1 << (4 + (sizeId << 1)) : 64;
            if (sizeId > 1) ReadUe(r); // scaling_list_dc_coef_minus8
            for (int i = 0; i < coefs && !r->overrun; ++i) ReadUe(r);
        }
}
