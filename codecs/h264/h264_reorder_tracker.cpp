#include "codecs/h264/h264_reorder_tracker.h"

#include "codecs/h264/h264_first_slice.h"
#include "codecs/h264/h264_slice_header.h"
#include "codecs/h264/h264_sps_rewrite.h"
#include "codecs/h264/h264_start.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <cstring>

namespace {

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
// Parameter sets kept as they came, to be handed to the decoder again in
// front of a unit: at most this long (an SPS with every list is under 1 KiB).
constexpr unsigned long kMaxKeptSet = 4096;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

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
    H264ParameterSets sets;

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

    // The SPS and PPS units as they came (from their header byte), for the
    // decoder to learn again with a stated reorder depth.
    uint8_t *keptSps[kH264MaxSps];
    unsigned long keptSpsSize[kH264MaxSps];
    uint8_t *keptPps[kH264MaxPps];
    unsigned long keptPpsSize[kH264MaxPps];
    // The depth the decoder was last told through a rewritten SPS, -1 none,
    // and the buffer the rewritten units are made in.
    int statedDepth;
    uint8_t *rewritten;
    unsigned long rewrittenCapacity;
    // The PPS of the last slice read.
    int lastPpsId;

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
    t->statedDepth = -1;
}

// Keeps a copy of a parameter set unit; an old copy stays if there is no
// memory for the new one.
void Keep(uint8_t **slot, unsigned long *slotSize, const uint8_t *nal, unsigned long size) {
    while (size > 1 && nal[size - 1] == 0) --size;
    if (size > kMaxKeptSet) return;
    if (*slot && *slotSize == size && std::memcmp(*slot, nal, size) == 0) return;
    uint8_t *copy = static_cast<uint8_t *>(av_realloc(*slot, size));
    if (!copy) return;
    std::memcpy(copy, nal, size);
    *slot = copy;
    *slotSize = size;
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

// Keeps the parameter sets the walk takes in as they came.
void KeepTaken(void *owner, int nalType, int id, const uint8_t *nal, unsigned long size) {
    ReorderTracker *t = static_cast<ReorderTracker *>(owner);
    if (nalType == kNalTypeSps) Keep(&t->keptSps[id], &t->keptSpsSize[id], nal, size);
    else Keep(&t->keptPps[id], &t->keptPpsSize[id], nal, size);
}

// Reads the parameter sets of the unit and the first slice header; false when
// the unit holds no slice that can be read.
bool ReadUnit(ReorderTracker *t, const uint8_t *data, unsigned long length, SliceHeader *slice,
              const SequenceParameterSet **sps, const PictureParameterSet **pps, bool *recoveryPoint) {
    H264FirstSlice first;
    const bool read = ReadToFirstSlice(&t->sets, data, length, slice, &first, KeepTaken, t);
    *recoveryPoint = first.recoveryPoint;
    if (first.ppsId >= 0) {
        *sps = first.sps;
        *pps = first.pps;
        t->lastPpsId = first.ppsId;
    }
    return read;
}

} // namespace

ReorderTracker *CreateReorderTracker() {
    ReorderTracker *t = static_cast<ReorderTracker *>(av_mallocz(sizeof(ReorderTracker)));
    if (t) Forget(t);
    return t;
}

void FreeReorderTracker(ReorderTracker **tracker) {
    if (!*tracker) return;
    for (uint8_t *&kept : (*tracker)->keptSps) av_freep(&kept);
    for (uint8_t *&kept : (*tracker)->keptPps) av_freep(&kept);
    av_freep(&(*tracker)->rewritten);
    av_freep(tracker);
}

bool AwaitsSecondField(const ReorderTracker *t) { return t && t->fieldPending; }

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

