// Feeding access units to a decoder object the way a host does.
#pragma once

#include "vantordec.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vtest {

// A fixture's access units, read once per test program.
inline const std::vector<Bytes> &FixtureUnits(const char *fixture) {
    static std::map<std::string, std::vector<Bytes>> cache;
    auto &u = cache[fixture];
    if (u.empty()) u = ReadAccessUnits(FixturePath(fixture));
    return u;
}

inline int BytesPerPixel(_COLOR_SPACE cs) {
    return cs == COLOR_SPACE_BGR24 || cs == COLOR_SPACE_RGB24 ? 3 : 4;
}

inline AVPixelFormat PixFmtOf(_COLOR_SPACE cs) {
    switch (cs) {
    case COLOR_SPACE_BGR24: return AV_PIX_FMT_BGR24;
    case COLOR_SPACE_RGBA: return AV_PIX_FMT_RGBA;
    case COLOR_SPACE_RGB24: return AV_PIX_FMT_RGB24;
    default: return AV_PIX_FMT_BGRA;
    }
}

// One call's outcome: its result, the size variables afterwards, and the
// picture if one was written.
struct CallResult {
    int result = 0;
    unsigned short width = 0, height = 0;
    bool wrote = false;
    Bytes picture;
};

// A host that asks for the same size and layout on every call and can tell
// whether a call wrote its buffer: the buffer is filled with a pattern no
// decoded picture reproduces before each call.
class Host {
public:
    Host(_COLOR_SPACE cs, int width, int height, unsigned char flags)
        : cs_(cs), width_(width), height_(height), flags_(flags),
          buffer_(size_t(width) * height * BytesPerPixel(cs)) {}

    // Asks for another size from the next call on.
    void Request(int width, int height) {
        width_ = width;
        height_ = height;
        buffer_.assign(size_t(width) * height * BytesPerPixel(cs_), 0);
    }

    void SetFlags(unsigned char flags) { flags_ = flags; }

    // Asks for another colour space from the next call on.
    void SetColorSpace(_COLOR_SPACE cs) {
        cs_ = cs;
        buffer_.assign(size_t(width_) * height_ * BytesPerPixel(cs), 0);
    }

    CallResult Call(Bytes unit) {
        for (size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = Pattern(i);
        CallResult r;
        r.width = static_cast<unsigned short>(width_);
        r.height = static_cast<unsigned short>(height_);
        r.result = dec.AVC_Decoder(cs_, unit.data(), unit.size(), buffer_.data(), &r.width, &r.height, flags_);
        for (size_t i = 0; i < buffer_.size() && !r.wrote; ++i) r.wrote = buffer_[i] != Pattern(i);
        if (r.wrote) r.picture = buffer_;
        return r;
    }

    // One AVC_Flush call, reported like Call.
    CallResult Flush() {
        for (size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = Pattern(i);
        CallResult r;
        r.width = static_cast<unsigned short>(width_);
        r.height = static_cast<unsigned short>(height_);
        r.result = dec.AVC_Flush(cs_, buffer_.data(), &r.width, &r.height, flags_);
        for (size_t i = 0; i < buffer_.size() && !r.wrote; ++i) r.wrote = buffer_[i] != Pattern(i);
        if (r.wrote) r.picture = buffer_;
        return r;
    }

    // Every picture the stream gives, in order; -1 results are counted.
    std::vector<Bytes> DecodeAll(const std::vector<Bytes> &units, int *failures = nullptr) {
        std::vector<Bytes> pictures;
        for (const Bytes &u : units) {
            CallResult r = Call(u);
            if (r.result == -1 && failures) ++*failures;
            if (r.wrote) pictures.push_back(std::move(r.picture));
        }
        return pictures;
    }

    // DecodeAll, then every picture AVC_Flush still gives.
    std::vector<Bytes> DecodeAllAndFlush(const std::vector<Bytes> &units, int *failures = nullptr) {
        std::vector<Bytes> pictures = DecodeAll(units, failures);
        for (int i = 0; i < 64; ++i) {
            CallResult r = Flush();
            if (!r.wrote) break;
            pictures.push_back(std::move(r.picture));
        }
        return pictures;
    }

    // What the host's buffer holds before each call.
    static uint8_t Pattern(size_t i) { return uint8_t(0xA5 ^ (i * 7)); }

    CVantorDec dec;

private:
    _COLOR_SPACE cs_;
    int width_, height_;
    unsigned char flags_;
    Bytes buffer_;
};

// Where layout `flags` puts the top-down picture's row r, pixel i.
inline Bytes Arrange(const Bytes &topDown, int W, int H, int B, unsigned char flags) {
    Bytes out(topDown.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = Host::Pattern(i); // rows no layout reaches
    const bool fields = flags & 0x04;
    bool td = false, mirror = false;
    if (flags & 0x10) td = true;
    else if (flags & 0x20) mirror = true;
    else if (flags & 0x08) td = mirror = true;
    const int h = H / 2;
    for (int r = 0; r < H; ++r) {
        int d = r;
        if (fields && r < 2 * h) d = r < h ? 2 * r : 2 * (r - h) + 1; // an odd last row stays put
        if (!td) d = H - 1 - d;
        for (int i = 0; i < W; ++i) {
            const int x = mirror ? W - 1 - i : i;
            std::copy_n(&topDown[(size_t(r) * W + i) * B], B, &out[(size_t(d) * W + x) * B]);
        }
    }
    return out;
}

} // namespace vtest
