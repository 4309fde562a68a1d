#include "codecs/jpeg/jpeg_header.h"

#include "codecs/codec_ops.h"
#include "codecs/h264/h264_unit_bounds.h"

#include <cstring>

namespace {

constexpr int kSof2Progressive = 0xC2;
constexpr int kDht = 0xC4;
constexpr int kJpg = 0xC8;
constexpr int kDac = 0xCC;
constexpr int kSoi = 0xD8;
constexpr int kEoi = 0xD9;
constexpr int kSos = 0xDA;
constexpr int kDqt = 0xDB;
constexpr int kDri = 0xDD;
constexpr int kSof48 = 0xF7; // JPEG-LS
constexpr int kCom = 0xFE;

bool IsFrameHeader(int marker) {
    return (marker >= 0xC0 && marker <= 0xCF && marker != kDht && marker != kJpg && marker != kDac) ||
           marker == kSof48;
}

bool IsRestart(int marker) { return marker >= 0xD0 && marker <= 0xD7; }

unsigned Read16(const unsigned char *p) { return unsigned(p[0]) << 8 | p[1]; }

// The next marker at or after `at`, as the decoder finds it: FF followed by a
// byte from C0 to FE; everything else is skipped. *marker gets its code and
// the result is the offset behind it; length (and *marker untouched) when
// there is none.
unsigned long NextMarker(const unsigned char *data, unsigned long length, unsigned long at, int *marker) {
    while (at + 1 < length) {
        // Most bytes are not FF: memchr passes over them at memory speed.
        const void *ff = std::memchr(data + at, 0xFF, length - 1 - at);
        if (!ff) break;
        at = static_cast<unsigned long>(static_cast<const unsigned char *>(ff) - data);
        if (data[at + 1] >= 0xC0 && data[at + 1] <= 0xFE) {
            *marker = data[at + 1];
            return at + 2;
        }
        ++at;
    }
    return length;
}

// Where entropy-coded data starting at `at` ends: at the first marker other
// than a restart marker (FF 00 is a stuffed byte, and no marker).
unsigned long ScanDataEnd(const unsigned char *data, unsigned long length, unsigned long at) {
    while (at < length) {
        int marker = -1;
        const unsigned long behind = NextMarker(data, length, at, &marker);
        if (marker < 0) return length;
        if (!IsRestart(marker)) return behind - 2;
        at = behind;
    }
    return length;
}

// What the decoder takes for the frame header whose segment (behind its
// length) is sof[0 .. size): the picture, kept twice (the one decoded while
// the last is converted), and a progressive picture's coefficients. Sets
// *oversized for a size the decoder does not take.
long long FrameMemory(int marker, const unsigned char *sof, unsigned long size, bool *oversized, int *width,
                      int *height) {
    if (size < 6) return 0;
    const int precision = sof[0];
    *height = int(Read16(sof + 1));
    *width = int(Read16(sof + 3));
    const int components = sof[5];
    if (!DecoderTakesPictureSize(*width, *height)) {
        *oversized = true;
        return 0;
    }
    int h[4] = {1, 1, 1, 1}, v[4] = {1, 1, 1, 1};
    int hMax = 1, vMax = 1;
    const int counted = components < 4 ? components : 4;
    for (int c = 0; c < counted && 6 + 3 * c + 1 < int(size); ++c) {
        const int factors = sof[6 + 3 * c + 1];
        h[c] = (factors >> 4) ? (factors >> 4) : 1;
        v[c] = (factors & 15) ? (factors & 15) : 1;
        if (h[c] > hMax) hMax = h[c];
        if (v[c] > vMax) vMax = v[c];
    }
    const long long bytesPerSample = precision > 8 ? 2 : 1;
    const long long mbWidth = (*width + 8LL * hMax - 1) / (8LL * hMax);
    const long long mbHeight = (*height + 8LL * vMax - 1) / (8LL * vMax);
    long long picture = 0, coefficients = 0;
    for (int c = 0; c < counted; ++c) {
        // Each component's plane at its own sampling; the decoder gives
        // some layouts full planes (upscaling their chroma), so a plane is
        // counted whole unless it is subsampled by a factor the decoder's
        // pixel formats have.
        const bool plain = (hMax / h[c] == 1 || hMax / h[c] == 2) && (vMax / v[c] == 1 || vMax / v[c] == 2) &&
                           hMax % h[c] == 0 && vMax % v[c] == 0;
        const long long planeW = plain ? (*width * (long long)h[c] + hMax - 1) / hMax : *width;
        const long long planeH = plain ? (*height * (long long)v[c] + vMax - 1) / vMax : *height;
        picture += planeW * planeH * bytesPerSample;
        // 64 coefficients of 16 bits and a count per block.
        coefficients += mbWidth * h[c] * mbHeight * v[c] * (64 * 2 + 1);
    }
    return 2 * picture + (marker == kSof2Progressive ? coefficients : 0);
}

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
    while (i < length) {
        int marker = 0;
        i = NextMarker(data, length, i, &marker);
        if (i >= length) break;
        if (marker == kSoi || marker == kEoi || IsRestart(marker)) continue;
        // The decoder reads these segments by their length.
        const bool sized = IsFrameHeader(marker) || marker == kSos || marker == kDht || marker == kDqt ||
                           (marker >= 0xE0 && marker <= 0xEF) || marker == kCom || marker == kDri;
        if (!sized || i + 1 >= length) continue; // others: the decoder looks for the next marker
        const unsigned long segment = Read16(data + i);
        const unsigned long end = segment >= 2 && i + segment <= length ? i + segment : length;
        if (IsFrameHeader(marker)) {
            int width = 0, height = 0;
            const long long memory = FrameMemory(marker, data + i + 2, end - i - 2, &s.oversized, &width, &height);
            if (!s.found && s.scans == 0) {
                s.found = true;
                s.width = width;
                s.height = height;
            }
            if (memory > s.memory) s.memory = memory;
        }
        if (marker == kSos) {
            ++s.scans;
            i = ScanDataEnd(data, length, end);
            continue;
        }
        // A quantisation table segment is read table by table; what its
        // length holds beyond whole tables is searched for markers.
        if (marker == kDqt && end > i + 2) {
            unsigned long at = i + 2;
            while (end - at >= 65) {
                const unsigned long table = (data[at] >> 4) ? 129 : 65;
                if ((data[at] >> 4) > 1 || end - at < table) break;
                at += table;
            }
            i = at;
            continue;
        }
        i = marker == kDri ? (i + 4 < length ? i + 4 : length) : end;
    }
    return s;
}

int CheckJpegHeader(DecodeContext *, const unsigned char *data, unsigned long length) {
    const JpegPictureSize s = ReadJpegPictureSize(data, length);
    if (s.oversized || s.memory > kMaxPictureMemory || s.scans > kMaxJpegScans) return -1;
    return 1;
}

UnitFacts ReadJpegUnitFacts(UnitReader *, const uint8_t *data, unsigned long length) {
    UnitFacts facts{};
    facts.picture = true;
    facts.key = true;
    // Some cameras pad a picture behind its EOI with zero bytes.
    while (length > 0 && data[length - 1] == 0) --length;
    facts.incomplete = length < 4 || data[length - 2] != 0xFF || data[length - 1] != 0xD9;
    return facts;
}
