// H.265's short-term reference picture sets, st_ref_pic_set(), as an SPS
// lists them and as a slice header codes its own: the one reader of them
// that the SPS walks and the reference check share.
#pragma once

#include "codecs/bit_reader.h"

// The most pictures one set names (before and after the picture together).
constexpr int kH265MaxSetPictures = 16;

// The order count deltas of the pictures a set names before the picture
// (negative, nearest first) and after it, and whether the picture itself
// predicts from each (used_by_curr_pic).
struct H265ShortTermSet {
    int negative, positive;
    int delta0[kH265MaxSetPictures], delta1[kH265MaxSetPictures];
    bool used0[kH265MaxSetPictures], used1[kH265MaxSetPictures];
};

// st_ref_pic_set(index) into *out: index below numSets for a set of the SPS
// (predicted from the set before it), index numSets for a slice header's own
// (predicted from any of the SPS's sets). sets holds the SPS's sets read so
// far. False for values out of range, a set of more than 16 pictures or
// data that ends inside the set.
bool ReadH265ShortTermSet(BitReader *r, int index, const H265ShortTermSet *sets, int numSets,
                          H265ShortTermSet *out);
