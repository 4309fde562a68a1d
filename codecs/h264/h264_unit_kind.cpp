/*
 * Walks an access unit's start codes up to its first slice and lets that slice's header byte, with
 * any recovery point SEI met on the way, answer for the whole picture.
 */
#include "codecs/h264/h264_unit_kind.h"

#include "codecs/h264/h264_slice_header.h"
#include "codecs/h264/h264_start.h"

namespace {

constexpr int kNalTypeSei = 6;

} // namespace

int H264UnitSkipped(const unsigned char *data, unsigned long length, int mode) {
    if (!data || (mode != 1 && mode != 2)) return 0;
    bool recoveryPoint = false;
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 3 < length;) {
        const unsigned long header = prefix + 3;
        const int type = data[header] & 0x1F;
        // The mask picks out nal_ref_idc: a header of 0x41 leaves 0x40, a reference, while 0x01
        // leaves 0, which mode 1 skips.
        const bool reference = (data[header] & 0x60) != 0;
        // A slice or a partition A: the picture's own marks.
        if (type >= 1 && type <= 5) {
            if (mode == 1) return reference ? 0 : 1;
            return type == 5 || recoveryPoint ? 0 : 1;
        }
        const unsigned long next = NextStartCodePrefix(data, length, header);
        if (type == kNalTypeSei) recoveryPoint = recoveryPoint || SeiHasRecoveryPoint(data + header, next - header);
        prefix = next;
    }
    return 0;
}
