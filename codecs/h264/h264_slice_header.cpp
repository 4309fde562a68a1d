/*
 * Walks PPS and slice header syntax bit by bit, keeping the fields that matter for display order
 * and stepping over the rest, then turns those fields into order counts. Syntax elements have no
 * stored length, so an unwanted one must still be read correctly or everything behind it is
 * misread. A slice goes through SlicePpsId first, then ReadSliceHeader with the parameter sets
 * that id leads to, then DerivePictureOrder. That last step carries a PocState from picture to
 * picture, so pictures have to be passed in decoding order.
 */
#include "codecs/h264/h264_slice_header.h"

#include "codecs/h264/h264_exp_golomb.h"

#include <climits>
#include <cstring>

namespace {

constexpr int kNalTypePps = 8;
constexpr int kNalTypeSlice = 1;
constexpr int kNalTypeIdr = 5;
constexpr int kMaxSpsId = 31;
constexpr int kMaxRefIdx = 32;
constexpr int kMaxSliceGroups = 8;

// Reads the RBSP of a NAL unit straight from its bytes, dropping the
// emulation-prevention byte of every 00 00 03 as it goes, so that no copy is
// needed however long the unit. Reads past the end give 0 and mark it.
struct RbspReader {
    const unsigned char *data;
    unsigned long size;
    unsigned long next;  // the next byte of data to take in
    // Counted on the bytes as stored, and cleared when an emulation-prevention byte is dropped, so
    // that the next 03 needs two fresh zeros before it is dropped too.
    int zeros;           // zero bytes just taken in
    uint32_t byte;
    int bitsLeft;        // bits of byte not yet read
    bool overrun;
    bool malformed;
};

// Starts at byte 1, past the NAL header, with no bits loaded, so the first read fetches a byte.
RbspReader ReaderAfterHeader(const unsigned char *nalUnit, unsigned long size) {
    return RbspReader{nalUnit, size, 1, 0, 0, 0, false, false};
}

// Errors stay set in the reader, so callers can read several fields in a row and test once, before
// a value is used as a bound or an id.
bool Failed(const RbspReader &r) { return r.overrun || r.malformed; }

bool TakeByte(RbspReader *r) {
    // Tested before the end check, so a 03 that closes the unit is dropped and then counts as the
    // end, not as data. The bytes 00 00 03 01 are delivered as 00 00 01.
    if (r->next < r->size && r->zeros >= 2 && r->data[r->next] == 3) {
        ++r->next;
        r->zeros = 0;
    }
    if (r->next >= r->size) {
        r->overrun = true;
        return false;
    }
    r->byte = r->data[r->next++];
    r->zeros = r->byte == 0 ? r->zeros + 1 : 0;
    r->bitsLeft = 8;
    return true;
}

// Most significant bit first: 3 bits from a fresh byte 0xB0 (1011 0000) give 5 and leave 5 bits.
// If the data ends midway the bits gathered so far are discarded and 0 is returned; n of 0 gives 0
// without touching the data.
uint32_t ReadBits(RbspReader *r, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (r->overrun || (r->bitsLeft == 0 && !TakeByte(r))) return 0;
        v = (v << 1) | ((r->byte >> --r->bitsLeft) & 1u);
    }
    return v;
}


// Bits of Ceil(Log2(n)).
int CeilLog2(uint32_t n) {
    // Rounds up: 3 groups need 2 bits, 4 also need 2, and 5 need 3. One group needs none.
    int bits = 0;
    while ((uint32_t(1) << bits) < n) ++bits;
    return bits;
}

// Called only for more than one slice group. The map itself is not kept; map type 1 has no further
// syntax and falls through to the final check.
bool SkipSliceGroups(RbspReader *r, uint32_t groups) {
    const uint32_t mapType = ReadUe(r);
    if (Failed(*r) || mapType > 6) return false;
    if (mapType == 0) {
        for (uint32_t i = 0; i < groups && !Failed(*r); ++i) ReadUe(r);  // run_length_minus1
    } else if (mapType == 2) {
        for (uint32_t i = 0; i + 1 < groups && !Failed(*r); ++i) {
            ReadUe(r);  // top_left
            ReadUe(r);  // bottom_right
        }
    } else if (mapType >= 3 && mapType <= 5) {
        ReadFlag(r);  // slice_group_change_direction_flag
        ReadUe(r);    // slice_group_change_rate_minus1
    } else if (mapType == 6) {
        const uint32_t units = ReadUe(r) + 1;
        // The count comes from the stream, so it is bounded before it drives the loop below.
        if (Failed(*r) || units > uint32_t(kMaxFrameMbs) * 2) return false;
        const int bits = CeilLog2(groups);
        for (uint32_t i = 0; i < units && !Failed(*r); ++i) ReadBits(r, bits);
    }
    return !Failed(*r);
}

