// Writes sequence parameter sets with chosen fields, in range or not, for the
// tests of the SPS reader and of GetInfo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace spstest {

using Bytes = std::vector<uint8_t>;

// Builds an H.264 sequence parameter set bit by bit and returns it as a byte stream. MakeSps
// appends each field to one BitWriter in the order a parser expects, handing over to WriteVui, and
// through it to WriteHrd, when the fields ask for them. A presence flag always goes in before the
// data it announces, so the two must agree or later fields shift. Values are not range-checked,
// which lets tests produce invalid sets. NalUnit comes last, because it ends the payload in the
// writer's own buffer.
class BitWriter {
public:
    void Bits(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
    }
    void Flag(bool b) { Bit(b); }
    // Exp-Golomb code: v + 1 in binary, preceded by one zero fewer than it has digits. For v = 4,
    // 5 is 101 and the output is 00101. v must stay below the uint64_t maximum, where v + 1 wraps
    // to 0.
    void Ue(uint64_t v) {
        const uint64_t code = v + 1;
        int len = 0;
        while ((code >> len) > 1) ++len;
        Bits(0, len);
        Bits(code, len + 1);
    }
    // Positive values take the odd codes, zero and negatives the even ones: 1 becomes 1, -1
    // becomes 2, -3 becomes 6.
    void Se(int64_t v) { Ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
    // rbsp_trailing_bits, then the bytes with emulation prevention added.
    Bytes NalUnit(uint8_t header) {
        Bit(1);
        while (bits_ % 8) Bit(0);
        Bytes nal = {0, 0, 0, 1, header};
        int zeros = 0;
        for (uint8_t b : bytes_) {
            // Two zeros followed by a byte up to 3 could pass for a start code, so 00 00 01 goes
            // out as 00 00 03 01. The count restarts at the inserted 3.
            if (zeros >= 2 && b <= 3) {
                nal.push_back(3);
                zeros = 0;
            }
            nal.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return nal;
    }

private:
    void Bit(bool b) {
        // Bits fill from the top, and each new byte starts at zero, so only ones need storing.
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
        ++bits_;
    }
    Bytes bytes_;
    size_t bits_ = 0;
};

struct SpsFields {
    int profile = 100, constraintFlags = 0, level = 40;
    uint64_t id = 0;
    uint64_t chromaFormat = 1;  // written only by the profiles that carry it
    bool separateColourPlane = false;
    uint64_t bitDepthLumaMinus8 = 0, bitDepthChromaMinus8 = 0;
    bool scalingLists = false;  // every list present, with changing deltas
    uint64_t log2MaxFrameNumMinus4 = 0, pocType = 0, log2PocLsbMinus4 = 2;
    std::vector<int64_t> pocCycle;  // offset_for_ref_frame, type 1
    uint64_t maxRefFrames = 4;
    // In 16-sample macroblocks: 20 by 15 is 320x240. Both are written minus one and so must be at
    // least 1.
    uint64_t widthInMbs = 20, heightInMapUnits = 15;
    bool frameMbsOnly = true, mbaff = false;
    bool crop = false;
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    bool vui = false;
    int aspectIdc = -1, sarW = 0, sarH = 0;  // -1: no aspect ratio info
    bool signal = false, fullRange = false, colour = false;
    int primaries = 1, transfer = 1, matrix = 1;
    int64_t chromaLoc = -1;  // -1: none
    bool timing = false;
    uint32_t unitsInTick = 1, timeScale = 50;
    uint64_t nalHrdCpbs = 0, vclHrdCpbs = 0;  // 0: no HRD
    bool restriction = false;
    uint64_t reorder = 0, buffering = 4;
    // -1: the chroma fields where the profile carries them; 0 or 1: left out
    // or written whatever the profile.
    int chromaFields = -1;
};

// The profiles whose SPS carries the chroma fields, as the decoder reads them.
inline bool CarriesChroma(int profile) {
    for (int p : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 144})
        if (p == profile) return true;
    return false;
}

// cpbs must be at least 1, since the count is written minus one; WriteVui skips the call for 0.
inline void WriteHrd(BitWriter &w, uint64_t cpbs) {
    w.Ue(cpbs - 1);
    w.Bits(4, 4);
    w.Bits(3, 4);
    for (uint64_t i = 0; i < cpbs; ++i) {
        w.Ue(1000 + i);
        w.Ue(5000 + i);
        w.Flag(i & 1);
    }
    w.Bits(23, 5);
    w.Bits(23, 5);
    w.Bits(23, 5);
    w.Bits(24, 5);
}

inline void WriteVui(BitWriter &w, const SpsFields &f) {
    w.Flag(f.aspectIdc >= 0);
    if (f.aspectIdc >= 0) {
        w.Bits(f.aspectIdc, 8);
        // 255 announces an explicit ratio; for other codes sarW and sarH are ignored.
        if (f.aspectIdc == 255) {
            w.Bits(f.sarW, 16);
            w.Bits(f.sarH, 16);
        }
    }
    w.Flag(false);  // overscan
    w.Flag(f.signal);
    if (f.signal) {
        w.Bits(5, 3);
        w.Flag(f.fullRange);
        w.Flag(f.colour);
        if (f.colour) {
            w.Bits(f.primaries, 8);
            w.Bits(f.transfer, 8);
            w.Bits(f.matrix, 8);
        }
    }
    w.Flag(f.chromaLoc >= 0);
    if (f.chromaLoc >= 0) {
        w.Ue(f.chromaLoc);
        w.Ue(f.chromaLoc);
    }
    w.Flag(f.timing);
    if (f.timing) {
        w.Bits(f.unitsInTick, 32);
        w.Bits(f.timeScale, 32);
        w.Flag(true);
    }
    w.Flag(f.nalHrdCpbs > 0);
    if (f.nalHrdCpbs) WriteHrd(w, f.nalHrdCpbs);
    w.Flag(f.vclHrdCpbs > 0);
    if (f.vclHrdCpbs) WriteHrd(w, f.vclHrdCpbs);
    // This flag exists only after at least one HRD; writing it otherwise would shift the rest.
    if (f.nalHrdCpbs || f.vclHrdCpbs) w.Flag(false);  // low_delay_hrd_flag
    w.Flag(false);                                    // pic_struct_present_flag
    w.Flag(f.restriction);
    if (f.restriction) {
        w.Flag(true);
        w.Ue(2);
        w.Ue(1);
        w.Ue(16);
        w.Ue(16);
        w.Ue(f.reorder);
        w.Ue(f.buffering);
    }
}

// The SPS NAL unit with a four-byte start code in front.
inline Bytes MakeSps(const SpsFields &f) {
    BitWriter w;
    w.Bits(f.profile, 8);
    w.Bits(f.constraintFlags, 8);
    w.Bits(f.level, 8);
    w.Ue(f.id);
    // When this block is left out, chromaFormat, the bit depths and scalingLists have no effect on
    // the output.
    if (f.chromaFields < 0 ? CarriesChroma(f.profile) : f.chromaFields == 1) {
        w.Ue(f.chromaFormat);
        if (f.chromaFormat == 3) w.Flag(f.separateColourPlane);
        w.Ue(f.bitDepthLumaMinus8);
        w.Ue(f.bitDepthChromaMinus8);
        w.Flag(false);
        w.Flag(f.scalingLists);
        if (f.scalingLists) {
            for (int i = 0; i < (f.chromaFormat != 3 ? 8 : 12); ++i) {
                w.Flag(true);
                // Deltas that never bring the next scale to 0, which would end the list.
                int last = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
                    int delta = (j * 7 + i) % 21 - 10;
                    // With i = 2 and j = 0 the delta is -8, which takes 8 to 0; it becomes -7 and
                    // the scale 1.
                    if ((last + delta + 256) % 256 == 0) delta += 1;
                    w.Se(delta);
                    last = (last + delta + 256) % 256;
                }
            }
        }
    }
    w.Ue(f.log2MaxFrameNumMinus4);
    w.Ue(f.pocType);
    if (f.pocType == 0) w.Ue(f.log2PocLsbMinus4);
    if (f.pocType == 1) {
        w.Flag(false);
        w.Se(-3);
        w.Se(1);
        w.Ue(f.pocCycle.size());
        for (int64_t o : f.pocCycle) w.Se(o);
    }
    w.Ue(f.maxRefFrames);
    w.Flag(false);
    w.Ue(f.widthInMbs - 1);
    w.Ue(f.heightInMapUnits - 1);
    w.Flag(f.frameMbsOnly);
    if (!f.frameMbsOnly) w.Flag(f.mbaff);
    w.Flag(true);  // direct_8x8_inference_flag
    w.Flag(f.crop);
    // Offsets count crop units, not samples: in a 4:2:0 frame-only picture, cropBottom = 4 removes
    // 8 rows.
    if (f.crop) {
        w.Ue(f.cropLeft);
        w.Ue(f.cropRight);
        w.Ue(f.cropTop);
        w.Ue(f.cropBottom);
    }
    w.Flag(f.vui);
    if (f.vui) WriteVui(w, f);
    // 0x67 marks NAL type 7, an SPS, with reference importance 3.
    return w.NalUnit(0x67);
}

} // namespace spstest
