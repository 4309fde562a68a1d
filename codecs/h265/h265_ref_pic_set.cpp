/*
 * Parses one short-term reference picture set, either listed outright or predicted from an earlier
 * set in the caller's array. Both forms fill two lists of signed POC distances, nearest first:
 * negative ones in delta0, positive ones in delta1. Prediction relies on that order in its
 * reference set to produce sorted lists itself, so sets have to be read in index order and kept.
 */
#include "codecs/h265/h265_ref_pic_set.h"

#include <cstring>

namespace {

// One side of a set being derived; full when it would name more pictures
// than a set may.
struct Side {
    int *delta;
    bool *used;
    int count;
    bool tooMany;
    void Add(int d, bool u) {
        if (count == kH265MaxSetPictures) {
            tooMany = true;
            return;
        }
        delta[count] = d;
        used[count++] = u;
    }
};

// inter_ref_pic_set_prediction: the set is the reference set's pictures
// moved by deltaRps, with the reference picture itself, each kept or not.
bool ReadPredictedSet(BitReader *r, int index, const H265ShortTermSet *sets, int numSets, H265ShortTermSet *out) {
    uint32_t deltaIdx = 1;
    // Only a set numbered just past the list codes how far back its reference lies; the others use
    // the set directly before.
    if (index == numSets) deltaIdx = ReadUe(r) + 1;
    if (deltaIdx > uint32_t(index)) return false;
    const H265ShortTermSet &ref = sets[index - int(deltaIdx)];
    const bool negativeSign = ReadBits(r, 1);
    const uint32_t abs = ReadUe(r) + 1;
    if (abs > 32768) return false;
    const int deltaRps = negativeSign ? -int(abs) : int(abs);
    const int count = ref.negative + ref.positive;
    bool used[2 * kH265MaxSetPictures + 1], useDelta[2 * kH265MaxSetPictures + 1];
    // Runs once more than the set has pictures: entry count stands for the reference set's own
    // picture, at distance deltaRps.
    for (int j = 0; j <= count; ++j) {
        used[j] = ReadBits(r, 1);
        useDelta[j] = used[j] || ReadBits(r, 1);
    }
    Side s0{out->delta0, out->used0, 0, false};
    // Going from the farthest positive picture down keeps the result nearest first. With deltaRps
    // -4, delta1 {1, 3} and delta0 {-2}, all kept, the list becomes -1, -3, -4, -6.
    for (int j = ref.positive - 1; j >= 0; --j) {
        const int d = ref.delta1[j] + deltaRps;
        if (d < 0 && useDelta[ref.negative + j]) s0.Add(d, used[ref.negative + j]);
    }
    if (deltaRps < 0 && useDelta[count]) s0.Add(deltaRps, used[count]);
    for (int j = 0; j < ref.negative; ++j) {
        const int d = ref.delta0[j] + deltaRps;
        if (d < 0 && useDelta[j]) s0.Add(d, used[j]);
    }
    Side s1{out->delta1, out->used1, 0, false};
    for (int j = ref.negative - 1; j >= 0; --j) {
        const int d = ref.delta0[j] + deltaRps;
        if (d > 0 && useDelta[j]) s1.Add(d, used[j]);
    }
    if (deltaRps > 0 && useDelta[count]) s1.Add(deltaRps, used[count]);
    for (int j = 0; j < ref.positive; ++j) {
        const int d = ref.delta1[j] + deltaRps;
        if (d > 0 && useDelta[ref.negative + j]) s1.Add(d, used[ref.negative + j]);
    }
    out->negative = s0.count;
    out->positive = s1.count;
    return !r->overrun && !s0.tooMany && !s1.tooMany && s0.count + s1.count <= kH265MaxSetPictures;
}

} // namespace

bool ReadH265ShortTermSet(BitReader *r, int index, const H265ShortTermSet *sets, int numSets,
                          H265ShortTermSet *out) {
    std::memset(out, 0, sizeof *out);
    if (index != 0 && ReadBits(r, 1)) return ReadPredictedSet(r, index, sets, numSets, out);
    const uint32_t negative = ReadUe(r), positive = ReadUe(r);
    // The 64-bit sum keeps two huge counts from wrapping round to a small one.
    if (negative + uint64_t(positive) > uint32_t(kH265MaxSetPictures)) return false;
    out->negative = int(negative);
    out->positive = int(positive);
    // delta_poc_s0/s1_minus1 are at most 2^15 - 1.
    int poc = 0;
    for (int i = 0; i < out->negative; ++i) {
        const uint32_t d = ReadUe(r);
        if (d > 32767) return false;
        // Distances are coded from the previous picture, less one: 0 then 1 gives -1, -3.
        poc -= int(d) + 1;
        out->delta0[i] = poc;
        out->used0[i] = ReadBits(r, 1);
    }
    poc = 0;
    for (int i = 0; i < out->positive; ++i) {
        const uint32_t d = ReadUe(r);
        if (d > 32767) return false;
        poc += int(d) + 1;
        out->delta1[i] = poc;
        out->used1[i] = ReadBits(r, 1);
    }
    return !r->overrun;
}
