#include "codecs/h264/h264_sps_rewrite.h"

#include "codecs/h264/h264_sps.h"
#include "codecs/nal_payload.h"

#include <cstdint>

namespace {

constexpr int kMaxDepth = 16;
// More than the longest SPS the reader takes (its scratch), with room for
// the VUI written behind it.
constexpr size_t kMaxRbsp = 8192 + 64;

struct BitWriter {
    unsigned char bytes[kMaxRbsp];
    size_t size = 0;
    int used = 8; // bits used in the last byte
    bool full = false;

    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                if (size == kMaxRbsp) {
                    full = true;
                    return;
                }
                bytes[size++] = 0;
                used = 0;
            }
            if ((value >> i) & 1u) bytes[size - 1] |= static_cast<unsigned char>(0x80 >> used);
            ++used;
        }
    }
    void PutUe(uint32_t value) {
        const uint64_t v = uint64_t(value) + 1;
        int bits = 0;
        while ((v >> bits) > 1) ++bits;
        Put(0, bits);
        Put(uint32_t(v), bits + 1);
    }
};

} // namespace

size_t RewriteSpsReorderDepth(const unsigned char *nal, size_t size, int depth, unsigned char *out,
                              size_t capacity) {
    if (!nal || size < 2 || depth < 0 || depth > kMaxDepth) return 0;
    SequenceParameterSet sps;
    if (!ReadSequenceParameterSet(nal, size, &sps) || sps.vuiTruncated || sps.bitstreamRestrictionPresent)
        return 0;
    static_assert(kMaxRbsp >= 8192, "the reader's scratch fits");
    unsigned char rbsp[kMaxRbsp];
    const unsigned long rbspSize = UnescapeNalPayload(nal + 1, size - 1, rbsp, kMaxRbsp);

    // Everything up to the flag that is rewritten, as it was.
    const unsigned long keep = sps.vuiPresent ? sps.restrictionFlagBit : sps.vuiFlagBit;
    if (keep == 0 || keep > rbspSize * 8) return 0;
    BitWriter w;
    for (unsigned long bit = 0; bit < keep; ++bit) w.Put((rbsp[bit >> 3] >> (7 - (bit & 7))) & 1u, 1);
    if (!sps.vuiPresent) {
        w.Put(1, 1); // vui_parameters_present_flag
        // aspect ratio, overscan, video signal, chroma location, timing,
        // NAL and VCL HRD, picture structure: none, as before.
        w.Put(0, 8);
    }
    w.Put(1, 1); // bitstream_restriction_flag
    w.Put(1, 1); // motion_vectors_over_pic_boundaries_flag (no restriction)
    w.PutUe(2);  // max_bytes_per_pic_denom, max_bits_per_mb_denom: their
    w.PutUe(1);  // values where the VUI leaves them out
    w.PutUe(16); // log2_max_mv_length_horizontal and _vertical, likewise
    w.PutUe(16);
    w.PutUe(uint32_t(depth)); // max_num_reorder_frames
    const int buffering = sps.maxNumRefFrames > depth ? sps.maxNumRefFrames : depth;
    w.PutUe(uint32_t(buffering > kMaxDepth ? kMaxDepth : buffering)); // max_dec_frame_buffering
    w.Put(1, 1); // rbsp_stop_one_bit, then zeros to the byte's end
    if (w.full) return 0;

    // The NAL header, then the payload with emulation prevention put back.
    size_t n = 0;
    if (capacity < 1) return 0;
    out[n++] = nal[0];
    int zeros = 0;
    for (size_t i = 0; i < w.size; ++i) {
        const unsigned char b = w.bytes[i];
        if (zeros >= 2 && b <= 3) {
            if (n >= capacity) return 0;
            out[n++] = 3;
            zeros = 0;
        }
        if (n >= capacity) return 0;
        out[n++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return n;
}