namespace {

// Room for n more bytes at *used in the tracker's buffer; false without
// memory.
bool Reserve(ReorderTracker *t, unsigned long used, unsigned long n) {
    if (used + n <= t->rewrittenCapacity) return true;
    const unsigned long capacity = (used + n) * 2;
    uint8_t *grown = static_cast<uint8_t *>(av_realloc(t->rewritten, capacity));
    if (!grown) return false;
    t->rewritten = grown;
    t->rewrittenCapacity = capacity;
    return true;
}

bool Append(ReorderTracker *t, unsigned long *used, const uint8_t *bytes, unsigned long n) {
    // Nothing to add: the buffer may not exist yet, and memcpy takes no null.
    if (n == 0) return true;
    if (!Reserve(t, *used, n)) return false;
    std::memcpy(t->rewritten + *used, bytes, n);
    *used += n;
    return true;
}

// An SPS unit stating depth, behind a four-byte start code.
bool AppendStatedSps(ReorderTracker *t, unsigned long *used, const uint8_t *nal, unsigned long size, int depth) {
    if (!Reserve(t, *used, 4 + size + 64)) return false;
    const size_t n = RewriteSpsReorderDepth(nal, size, depth, t->rewritten + *used + 4, size + 64);
    if (n == 0) return false;
    std::memcpy(t->rewritten + *used, kStartCode, 4);
    *used += 4 + n;
    return true;
}

} // namespace

bool StateReorderDepth(ReorderTracker *t, const uint8_t *data, unsigned long length, int depth,
                       const uint8_t **out, unsigned long *outLength) {
    *out = data;
    *outLength = length;
    if (!t || depth < 0 || depth > kMaxHeld) return true;
    unsigned long used = 0;
    bool changed = false;
    // Where the depth rose, the decoder learns the slice's SPS and PPS again
    // before the unit: a changed SPS makes it forget the PPSs over it.
    const int ppsId = t->lastPpsId;
    const int spsId = t->sets.pps[ppsId].valid ? t->sets.pps[ppsId].spsId : -1;
    // A stream that states its depth has the decoder keep to it already.
    if (spsId >= 0 && t->sets.spsKnown[spsId] && t->sets.sps[spsId].bitstreamRestrictionPresent)
        return depth <= t->sets.sps[spsId].maxNumReorderFrames;
    if (depth > t->statedDepth && spsId >= 0 && t->keptSps[spsId] && t->keptPps[ppsId] &&
        !t->sets.sps[spsId].bitstreamRestrictionPresent) {
        if (!AppendStatedSps(t, &used, t->keptSps[spsId], t->keptSpsSize[spsId], depth) ||
            !Append(t, &used, kStartCode, 4) || !Append(t, &used, t->keptPps[ppsId], t->keptPpsSize[ppsId]))
            return false;
        changed = true;
    }
    // Every SPS of the unit states the depth too, so that the decoder sees
    // the same SPS each time the stream repeats it.
    unsigned long copiedTo = 0;
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 3 < length;) {
        const unsigned long header = prefix + 3;
        const int type = data[header] & 0x1F;
        if (type >= 1 && type <= 5) break;
        const unsigned long next = NextStartCodePrefix(data, length, header);
        if (type == kNalTypeSps) {
            SequenceParameterSet sps;
            if (ReadSequenceParameterSet(data + header, next - header, &sps) && !sps.bitstreamRestrictionPresent) {
                // The bytes before it, then the SPS stating the depth. A
                // four-byte start code's first zero went out with the unit
                // before when that was an SPS rewritten too.
                unsigned long start = prefix > 0 && data[prefix - 1] == 0 ? prefix - 1 : prefix;
                if (start < copiedTo) start = copiedTo;
                if (!Append(t, &used, data + copiedTo, start - copiedTo) ||
                    !AppendStatedSps(t, &used, data + header, next - header, depth))
                    return false;
                copiedTo = next;
                changed = true;
            }
        }
        prefix = next;
    }
    if (!changed) return depth <= t->statedDepth;
    if (!Append(t, &used, data + copiedTo, length - copiedTo)) return false;
    t->statedDepth = depth > t->statedDepth ? depth : t->statedDepth;
    *out = t->rewritten;
    *outLength = used;
    return true;
}
