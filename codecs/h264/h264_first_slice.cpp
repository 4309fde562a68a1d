/*
 * Walks an access unit start code by start code, storing each readable parameter set in the
 * caller's table until a slice of type 1 or 5 ends the walk. That slice's PPS id leads to its PPS
 * and on to the SPS, and both are needed to parse its header. The table outlives the call, so a
 * unit without parameter sets relies on those stored by earlier ones.
 */
#include "codecs/h264/h264_first_slice.h"

#include "codecs/h264/h264_start.h"
#include "codecs/start_code.h"

namespace {

constexpr int kNalTypeSlice = 1;
constexpr int kNalTypeIdr = 5;
constexpr int kNalTypeSei = 6;
constexpr int kNalTypePps = 8;
// More than the longest slice header up to its reference marking (32
// weighted references in both lists, a long list of operations).
constexpr unsigned long kSliceHeadBytes = 4096;

} // namespace

bool ReadToFirstSlice(H264ParameterSets *sets, const uint8_t *data, unsigned long length, SliceHeader *slice,
                      H264FirstSlice *first, H264SetTaken taken, void *owner) {
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 3 < length;) {
        const unsigned long header = prefix + 3;
        const int type = data[header] & 0x1F;
        const uint8_t *nal = data + header;
        if (type == kNalTypeSlice || type == kNalTypeIdr) {
            first->nalType = type;
            const unsigned long size = length - header < kSliceHeadBytes ? length - header : kSliceHeadBytes;
            const int ppsId = SlicePpsId(nal, size);
            // nalType is already set here, but ppsId stays -1, which tells ReadUnit to leave its
            // SPS and PPS pointers alone.
            if (ppsId < 0 || !sets->pps[ppsId].valid || !sets->spsKnown[sets->pps[ppsId].spsId]) return false;
            first->ppsId = ppsId;
            // These point into the table, so a later walk that stores the same id changes what
            // they show.
            first->sps = &sets->sps[sets->pps[ppsId].spsId];
            first->pps = &sets->pps[ppsId];
            return ReadSliceHeader(nal, size, *first->sps, *first->pps, slice);
        }
        // Data partitions carry picture data that is not read here.
        if (type >= 2 && type <= 4) first->partitions = true;
        // A four-byte start code's first zero counts into the unit before it: header 4 and next
        // prefix 21 give size 17, that zero included.
        const unsigned long next = NextStartCodePrefix(data, length, header);
        const unsigned long size = next - header;
        if (type == kNalTypeSps) {
            SequenceParameterSet s;
            if (ReadSequenceParameterSet(nal, size, &s)) {
                sets->sps[s.spsId] = s;
                sets->spsKnown[s.spsId] = true;
                if (taken) taken(owner, type, s.spsId, nal, size);
            }
        } else if (type == kNalTypePps) {
            PictureParameterSet p;
            // A PPS ahead of its SPS is dropped, even when that SPS follows in the same unit.
            if (ReadPictureParameterSet(nal, size, &p) && sets->spsKnown[p.spsId]) {
                sets->pps[p.ppsId] = p;
                if (taken) taken(owner, type, p.ppsId, nal, size);
            }
        } else if (type == kNalTypeSei) {
            first->recoveryPoint = first->recoveryPoint || SeiHasRecoveryPoint(nal, size);
        }
        prefix = next;
    }
    return false;
}
