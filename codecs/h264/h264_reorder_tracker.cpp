#include "codecs/h264/h264_reorder_tracker.h"

#include "codecs/h264/h264_slice_header.h"
#include "codecs/h264/h264_start.h"
#include "codecs/h264/h264_unit_kind.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <cstring>

namespace {

constexpr int kNalTypeSei = 6;
constexpr int kNalTypePps = 8;
constexpr int kMaxSps = 32;
constexpr int kMaxPps = kMaxPpsId + 1;
// No decoder holds more pictures back than the largest DPB.
constexpr int kMaxHeld = 16;
// Order counts of neighbouring frames differ by 2 (one per field) in the
// streams encoders write; a larger step is a gap that a later picture may
// fill. The decoder judges the same way: it raises its own delay on such a
// gap, so holding the picture back there costs nothing it would not take.
constexpr int kFrameStep = 2;
// Before a stream has shown a B slice, a frame whose fields share one order
// count leaves the next count free, and a later picture may take it: some
// streams send I and P frames two counts apart and only then B frames between
// them, each after the next two P frames. Such a gap counts as gone past once
// this many pictures above it have come, without one that fills it.
constexpr int kPicturesPastAGap = 2;
// More than the longest slice header up to its reference marking (32
// weighted references in both lists, a long list of operations).
constexpr unsigned long kSliceHeadBytes = 4096;

struct TrackedPicture {
    int64_t serial;
    int poc;
    int lastPoc;      // the larger order count of its fields
    int epoch;        // counts the order-count resets (IDR, operation 5)
    bool epochStart;  // the first picture after such a reset
    // Nothing after this picture comes out before what precedes it: an IDR,
    // operation 5 or a recovery point, which the decoder sorts no picture
    // across.
    bool barrier;
};

} // namespace

struct ReorderTracker {
    SequenceParameterSet sps[kMaxSps];
    bool spsKnown[kMaxSps];
    PictureParameterSet pps[kMaxPps];

    PocState poc;
    int epoch;
    bool started;  // a picture has been seen since the last reset
    int64_t nextSerial;

    // A first field whose second field has not come yet.
    bool fieldPending;
    TrackedPicture pendingField;
    int pendingFrameNum;
    bool pendingBottom;

    // What the decoder holds, in decoding order.
    TrackedPicture held[kMaxHeld + 1];
    int heldCount;

    bool haveLastOut;
    int lastOut;
    int lastOutEnd;   // the larger order count of the last picture's fields
    int lastOutEpoch;
    // The stream has shown a B slice, or a PPS made for them: a picture
    // after an IDR may then come before it.
    bool bSlices;

    // Least delay: the deepest reordering the stream has shown (how many
    // earlier pictures of a reset period a picture came before), over the
    // order counts of the period's latest pictures in decoding order.
    bool leastDelay;
    int shownDepth;
    int recentPocs[kMaxHeld];
    int recentCount;
    int recentEpoch;

    // The unit of the last plan.
    bool unitCompletes;
    TrackedPicture unitPicture;
    int unitCandidate;  // index (into held + unit) of the picture the decoder lets out next
};

