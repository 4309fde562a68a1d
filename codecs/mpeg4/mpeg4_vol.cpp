/*
 * Finds MPEG-4 Part 2 start codes and reads a VOL header just far enough to learn its picture
 * size. CheckMpeg4Headers sends each VOL payload through ReadMpeg4VolSize and Mpeg4WithinBounds,
 * stopping at the first that fails, while the skip and unit facts functions look only at the first
 * VOP. No state is kept between calls.
 */
#include "codecs/mpeg4/mpeg4_vol.h"

#include "codecs/bit_reader.h"
#include "codecs/codec_ops.h"
#include "codecs/start_code.h"
#include "codecs/h264/h264_unit_bounds.h"
#include "pipeline/decode_context.h"
#include "pipeline/decoder_threads.h"

namespace {

constexpr int kVopStartCode = 0xB6;
constexpr int kShapeRectangular = 0;
constexpr int kShapeGreyscale = 3;
constexpr int kAspectExtended = 15;

bool IsVolStartCode(int code) { return code >= 0x20 && code <= 0x2F; }

// The skips add up to 32 + 19 + 28 = 79 bits. The header has no field offsets, so one bit too many
// or too few here would shift everything behind it, width and height included.
void SkipVbvParameters(BitReader *r) {
    SkipBits(r, 15 + 1 + 15 + 1); // bit rate, in two halves with markers
    SkipBits(r, 15 + 1 + 3);      // VBV buffer size
    SkipBits(r, 11 + 1 + 15 + 1); // VBV occupancy
}

} // namespace

long FindMpeg4Start(const unsigned char *data, unsigned long length) {
    if (!data || length < 4) return -1;
    const unsigned long prefix = NextStartCodePrefix(data, length, 0);
    return prefix + 3 < length ? long(prefix) : -1;
}

bool HasMpeg4VolHeader(const unsigned char *data, unsigned long length) {
    if (!data) return false;
    for (unsigned long p = NextStartCodePrefix(data, length, 0); p + 3 < length;
         p = NextStartCodePrefix(data, length, p + 3))
        if (IsVolStartCode(data[p + 3])) return true;
    return false;
}

unsigned long FirstMpeg4VopAt(const unsigned char *data, unsigned long length) {
    for (unsigned long p = NextStartCodePrefix(data, length, 0); p + 3 < length;
         p = NextStartCodePrefix(data, length, p + 3))
        if (data[p + 3] == kVopStartCode) return p;
    return length;
}

int Mpeg4UnitSkipped(const unsigned char *data, unsigned long length, int mode) {
    if (!data || (mode != 1 && mode != 2)) return 0;
    const unsigned long vop = FirstMpeg4VopAt(data, length);
    // The coding type is the top two bits of the byte behind the start code, so that byte must
    // exist; 0x80 >> 6 gives 2, a B-VOP. The test also covers the case of no VOP, where vop is
    // length.
    if (vop + 4 >= length) return 0;
    const int codingType = data[vop + 4] >> 6; // 0 I, 1 P, 2 B, 3 S
    return mode == 1 ? (codingType == 2 ? 1 : 0) : (codingType == 0 ? 0 : 1);
}

