#include "codecs/h264/h264_unit_facts.h"

#include "codecs/h264/h264_slice_header.h"
#include "codecs/h264/h264_start.h"
#include "codecs/start_code.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace {

constexpr int kNalTypeSlice = 1;
constexpr int kNalTypeIdr = 5;
constexpr int kNalTypeSei = 6;
constexpr int kNalTypePps = 8;
constexpr int kMaxSps = 32;
constexpr int kMaxPps = kMaxPpsId + 1;
// More than the longest slice header up to its reference marking.
constexpr unsigned long kSliceHeadBytes = 4096;

} // namespace

struct UnitReader {
    SequenceParameterSet sps[kMaxSps];
    bool spsKnown[kMaxSps];
    PictureParameterSet pps[kMaxPps];
    // frame_num of the last reference picture (0 after operation 5), once one
    // has been seen since the last reset.
    bool haveReference;
    int prevRefFrameNum;
    // A field picture whose second field has not come yet.
    bool fieldPending;
    int pendingFrameNum;
    bool pendingBottom;
};

namespace {

// Reads the parameter sets and SEI in front of the first slice, and that
// slice's header. False when there is no slice, or it names parameter sets
// not seen.
bool ReadFirstSlice(UnitReader *r, const uint8_t *data, unsigned long length, int *nalType,
                    SliceHeader *slice, const SequenceParameterSet **sps, UnitFacts *facts) {
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 3 < length;) {
        const unsigned long header = prefix + 3;
        const int type = data[header] & 0x1F;
        const uint8_t *nal = data + header;
        if (type == kNalTypeSlice || type == kNalTypeIdr) {
            *nalType = type;
            facts->picture = true;
            // Only the head of the slice is read, not its end.
            const unsigned long size = length - header < kSliceHeadBytes ? length - header : kSliceHeadBytes;
            const int ppsId = SlicePpsId(nal, size);
            if (ppsId < 0 || !r->pps[ppsId].valid || !r->spsKnown[r->pps[ppsId].spsId]) return false;
            *sps = &r->sps[r->pps[ppsId].spsId];
            return ReadSliceHeader(nal, size, **sps, r->pps[ppsId], slice);
        }
        // Data partitions (2-4) carry picture data the library does not read.
        if (type >= 2 && type <= 4) facts->picture = true;
        const unsigned long next = NextStartCodePrefix(data, length, header);
        const unsigned long size = next - header;
        if (type == kNalTypeSps) {
            SequenceParameterSet s;
            if (ReadSequenceParameterSet(nal, size, &s)) {
                r->sps[s.spsId] = s;
                r->spsKnown[s.spsId] = true;
            }
        } else if (type == kNalTypePps) {
            PictureParameterSet p;
            if (ReadPictureParameterSet(nal, size, &p) && r->spsKnown[p.spsId]) r->pps[p.ppsId] = p;
        } else if (type == kNalTypeSei) {
            facts->recoveryPoint = facts->recoveryPoint || SeiHasRecoveryPoint(nal, size);
        }
        prefix = next;
    }
    return false;
}

} // namespace

UnitReader *CreateH264UnitReader() { return static_cast<UnitReader *>(av_mallocz(sizeof(UnitReader))); }

void FreeH264UnitReader(UnitReader **reader) { av_freep(reader); }

void ResetH264UnitReader(UnitReader *reader) {
    if (!reader) return;
    reader->haveReference = false;
    reader->fieldPending = false;
}

UnitFacts ReadH264UnitFacts(UnitReader *r, const uint8_t *data, unsigned long length) {
    UnitFacts facts{};
    int nalType = 0;
    SliceHeader slice;
    const SequenceParameterSet *sps = nullptr;
    if (!r || !ReadFirstSlice(r, data, length, &nalType, &slice, &sps, &facts)) {
        // A picture whose header cannot be read may be anything.
        facts.reference = facts.picture;
        facts.key = nalType == kNalTypeIdr;
        return facts;
    }
    facts.key = slice.idr;
    facts.reference = slice.nalRefIdc != 0;
    // The two fields of a frame come one after the other: a first field
    // followed by anything but its second field lost the other one.
    const bool secondField = r->fieldPending && slice.fieldPic && slice.frameNum == r->pendingFrameNum &&
                             slice.bottomField != r->pendingBottom && !slice.idr;
    facts.previousIncomplete = r->fieldPending && !secondField;
    facts.secondField = secondField;
    r->fieldPending = slice.fieldPic && !secondField;
    r->pendingFrameNum = slice.frameNum;
    r->pendingBottom = slice.bottomField;
    // The first slice of every picture starts at its first macroblock (no
    // arbitrary slice order in the profiles cameras use).
    facts.incomplete = slice.firstMb != 0;
    const int maxFrameNum = 1 << sps->log2MaxFrameNum;
    if (!slice.idr && r->haveReference && !sps->gapsInFrameNumAllowed) {
        // A picture's frame_num is the last reference picture's (its second
        // field) or one more; anything else means reference pictures were
        // lost between them.
        const int next = (r->prevRefFrameNum + 1) % maxFrameNum;
        facts.referenceLost = slice.frameNum != r->prevRefFrameNum && slice.frameNum != next;
    }
    if (slice.idr || facts.reference) {
        r->haveReference = true;
        r->prevRefFrameNum = slice.mmco5 ? 0 : slice.frameNum;
    }
    return facts;
}
