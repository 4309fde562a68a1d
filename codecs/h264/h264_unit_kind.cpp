#include "codecs/h264/h264_unit_kind.h"

#include "codecs/h264/h264_start.h"

namespace {

constexpr int kNalTypeSei = 6;
constexpr int kSeiRecoveryPoint = 6;

} // namespace

bool H264SeiHasRecoveryPoint(const unsigned char *nal, unsigned long size) {
    // sei_message(): payload type and size as runs of 0xFF bytes and one
    // more. Only the first messages' types are looked at, before any
    // emulation prevention could matter to them.
    unsigned long i = 1;
    while (i < size && nal[i] != 0x80) {
        int type = 0, payload = 0;
        while (i < size && nal[i] == 0xFF) type += nal[i++];
        if (i >= size) return false;
        type += nal[i++];
        while (i < size && nal[i] == 0xFF) payload += nal[i++];
        if (i >= size) return false;
        payload += nal[i++];
        if (type == kSeiRecoveryPoint) return true;
        i += unsigned(payload);
    }
    return false;
}

int H264UnitSkipped(const unsigned char *data, unsigned long length, int mode) {
    if (!data || (mode != 1 && mode != 2)) return 0;
    bool recoveryPoint = false;
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 3 < length;) {
        const unsigned long header = prefix + 3;
        const int type = data[header] & 0x1F;
        const bool reference = (data[header] & 0x60) != 0;
        // A slice or a partition A: the picture's own marks.
        if (type >= 1 && type <= 5) {
            if (mode == 1) return reference ? 0 : 1;
            return type == 5 || recoveryPoint ? 0 : 1;
        }
        const unsigned long next = NextStartCodePrefix(data, length, header);
        if (type == kNalTypeSei) recoveryPoint = recoveryPoint || H264SeiHasRecoveryPoint(data + header, next - header);
        prefix = next;
    }
    return 0;
}