// Used once per reference list. A clear flag means no entries follow. The loop allows 65 codes,
// which is 64 changes and the closing 3; a list that has not ended by then is rejected.
bool SkipRefPicListModification(RbspReader *r) {
    if (!ReadFlag(r)) return !Failed(*r);
    for (int i = 0; i <= 2 * kMaxRefIdx; ++i) {
        const uint32_t idc = ReadUe(r);
        if (Failed(*r) || idc > 5) return false;
        if (idc == 3) return true;
        ReadUe(r);  // abs_diff_pic_num_minus1, long_term_pic_num or abs_diff_view_idx_minus1
    }
    return false;
}

// Each reference has a luma flag with a weight and an offset behind it, and, only when chroma is
// present, a second flag with two such pairs, hence the four reads.
bool SkipWeights(RbspReader *r, int refs, bool chroma) {
    for (int i = 0; i < refs && !Failed(*r); ++i) {
        if (ReadFlag(r)) {
            ReadSe(r);
            ReadSe(r);
        }
        if (chroma && ReadFlag(r)) {
            for (int j = 0; j < 4; ++j) ReadSe(r);
        }
    }
    return !Failed(*r);
}

bool SkipPredWeightTable(RbspReader *r, const SequenceParameterSet &sps, int slice, int l0, int l1) {
    // Separately coded colour planes are each coded like monochrome, so no chroma weights are in
    // the stream even if chromaFormatIdc is not 0.
    const bool chroma = !sps.separateColourPlane && sps.chromaFormatIdc != 0;
    ReadUe(r);  // luma_log2_weight_denom
    if (chroma) ReadUe(r);
    if (!SkipWeights(r, l0, chroma)) return false;
    return slice != 1 || SkipWeights(r, l1, chroma);
}

// dec_ref_pic_marking(), noting operation 5.
bool ReadRefPicMarking(RbspReader *r, SliceHeader *s) {
    // An IDR picture has two plain flags here instead of a list of operations, so mmco5 stays
    // false for it.
    if (s->idr) {
        ReadFlag(r);  // no_output_of_prior_pics_flag
        ReadFlag(r);  // long_term_reference_flag
        return !Failed(*r);
    }
    if (!ReadFlag(r)) return !Failed(*r);  // adaptive_ref_pic_marking_mode_flag
    // The operations run until a 0; the limit of 100 keeps a damaged list from going on as long as
    // the data does.
    for (int i = 0; i < 100; ++i) {
        const uint32_t op = ReadUe(r);
        if (Failed(*r) || op > 6) return false;
        if (op == 0) return true;
        if (op == 5) s->mmco5 = true;
        // The operands must be taken in this order: operation 3 has two, the picture number
        // difference and then the long-term index, so it matches both this line and the one for
        // the index.
        if (op == 1 || op == 3) ReadUe(r);  // difference_of_pic_nums_minus1
        if (op == 2) ReadUe(r);             // long_term_pic_num
        if (op == 3 || op == 6) ReadUe(r);  // long_term_frame_idx
        if (op == 4) ReadUe(r);             // max_long_term_frame_idx_plus1
    }
    return false;
}

bool IsSliceType(int nalType) { return nalType == kNalTypeSlice || nalType == kNalTypeIdr; }

} // namespace

