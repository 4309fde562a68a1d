#include "codecs/start_code.h"

#include <cstring>

// memchr finds the 01 bytes, which are rare in coded data, so a scan over a
// whole 1080p picture costs next to nothing where a byte loop cost a few
// percent of the call.
unsigned long NextStartCodePrefix(const unsigned char *data, unsigned long length, unsigned long from) {
    unsigned long i = from + 2;
    while (i < length) {
        const void *one = std::memchr(data + i, 1, length - i);
        if (!one) return length;
        i = static_cast<unsigned long>(static_cast<const unsigned char *>(one) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0) return i - 2;
        ++i;
    }
    return length;
}