namespace {

void Forget(ReorderTracker *t) {
    std::memset(&t->poc, 0, sizeof t->poc);
    t->started = false;
    t->fieldPending = false;
    t->heldCount = 0;
    t->haveLastOut = false;
    t->bSlices = false;
    t->unitCompletes = false;
    t->shownDepth = 0;
    t->recentCount = 0;
}

// Notes how many of the period's recent pictures in decoding order come
// after p in display order: the depth p shows.
void NoteShownDepth(ReorderTracker *t, const TrackedPicture &p) {
    if (p.epoch != t->recentEpoch) {
        t->recentCount = 0;
        t->recentEpoch = p.epoch;
    }
    int depth = 0;
    for (int i = 0; i < t->recentCount; ++i) depth += t->recentPocs[i] > p.poc ? 1 : 0;
    if (depth > t->shownDepth) t->shownDepth = depth;
    if (t->recentCount == kMaxHeld) {
        std::memmove(t->recentPocs, t->recentPocs + 1, sizeof t->recentPocs[0] * (kMaxHeld - 1));
        --t->recentCount;
    }
    t->recentPocs[t->recentCount++] = p.poc;
}

const TrackedPicture &At(const ReorderTracker *t, int i) {
    return i < t->heldCount ? t->held[i] : t->unitPicture;
}

void Remove(ReorderTracker *t, int i) {
    if (i < 0 || i >= t->heldCount) return;
    std::memmove(&t->held[i], &t->held[i + 1], sizeof t->held[0] * size_t(t->heldCount - 1 - i));
    --t->heldCount;
}

void NoteOutput(ReorderTracker *t, const TrackedPicture &p) {
    t->haveLastOut = true;
    t->lastOut = p.poc;
    t->lastOutEnd = p.lastPoc;
    t->lastOutEpoch = p.epoch;
}

// The decoder lets out the picture of smallest order count among the held
// ones and the new one, looking no further than the first barrier after the
// oldest. End of that range, and the index of the picture.
int CandidateOf(const ReorderTracker *t, int *end) {
    const int n = t->heldCount + 1;
    *end = n;
    for (int i = 1; i < n; ++i) {
        if (At(t, i).barrier) {
            *end = i;
            break;
        }
    }
    int best = 0;
    for (int i = 1; i < *end; ++i)
        if (At(t, i).poc < At(t, best).poc) best = i;
    return best;
}

// Whether a picture of a stream without B slices may follow the last one out:
// no order count lies free between them, or enough pictures above the free
// ones have come since without one that fills them.
bool GapPassed(const ReorderTracker *t, const TrackedPicture &out) {
    if (out.poc <= t->lastOutEnd + 1) return true;
    int above = 0;
    for (int i = 0; i <= t->heldCount; ++i) {
        const TrackedPicture &p = At(t, i);
        if (p.epoch == out.epoch && p.poc > t->lastOutEnd) ++above;
    }
    return above > kPicturesPastAGap;
}

// The delay that lets the candidate out with this unit (the held count) or
// holds it back (one more).
int DelayFor(ReorderTracker *t, int bound) {
    const int held = t->heldCount;
    int end = 0;
    t->unitCandidate = CandidateOf(t, &end);
    // The level's buffer is full, or a barrier closes the range: nothing
    // later can come before the candidate.
    if (held + 1 > bound || end <= held) return held;
    const TrackedPicture &out = At(t, t->unitCandidate);
    // The first picture after a reset comes first, unless the stream uses B
    // slices, which may stand before it in display order.
    bool safe;
    if (!t->haveLastOut || out.epoch != t->lastOutEpoch) safe = out.epochStart && !t->bSlices;
    else if (!t->bSlices) return GapPassed(t, out) ? held : held + 1;
    else safe = out.poc - t->lastOut <= kFrameStep;
    // The pictures that fill a gap below a picture follow it straight away.
    // A gap the stream has gone past, with the new picture above every held
    // one or right after the candidate and above it, is not filled any more.
    const TrackedPicture &c = t->unitPicture;
    if (!safe && held > 0 && t->unitCandidate != held && c.epoch == out.epoch) {
        bool above = true;
        for (int i = 0; i < held; ++i) above = above && c.poc > t->held[i].poc;
        safe = above || (t->unitCandidate == held - 1 && c.poc > out.poc);
    }
    return safe ? held : held + 1;
}

// Reads the parameter sets of the unit and the first slice header; false when
// the unit holds no slice that can be read.
bool ReadUnit(ReorderTracker *t, const uint8_t *data, unsigned long length, SliceHeader *slice,
              const SequenceParameterSet **sps, const PictureParameterSet **pps, bool *recoveryPoint) {
    *recoveryPoint = false;
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 3 < length;) {
        const unsigned long header = prefix + 3;
        const int type = data[header] & 0x1F;
        const uint8_t *nal = data + header;
        // Only the head of a slice is read: its end is not looked for
        // through the picture's data.
        if (type == 1 || type == 5) {
            const unsigned long size = length - header < kSliceHeadBytes ? length - header : kSliceHeadBytes;
            const int ppsId = SlicePpsId(nal, size);
            if (ppsId < 0 || !t->pps[ppsId].valid || !t->spsKnown[t->pps[ppsId].spsId]) return false;
            *sps = &t->sps[t->pps[ppsId].spsId];
            *pps = &t->pps[ppsId];
            return ReadSliceHeader(nal, size, **sps, **pps, slice);
        }
        const unsigned long next = NextStartCodePrefix(data, length, header);
        const unsigned long size = next - header;
        if (type == kNalTypeSps) {
            SequenceParameterSet s;
            if (ReadSequenceParameterSet(nal, size, &s)) {
                t->sps[s.spsId] = s;
                t->spsKnown[s.spsId] = true;
            }
        } else if (type == kNalTypePps) {
            PictureParameterSet p;
            if (ReadPictureParameterSet(nal, size, &p) && t->spsKnown[p.spsId]) t->pps[p.ppsId] = p;
        } else if (type == kNalTypeSei) {
            *recoveryPoint = *recoveryPoint || H264SeiHasRecoveryPoint(nal, size);
        }
        prefix = next;
    }
    return false;
}

} // namespace

ReorderTracker *CreateReorderTracker() {
    return static_cast<ReorderTracker *>(av_mallocz(sizeof(ReorderTracker)));
}

void FreeReorderTracker(ReorderTracker **tracker) { av_freep(tracker); }

void SetLeastDelay(ReorderTracker *t, bool on) {
    if (t) t->leastDelay = on;
}

void ResetReorderTracker(ReorderTracker *t) {
    if (t) Forget(t);
}