bool ReadPictureParameterSet(const unsigned char *nalUnit, unsigned long size, PictureParameterSet *pps) {
    // Cleared first, with valid set only at the very end, so a PPS that fails partway is left with
    // valid false and ReadSliceHeader refuses it.
    std::memset(pps, 0, sizeof *pps);
    if (!nalUnit || size < 2 || (nalUnit[0] & 0x1F) != kNalTypePps) return false;
    RbspReader r = ReaderAfterHeader(nalUnit, size);
    const uint32_t ppsId = ReadUe(&r);
    const uint32_t spsId = ReadUe(&r);
    ReadFlag(&r);  // entropy_coding_mode_flag
    pps->bottomFieldPicOrderInFramePresent = ReadFlag(&r);
    const uint32_t groups = ReadUe(&r) + 1;
    if (Failed(r) || ppsId > kMaxPpsId || spsId > kMaxSpsId || groups > kMaxSliceGroups) return false;
    if (groups > 1 && !SkipSliceGroups(&r, groups)) return false;
    const uint32_t l0 = ReadUe(&r) + 1;
    const uint32_t l1 = ReadUe(&r) + 1;
    pps->weightedPred = ReadFlag(&r);
    pps->weightedBipredIdc = int(ReadBits(&r, 2));
    ReadSe(&r);    // pic_init_qp_minus26
    ReadSe(&r);    // pic_init_qs_minus26
    ReadSe(&r);    // chroma_qp_index_offset
    ReadFlag(&r);  // deblocking_filter_control_present_flag
    ReadFlag(&r);  // constrained_intra_pred_flag
    pps->redundantPicCntPresent = ReadFlag(&r);
    // The defaults are checked here because slices that do not override them use them as loop
    // counts in SkipWeights. Parsing stops at this point; what follows in the PPS is not looked
    // at.
    if (Failed(r) || l0 > kMaxRefIdx || l1 > kMaxRefIdx || pps->weightedBipredIdc > 2) return false;
    pps->ppsId = int(ppsId);
    pps->spsId = int(spsId);
    pps->numRefIdxL0Default = int(l0);
    pps->numRefIdxL1Default = int(l1);
    pps->valid = true;
    return true;
}

// Needs no parameter sets, because the three leading fields have the same coding in every slice.
// That makes it usable for finding the sets that ReadSliceHeader requires.
int SlicePpsId(const unsigned char *nalUnit, unsigned long size) {
    if (!nalUnit || size < 2 || !IsSliceType(nalUnit[0] & 0x1F)) return -1;
    RbspReader r = ReaderAfterHeader(nalUnit, size);
    ReadUe(&r);  // first_mb_in_slice
    ReadUe(&r);  // slice_type
    const uint32_t id = ReadUe(&r);
    return Failed(r) || id > kMaxPpsId ? -1 : int(id);
}

bool ReadSliceHeader(const unsigned char *nalUnit, unsigned long size, const SequenceParameterSet &sps,
                     const PictureParameterSet &pps, SliceHeader *s) {
    // On a false return the fields read so far remain in s, so the result may be used only after
    // true.
    std::memset(s, 0, sizeof *s);
    if (!nalUnit || size < 2 || !sps.valid || !pps.valid) return false;
    const int nalType = nalUnit[0] & 0x1F;
    if (!IsSliceType(nalType)) return false;
    s->nalRefIdc = (nalUnit[0] >> 5) & 3;
    s->idr = nalType == kNalTypeIdr;
    RbspReader r = ReaderAfterHeader(nalUnit, size);
    s->firstMb = int(ReadUe(&r));
    const uint32_t type = ReadUe(&r);
    const uint32_t ppsId = ReadUe(&r);
    if (Failed(r) || type > 9 || int(ppsId) != pps.ppsId) return false;
    s->sliceType = int(type % 5);
    s->ppsId = int(ppsId);
    if (sps.separateColourPlane) ReadBits(&r, 2);  // colour_plane_id
    // The width comes from the SPS, so reading with the wrong SPS would shift every later field.
    s->frameNum = int(ReadBits(&r, sps.log2MaxFrameNum));
    if (!sps.frameMbsOnly) {
        s->fieldPic = ReadFlag(&r);
        if (s->fieldPic) s->bottomField = ReadFlag(&r);
    }
    if (s->idr) ReadUe(&r);  // idr_pic_id
    if (sps.pocType == 0) {
        s->pocLsb = int(ReadBits(&r, sps.log2MaxPocLsb));
        // Only a frame carries the distance to its bottom field; a single field has its own
        // pocLsb, and the delta stays 0 from the clearing above.
        if (pps.bottomFieldPicOrderInFramePresent && !s->fieldPic) s->deltaPocBottom = ReadSe(&r);
    }
    if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
        s->deltaPoc[0] = ReadSe(&r);
        if (pps.bottomFieldPicOrderInFramePresent && !s->fieldPic) s->deltaPoc[1] = ReadSe(&r);
    }
    if (pps.redundantPicCntPresent && ReadUe(&r) != 0) return false;  // a redundant picture
    // SP slices share the P syntax for reference counts, list changes and weights.
    const bool p = s->sliceType == 0 || s->sliceType == 3;
    const bool b = s->sliceType == 1;
    if (b) ReadFlag(&r);  // direct_spatial_mv_pred_flag
    // The PPS defaults hold unless the slice overrides them. For a P slice l1 keeps its default,
    // but SkipPredWeightTable does not use it there.
    uint32_t l0 = uint32_t(pps.numRefIdxL0Default), l1 = uint32_t(pps.numRefIdxL1Default);
    if ((p || b) && ReadFlag(&r)) {  // num_ref_idx_active_override_flag
        l0 = ReadUe(&r) + 1;
        if (b) l1 = ReadUe(&r) + 1;
    }
    if (Failed(r) || l0 > kMaxRefIdx || l1 > kMaxRefIdx) return false;
    if ((p || b) && !SkipRefPicListModification(&r)) return false;
    if (b && !SkipRefPicListModification(&r)) return false;
    // For B slices only mode 1 puts a weight table in the header; mode 2 derives its weights, so
    // nothing is there to skip.
    if (((pps.weightedPred && p) || (pps.weightedBipredIdc == 1 && b)) &&
        !SkipPredWeightTable(&r, sps, s->sliceType, int(l0), int(l1)))
        return false;
    // Marking syntax exists only in reference pictures, so mmco5 can be true only when nalRefIdc
    // is not 0.
    if (s->nalRefIdc != 0 && !ReadRefPicMarking(&r, s)) return false;
    return !Failed(r);
}