Mpeg4PictureSize ReadMpeg4VolSize(const unsigned char *vol, unsigned long size) {
    Mpeg4PictureSize s{};
    BitReader r = MakeBitReader(vol, size);
    SkipBits(&r, 1 + 8); // random_accessible_vol, video_object_type_indication
    // The version stays 1 unless the header carries its own; it decides below whether greyscale
    // shape has four more bits.
    int verid = 1;
    if (ReadBits(&r, 1)) { // is_object_layer_identifier
        verid = int(ReadBits(&r, 4));
        SkipBits(&r, 3);
    }
    if (ReadBits(&r, 4) == kAspectExtended) SkipBits(&r, 16);
    if (ReadBits(&r, 1)) { // vol_control_parameters
        SkipBits(&r, 2 + 1); // chroma_format, low_delay
        if (ReadBits(&r, 1)) SkipVbvParameters(&r);
    }
    const int shape = int(ReadBits(&r, 2));
    if (shape == kShapeGreyscale && verid != 1) SkipBits(&r, 4);
    SkipBits(&r, 1); // marker
    const uint32_t resolution = ReadBits(&r, 16);
    SkipBits(&r, 1); // marker
    // Returns with valid and oversized both false, which Mpeg4WithinBounds lets pass.
    if (resolution == 0 || shape != kShapeRectangular) return s;
    if (ReadBits(&r, 1)) { // fixed_vop_rate
        // The fixed increment takes as many bits as the values 0 to resolution - 1 need, but at
        // least one. A resolution of 25 gives 5 bits, since 16 < 25 <= 32, and 30000 gives 15.
        int bits = 1;
        while ((1u << bits) < resolution) ++bits;
        SkipBits(&r, unsigned(bits));
    }
    SkipBits(&r, 1);
    const int width = int(ReadBits(&r, 13));
    SkipBits(&r, 1);
    const int height = int(ReadBits(&r, 13));
    // The size is stored only after this check, so a header cut off before its height reports no
    // size instead of a wrong one.
    if (r.overrun) return s;
    s.width = width;
    s.height = height;
    // A VOL of no size leaves the decoder without one, and FFmpeg then
    // complains of a 0x0 picture on every VOP.
    s.oversized = !DecoderTakesPictureSize(width, height);
    s.valid = !s.oversized;
    return s;
}

Mpeg4PictureSize FindMpeg4VolSize(const unsigned char *data, unsigned long length) {
    for (unsigned long p = NextStartCodePrefix(data, length, 0); p + 3 < length;) {
        const unsigned long next = NextStartCodePrefix(data, length, p + 3);
        // The payload size cannot wrap below zero: the code byte is not 0, so the next start code
        // begins at p + 4 at the earliest, and length is at least p + 4.
        if (IsVolStartCode(data[p + 3])) return ReadMpeg4VolSize(data + p + 4, next - p - 4);
        p = next;
    }
    return Mpeg4PictureSize{};
}

bool Mpeg4WithinBounds(const Mpeg4PictureSize &vol, int threads, bool frameThreads) {
    if (vol.oversized) return false;
    if (!vol.valid) return true;
    // The samples of a 4:2:0 picture and the decoder's tables for it, and
    // the pictures it keeps: the two references and the picture being
    // decoded, one being converted, and a picture and a quarter per frame
    // thread.
    const long long frame = (long long)vol.width * vol.height * 7 / 4;
    // Counted in quarter pictures to stay in integers: four pictures are 16, and each frame thread
    // beyond the first adds 5. Four frame threads give 16 + 15 = 31 quarters, or 7.75 pictures,
    // and the budget is multiplied by 4 to match.
    long long quarterPictures = 4LL * 4;
    if (frameThreads && threads > 1) quarterPictures += 5LL * (threads - 1);
    const long long budget = frameThreads && threads > 1 ? kMaxPictureMemoryFrameThreads : kMaxPictureMemory;
    return frame * quarterPictures <= budget * 4;
}

int CheckMpeg4Headers(DecodeContext *ctx, const unsigned char *data, unsigned long length) {
    // Without a context, or with no thread count set, the check assumes one thread.
    const int threads = ctx && ctx->decoderThreads > 0 ? ctx->decoderThreads : 1;
    const bool frameThreads = ctx && ctx->decoderThreadMode == DecoderThreadsFrame;
    for (unsigned long p = NextStartCodePrefix(data, length, 0); p + 3 < length;) {
        const unsigned long next = NextStartCodePrefix(data, length, p + 3);
        // Later VOL headers are checked as well, because each may ask for a different size.
        if (IsVolStartCode(data[p + 3]) &&
            !Mpeg4WithinBounds(ReadMpeg4VolSize(data + p + 4, next - p - 4), threads, frameThreads))
            return -1;
        p = next;
    }
    return 1;
}

UnitFacts ReadMpeg4UnitFacts(UnitReader *, const uint8_t *data, unsigned long length) {
    UnitFacts facts{};
    const unsigned long vop = FirstMpeg4VopAt(data, length);
    if (vop + 4 >= length) return facts;
    facts.picture = true;
    const int codingType = data[vop + 4] >> 6; // 0 I, 1 P, 2 B, 3 S (sprite)
    facts.key = codingType == 0;
    // Goes by coding type alone: I-, P- and S-VOPs count as referenced.
    facts.reference = codingType != 2;
    return facts;
}
