// A host driving any codec's decoding member over the public header, and the
// fixtures of each codec.
#pragma once

#include "vantordec.h"
#include "tests/pipeline/decode_test_util.h"
#include "tests/support/codec_units.h"

#include <string>
#include <vector>

namespace codectest {

using vtest::Bytes;
using vtest::CallResult;

using Member = int (CVantorDec::*)(enum _COLOR_SPACE, unsigned char *, unsigned long,
                                   unsigned char *, unsigned short *, unsigned short *,
                                   unsigned char);

// H.264, and any codec without a case of its own, takes the AVC member.
inline Member MemberOf(AVCodecID codec) {
    switch (codec) {
    case AV_CODEC_ID_HEVC: return &CVantorDec::HEVC_Decoder;
    case AV_CODEC_ID_MJPEG: return &CVantorDec::MJPEG_Decoder;
    case AV_CODEC_ID_MPEG4: return &CVantorDec::MPEG4_Decoder;
    default: return &CVantorDec::AVC_Decoder;
    }
}

// As vtest::Host, through the member of one codec.
class CodecHost {
public:
    // The size_t cast makes the whole product size_t, so it can't overflow int. A 0x0 host has an
    // empty buffer, in which no write can be seen; it suits header queries made through dec.
    CodecHost(AVCodecID codec, _COLOR_SPACE cs, int width, int height, unsigned char flags)
        : member_(MemberOf(codec)), cs_(cs), width_(width), height_(height), flags_(flags),
          buffer_(size_t(width) * height * vtest::BytesPerPixel(cs)) {}

    CallResult Call(Bytes unit) { return CallWith(member_, std::move(unit)); }

    // The unit is taken by value because the member wants a non-const pointer, so the caller's
    // bytes stay as they were. Width and height go in as the host's size and come back as the
    // member leaves them.
    CallResult CallWith(Member member, Bytes unit) {
        Fill();
        CallResult r;
        r.width = static_cast<unsigned short>(width_);
        r.height = static_cast<unsigned short>(height_);
        r.result = (dec.*member)(cs_, unit.data(), unit.size(), buffer_.data(), &r.width, &r.height, flags_);
        Collect(&r);
        return r;
    }

    // Every codec is drained through AVC_Flush, whichever member took its units.
    CallResult Flush() {
        Fill();
        CallResult r;
        r.width = static_cast<unsigned short>(width_);
        r.height = static_cast<unsigned short>(height_);
        r.result = dec.AVC_Flush(cs_, buffer_.data(), &r.width, &r.height, flags_);
        Collect(&r);
        return r;
    }

    // Every picture of the units and then of the flush; -1 results counted.
    std::vector<Bytes> DecodeAllAndFlush(const std::vector<Bytes> &units, int *failures = nullptr) {
        // failures is only added to, so the caller sets it to zero first. A failed unit doesn't
        // stop the run.
        std::vector<Bytes> pictures;
        for (const Bytes &u : units) {
            CallResult r = Call(u);
            if (r.result == -1 && failures) ++*failures;
            if (r.wrote) pictures.push_back(std::move(r.picture));
        }
        // The limit ends the loop even if the flush keeps returning 1.
        for (int i = 0; i < 64; ++i) {
            CallResult r = Flush();
            if (r.result != 1) break;
            if (r.wrote) pictures.push_back(std::move(r.picture));
        }
        return pictures;
    }

    CVantorDec dec;

private:
    // Must run before each call, or the last picture would pass for a new write.
    void Fill() {
        for (size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = vtest::Host::Pattern(i);
    }
    void Collect(CallResult *r) {
        // One byte off the pattern is enough to count as written; the whole buffer is then copied.
        for (size_t i = 0; i < buffer_.size() && !r->wrote; ++i) r->wrote = buffer_[i] != vtest::Host::Pattern(i);
        if (r->wrote) r->picture = buffer_;
    }

    Member member_;
    _COLOR_SPACE cs_;
    int width_, height_;
    unsigned char flags_;
    Bytes buffer_;
};

struct Fixture {
    const char *file;
    AVCodecID codec;
    int width, height;
};

inline const std::vector<Bytes> &UnitsOf(const Fixture &f) {
    // Keyed by file name alone. Map entries don't move, so returned references outlive later
    // insertions.
    static std::map<std::string, std::vector<Bytes>> cache;
    auto &u = cache[f.file];
    if (u.empty()) u = vtest::ReadCodecUnits(vtest::FixturePath(f.file), f.codec);
    return u;
}

} // namespace codectest
