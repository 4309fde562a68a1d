#include "decoder/start_code.h"

long FindAcceptedStartCode(const unsigned char *data, unsigned long length) {
    if (!data || length < 5) return -1;
    for (unsigned long i = 0; i < length - 4; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 0 || data[i + 3] != 1) continue;
        const int type = data[i + 4] & 0x1F;
        if (type != 30 && type != 31) return long(i);
    }
    return -1;
}
