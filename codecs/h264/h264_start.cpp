#include "codecs/h264/h264_start.h"

long FindAcceptedStartCode(const unsigned char *data, unsigned long length) {
    if (!data || length < 5) return -1;
    for (unsigned long i = 0; i < length - 4; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 0 || data[i + 3] != 1) continue;
        const int type = data[i + 4] & 0x1F;
        if (type != 30 && type != 31) return long(i);
    }
    return -1;
}

bool CarriesPictureData(int nalType) {
    return (nalType >= 1 && nalType <= 5) || nalType == 14 || (nalType >= 19 && nalType <= 21);
}

bool FindOpeningSps(const unsigned char *data, unsigned long length, NalUnitSpan *sps) {
    if (!data) return false;
    unsigned long prefix = NextStartCodePrefix(data, length, 0);
    while (prefix + 3 < length) {
        const unsigned long header = prefix + 3;
        const unsigned long next = NextStartCodePrefix(data, length, header);
        const int type = data[header] & 0x1F;
        if (type == kNalTypeSps) {
            if (sps) *sps = NalUnitSpan{header, next - header};
            return true;
        }
        if (CarriesPictureData(type)) return false;
        prefix = next;
    }
    return false;
}
