#include "codecs/h264/h264_unit_facts.h"

#include "codecs/h264/h264_first_slice.h"
#include "codecs/h264/h264_slice_header.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace {

constexpr int kNalTypeIdr = 5;

} // namespace

struct UnitReader {
    H264ParameterSets sets;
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
    H264FirstSlice first;
    const bool read = ReadToFirstSlice(&r->sets, data, length, slice, &first);
    *nalType = first.nalType;
    facts->picture = first.nalType != 0 || first.partitions;
    facts->recoveryPoint = first.recoveryPoint;
    if (first.ppsId >= 0) *sps = first.sps;
    return read;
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