namespace {

// Counts the wraps of frame_num. With log2MaxFrameNum 4, a step from 15 to 0 raises the offset by
// 16. After operation 5 it restarts from 0, and as prevFrameNum was then stored as 0, no wrap is
// seen.
int FrameNumOffsetOf(const SequenceParameterSet &sps, const SliceHeader &s, const PocState &st) {
    if (s.idr) return 0;
    const int prevOffset = st.prevMmco5 ? 0 : st.prevFrameNumOffset;
    const long long maxFrameNum = 1LL << sps.log2MaxFrameNum;
    const long long offset = st.prevFrameNum > s.frameNum ? prevOffset + maxFrameNum : prevOffset;
    return offset > INT_MAX / 4 ? INT_MAX / 4 : int(offset);
}

// Saturating, so that hostile offsets cannot overflow.
int Clamp(long long v) { return v > INT_MAX / 2 ? INT_MAX / 2 : v < INT_MIN / 2 ? INT_MIN / 2 : int(v); }

PictureOrder PocType0(const SequenceParameterSet &sps, const SliceHeader &s, PocState *st, int *msbOut) {
    int prevMsb = st->prevPocMsb, prevLsb = st->prevPocLsb;
    if (s.idr) {
        prevMsb = prevLsb = 0;
    } else if (st->prevRefMmco5) {
        // The earlier reference was renumbered by its operation 5, so its rebased top count takes
        // the place of the low bits, or 0 for a bottom field, and the high part starts over.
        prevMsb = 0;
        prevLsb = st->prevRefBottomField ? 0 : st->prevRefTopPoc;
    }
    const long long maxLsb = 1LL << sps.log2MaxPocLsb;
    long long msb = prevMsb;
    // A jump of half the range or more is taken as a wrap. With maxLsb 16, going from 14 to 2 adds
    // 16 to the high part; going from 2 back to 14 takes 16 off, for a picture displayed before
    // the wrap. A drop of exactly 8 counts as a wrap, a rise of exactly 8 does not.
    if (s.pocLsb < prevLsb && prevLsb - s.pocLsb >= maxLsb / 2) msb = prevMsb + maxLsb;
    else if (s.pocLsb > prevLsb && s.pocLsb - prevLsb > maxLsb / 2) msb = prevMsb - maxLsb;
    *msbOut = Clamp(msb);
    PictureOrder o;
    o.top = Clamp(msb + s.pocLsb);
    o.bottom = s.fieldPic ? o.top : Clamp((long long)o.top + s.deltaPocBottom);
    return o;
}

PictureOrder PocType1(const SequenceParameterSet &sps, const SliceHeader &s, int frameNumOffset) {
    const int cycle = sps.numRefFramesInPocCycle;
    // An empty cycle leaves abs at 0, which also skips the division by cycle below.
    long long abs = cycle ? (long long)frameNumOffset + s.frameNum : 0;
    if (s.nalRefIdc == 0 && abs > 0) --abs;
    long long expected = 0;
    if (abs > 0) {
        long long perCycle = 0;
        for (int i = 0; i < cycle; ++i) perCycle += sps.offsetForRefFrame[i];
        // Whole cycles are multiplied out and the rest is summed. With offsets 2 and 4 and abs 4,
        // there is one full cycle (6) and inCycle is 1, adding 2 and 4, so expected is 12.
        const long long cycles = (abs - 1) / cycle;
        const int inCycle = int((abs - 1) % cycle);
        expected = cycles * perCycle;
        for (int i = 0; i <= inCycle; ++i) expected += sps.offsetForRefFrame[i];
    }
    if (s.nalRefIdc == 0) expected += sps.offsetForNonRefPic;
    PictureOrder o;
    if (!s.fieldPic) {
        o.top = Clamp(expected + s.deltaPoc[0]);
        o.bottom = Clamp((long long)o.top + sps.offsetForTopToBottomField + s.deltaPoc[1]);
    } else {
        o.top = o.bottom = Clamp(s.bottomField ? expected + sps.offsetForTopToBottomField + s.deltaPoc[0]
                                               : expected + s.deltaPoc[0]);
    }
    return o;
}

// Display order equals decoding order here. With offset 0 and frameNum 3 a reference picture gets
// 6 and a non-reference one 5, just before it.
PictureOrder PocType2(const SliceHeader &s, int frameNumOffset) {
    long long t = 0;
    if (!s.idr) t = 2LL * ((long long)frameNumOffset + s.frameNum) - (s.nalRefIdc == 0 ? 1 : 0);
    return PictureOrder{Clamp(t), Clamp(t)};
}

} // namespace