ReorderPlan PlanAccessUnit(ReorderTracker *t, const uint8_t *data, unsigned long length) {
    ReorderPlan plan{-1, -1, false};
    if (!t) return plan;
    t->unitCompletes = false;
    SliceHeader slice;
    const SequenceParameterSet *sps = nullptr;
    const PictureParameterSet *pps = nullptr;
    bool recoveryPoint = false;
    if (!ReadUnit(t, data, length, &slice, &sps, &pps, &recoveryPoint)) return plan;
    t->bSlices = t->bSlices || slice.sliceType == 1 || pps->numRefIdxL1Default > 1 || pps->weightedBipredIdc != 0;

    const PictureOrder order = DerivePictureOrder(*sps, slice, &t->poc);
    const bool reset = slice.idr || slice.mmco5 || !t->started;
    t->started = true;
    if (slice.fieldPic && t->fieldPending && t->pendingFrameNum == slice.frameNum &&
        t->pendingBottom != slice.bottomField) {
        // The second field: the pair is one picture, placed by its earlier field.
        t->fieldPending = false;
        t->unitPicture = t->pendingField;
        const int poc = slice.bottomField ? order.bottom : order.top;
        if (poc < t->unitPicture.poc) t->unitPicture.poc = poc;
        if (poc > t->unitPicture.lastPoc) t->unitPicture.lastPoc = poc;
        t->unitPicture.barrier = t->unitPicture.barrier || slice.mmco5;
    } else {
        // A first field left alone counts as a picture of its own.
        if (t->fieldPending && t->heldCount < kMaxHeld) t->held[t->heldCount++] = t->pendingField;
        t->fieldPending = false;
        if (reset) ++t->epoch;
        TrackedPicture p;
        p.serial = t->nextSerial++;
        p.poc = slice.fieldPic ? (slice.bottomField ? order.bottom : order.top)
                               : (order.top < order.bottom ? order.top : order.bottom);
        p.lastPoc = slice.fieldPic ? p.poc : (order.top > order.bottom ? order.top : order.bottom);
        p.epoch = t->epoch;
        p.epochStart = reset;
        p.barrier = slice.idr || slice.mmco5 || recoveryPoint;
        if (slice.fieldPic) {
            // The decoder places the pair when its second field comes.
            t->fieldPending = true;
            t->pendingField = p;
            t->pendingFrameNum = slice.frameNum;
            t->pendingBottom = slice.bottomField;
            plan.serial = p.serial;
            return plan;
        }
        t->unitPicture = p;
    }
    t->unitCompletes = true;
    plan.serial = t->unitPicture.serial;
    NoteShownDepth(t, t->unitPicture);
    plan.late = t->haveLastOut && t->unitPicture.epoch == t->lastOutEpoch && t->unitPicture.poc < t->lastOut;
    // Where the SPS rules reordering out, or states how much the stream
    // reorders (which the decoder then keeps to), there is nothing to judge.
    int end = 0;
    t->unitCandidate = CandidateOf(t, &end);
    if (ReorderDepth(*sps) == 0) plan.delay = t->heldCount;
    else if (sps->bitstreamRestrictionPresent) plan.delay = sps->maxNumReorderFrames;
    else if (t->leastDelay) plan.delay = t->shownDepth < LevelDpbFrames(*sps) ? t->shownDepth : LevelDpbFrames(*sps);
    else plan.delay = DelayFor(t, LevelDpbFrames(*sps));
    return plan;
}

void AccessUnitDecoded(ReorderTracker *t, bool accepted, int delayAfter, int64_t frameSerial) {
    if (!t) return;
    if (!accepted) {
        t->unitCompletes = false;
        return;
    }
    if (t->unitCompletes) {
        const int pictures = t->heldCount + 1;
        if (t->heldCount == kMaxHeld) Remove(t, 0);
        t->held[t->heldCount++] = t->unitPicture;
        // The decoder moved its candidate on, whether or not it came out (a
        // picture before the stream's first recovery is never shown).
        if (frameSerial < 0 && pictures > delayAfter) {
            int end = 0;
            const int i = t->unitCandidate < t->heldCount ? t->unitCandidate : CandidateOf(t, &end);
            NoteOutput(t, t->held[i]);
            Remove(t, i);
        }
        t->unitCompletes = false;
    }
    if (frameSerial < 0) return;
    int found = -1;
    for (int i = 0; i < t->heldCount; ++i)
        if (t->held[i].serial == frameSerial) found = i;
    if (found < 0) return;
    const TrackedPicture out = t->held[found];
    NoteOutput(t, out);
    // Pictures the decoder cannot let out any more after this one: earlier
    // order counts of its reset period, or pictures of an earlier period.
    for (int i = t->heldCount - 1; i >= 0; --i) {
        const TrackedPicture &p = t->held[i];
        if (i == found || p.epoch < out.epoch || (p.epoch == out.epoch && p.poc < out.poc)) Remove(t, i);
    }
}
