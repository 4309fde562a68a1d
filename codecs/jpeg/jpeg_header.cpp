#include "codecs/jpeg/jpeg_header.h"

#include "pipeline/decode_context.h"

namespace {

bool IsFrameHeader(int marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, without a length: TEM, RST0-7, SOI, EOI.
bool StandsAlone(int marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); }

} // namespace

long FindJpegStart(const unsigned char *data, unsigned long length) {
    if (!data) return -1;
    for (unsigned long i = 0; i + 1 < length; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xD8) return long(i);
    return -1;
}

JpegPictureSize ReadJpegPictureSize(const unsigned char *data, unsigned long length) {
    JpegPictureSize s{};
    unsigned long i = 2; // behind the SOI
    while (i + 1 < length) {
        if (data[i] != 0xFF) return s;
        const int marker = data[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        i += 2;
        if (StandsAlone(marker)) {
            if (marker == 0xD9) return s;
            continue;
        }
        if (marker == 0xDA || i + 1 >= length) return s;
        const unsigned long segment = (unsigned long)(data[i] << 8 | data[i + 1]);
        if (segment < 2 || i + segment > length) return s;
        if (IsFrameHeader(marker)) {
            if (segment < 7) return s;
            s.found = true;
            s.marker = marker;
            s.height = data[i + 3] << 8 | data[i + 4];
            s.width = data[i + 5] << 8 | data[i + 6];
            s.oversized = (long long)s.width * s.height > kMaxPicturePixels;
            return s;
        }
        i += segment;
    }
    return s;
}

int CheckJpegHeader(DecodeContext *, const unsigned char *data, unsigned long length) {
    return ReadJpegPictureSize(data, length).oversized ? -1 : 1;
}