// The counts returned are those before any operation 5 reset; only the state gets the rebased
// value. Each call moves the state on, so call it once per picture or field, not once per slice.
PictureOrder DerivePictureOrder(const SequenceParameterSet &sps, const SliceHeader &s, PocState *st) {
    const int frameNumOffset = FrameNumOffsetOf(sps, s, *st);
    int msb = 0;
    PictureOrder o;
    if (sps.pocType == 0) o = PocType0(sps, s, st, &msb);
    else if (sps.pocType == 1) o = PocType1(sps, s, frameNumOffset);
    else o = PocType2(s, frameNumOffset);

    // After operation 5 the picture counts as frame 0 with order counts
    // relative to itself.
    int top = o.top;
    if (s.mmco5) {
        // The smaller count of a frame becomes 0: top 21 and bottom 20 leave a top of 1 for the
        // next picture to build on.
        const int temp = s.fieldPic ? (s.bottomField ? o.bottom : o.top) : (o.top < o.bottom ? o.top : o.bottom);
        top = o.top - temp;
    }
    // Type 0 counts are predicted from the last reference picture, so a non-reference picture must
    // leave these fields alone. The frame number fields below follow every picture.
    if (s.nalRefIdc != 0) {
        st->prevRefMmco5 = s.mmco5;
        st->prevRefBottomField = s.fieldPic && s.bottomField;
        st->prevRefTopPoc = top;
        st->prevPocMsb = msb;
        st->prevPocLsb = s.pocLsb;
    }
    st->prevMmco5 = s.mmco5;
    st->prevFrameNumOffset = frameNumOffset;
    st->prevFrameNum = s.mmco5 ? 0 : s.frameNum;
    return o;
}

bool SeiHasRecoveryPoint(const unsigned char *nal, unsigned long size) {
    // sei_message(): payload type and size as runs of 0xFF bytes and one
    // more. Only the first messages' types are looked at, before any
    // emulation prevention could matter to them.
    constexpr int kSeiRecoveryPoint = 6;
    unsigned long i = 1;
    // A byte of 0x80 where a payload type would start is the trailing stop bit, which ends the
    // messages.
    while (i < size && nal[i] != 0x80) {
        int type = 0, payload = 0;
        while (i < size && nal[i] == 0xFF) type += nal[i++];
        if (i >= size) return false;
        // Runs add up: FF 05 is type 260. The payload size is built the same way, and is needed to
        // step to the next message.
        type += nal[i++];
        while (i < size && nal[i] == 0xFF) payload += nal[i++];
        if (i >= size) return false;
        payload += nal[i++];
        if (type == kSeiRecoveryPoint) return true;
        i += unsigned(payload);
    }
    return false;
}
