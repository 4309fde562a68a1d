// Writes the seed corpora of the two fuzz targets, in the input forms that
// fuzz_decode.cpp and fuzz_deinterlace.cpp describe:
//   make_seeds FIXTURE_DIR DECODE_DIR DEINTERLACE_DIR
// Decode seeds are the access units of each *.264 fixture (split where a
// host would hand them over), played at the fixture's own size and at other
// requests, colour spaces and layouts (after a size query on the first unit),
// and drained at the end; one seed also
// walks the size query, a null output, a recreated object and a reused
// returned size. Deinterlace
// seeds run each mode on a few sizes with moving content. The fixtures of the
// other codecs (*.265, *.mjpeg, *.m4v) give seeds that choose their codec
// first, and one that then calls another codec's member.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Writer {
    Bytes out;
    void Byte(unsigned v) { out.push_back(uint8_t(v)); }
    void U16(unsigned v) {
        Byte(v & 0xFF);
        Byte(v >> 8);
    }
    void U24(unsigned v) {
        U16(v & 0xFFFF);
        Byte(v >> 16);
    }
    void Data(const Bytes &b) {
        U24(unsigned(b.size()));
        out.insert(out.end(), b.begin(), b.end());
    }
};

// Offsets of every four-byte start code.
std::vector<size_t> StartCodes(const Bytes &s) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) at.push_back(i);
    return at;
}

// Access units as a host hands them over: a unit ends before a delimiter,
// a parameter set or SEI that follows a slice, or before a slice that starts
// a new picture (first_mb_in_slice 0, the top bit of its first header byte).
std::vector<Bytes> AccessUnits(const Bytes &s) {
    const std::vector<size_t> at = StartCodes(s);
    std::vector<Bytes> units;
    size_t begin = at.empty() ? s.size() : at[0];
    bool sliceSeen = false;
    for (size_t k = 0; k < at.size(); ++k) {
        const size_t i = at[k];
        const int type = s[i + 4] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool newPicture = slice && i + 5 < s.size() && (s[i + 5] & 0x80);
        const bool header = type == 6 || type == 7 || type == 8 || type == 9;
        if (sliceSeen && (header || newPicture) && i > begin) {
            units.emplace_back(s.begin() + long(begin), s.begin() + long(i));
            begin = i;
            sliceSeen = false;
        }
        if (slice) sliceSeen = true;
    }
    if (begin < s.size()) units.emplace_back(s.begin() + long(begin), s.end());
    return units;
}

// H.265 access units: a unit ends before a VPS, SPS, PPS, delimiter or
// prefix SEI that follows a slice, or before a slice segment that starts a
// picture (first_slice_segment_in_pic_flag).
std::vector<Bytes> HevcAccessUnits(const Bytes &s) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 5 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) at.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    std::vector<Bytes> units;
    size_t begin = at.empty() ? s.size() : at[0];
    bool sliceSeen = false;
    for (size_t i : at) {
        const size_t h = s[i + 2] == 1 ? i + 3 : i + 4;
        const int type = (s[h] >> 1) & 0x3F;
        const bool slice = type <= 31;
        const bool header = (type >= 32 && type <= 35) || type == 39;
        if (sliceSeen && (header || (slice && (s[h + 2] & 0x80))) && i > begin) {
            units.emplace_back(s.begin() + long(begin), s.begin() + long(i));
            begin = i;
            sliceSeen = false;
        }
        if (slice) sliceSeen = true;
    }
    if (begin < s.size()) units.emplace_back(s.begin() + long(begin), s.end());
    return units;
}

// Pieces that each begin at a marker (the first one at the stream's start):
// JPEG pictures at their SOI (FF D8 FF), MPEG-4 VOPs at their start code
// (00 00 01 B6), the stream's headers staying with its first VOP.
std::vector<Bytes> SplitBefore(const Bytes &s, const Bytes &marker) {
    std::vector<Bytes> units;
    size_t begin = 0;
    bool seen = false;
    for (size_t i = 0; i + marker.size() <= s.size(); ++i) {
        if (!std::equal(marker.begin(), marker.end(), s.begin() + long(i))) continue;
        if (seen && i > begin) {
            units.emplace_back(s.begin() + long(begin), s.begin() + long(i));
            begin = i;
        }
        seen = true;
    }
    if (begin < s.size()) units.emplace_back(s.begin() + long(begin), s.end());
    return units;
}

// The W x H in a fixture's name (the first one of a size change); 0 x 0 if none.
void SizeFromName(const std::string &name, unsigned *w, unsigned *h) {
    *w = *h = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '_' || i + 1 >= name.size() || !isdigit(static_cast<unsigned char>(name[i + 1])))
            continue;
        if (std::sscanf(name.c_str() + i + 1, "%ux%u", w, h) == 2) return;
        *w = *h = 0;
    }
}

bool Save(const fs::path &path, const Bytes &b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    return bool(f);
}

// op 2 with a new request, then op 0 for the rest of the units.
void Play(Writer *w, const std::vector<Bytes> &units, size_t count, unsigned cs, unsigned width,
          unsigned height, unsigned flags) {
    for (size_t i = 0; i < std::min(count, units.size()); ++i) {
        if (i == 0) {
            w->Byte(2);
            w->Byte(1);
            w->Byte(cs);
            w->U16(width);
            w->U16(height);
            w->Byte(flags);
        } else {
            w->Byte(0);
        }
        w->Data(units[i]);
    }
}

constexpr unsigned kTopDown = 0x10, kMirror = 0x20, kTopDownMirror = 0x08, kFields = 0x04,
                   kDeinterlace = 0x01;

int DecodeSeeds(const fs::path &fixtures, const fs::path &outDir) {
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(fixtures))
        if (e.path().extension() == ".264") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    const unsigned kLayouts[] = {kTopDown, 0, kMirror, kTopDownMirror, kTopDown | kFields};
    int written = 0;
    for (size_t n = 0; n < files.size(); ++n) {
        std::ifstream f(files[n], std::ios::binary);
        const Bytes stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const std::vector<Bytes> units = AccessUnits(stream);
        if (units.empty()) continue;
        const std::string name = files[n].stem().string();
        unsigned w, h;
        SizeFromName(name, &w, &h);
        if (!w) w = 176, h = 144;
        const bool stacked = name.find("fieldstacked") != std::string::npos;
        const unsigned flags = stacked ? (kDeinterlace | kFields | kTopDown) : kLayouts[n % 5];

        Writer own;
        Play(&own, units, 12, unsigned(n % 4), w, h, flags);
        own.Byte(6);  // PictureWritten, then the end of the stream drained
        own.Byte(5);
        own.Byte(8);
        own.Byte(6);
        written += Save(outDir / (name + "-own-size"), own.out);

        Writer scaled;
        scaled.Byte(3);  // GetInfo on the first unit: this profile's SPS
        scaled.Byte(0);
        scaled.Data(units[0]);
        Play(&scaled, units, 6, unsigned((n + 1) % 4), w / 2 + 1, h / 3 + 1, flags ^ kDeinterlace);
        written += Save(outDir / (name + "-scaled"), scaled.out);

        // Key pictures only under least delay, then every picture again.
        if (name.find("gop10") != std::string::npos) {
            Writer modes;
            modes.Byte(7);
            modes.Byte(0x04);
            modes.Byte(2 | (1 << 2));
            Play(&modes, units, 15, 0, w, h, kTopDown);
            modes.Byte(7);
            modes.Byte(0x04);
            modes.Byte(0);
            Play(&modes, units, 30, 0, w, h, kTopDown);
            written += Save(outDir / (name + "-modes"), modes.out);
        }
    }

    // The other codecs: op 7 chooses the codec, then the fixture plays.
    struct Other {
        const char *extension;
        unsigned codec;
    };
    const Other others[] = {{".265", 1}, {".mjpeg", 2}, {".m4v", 3}};
    for (const Other &o : others) {
        for (const auto &e : fs::directory_iterator(fixtures)) {
            if (e.path().extension() != o.extension) continue;
            std::ifstream in(e.path(), std::ios::binary);
            const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::vector<Bytes> units =
                o.codec == 1 ? HevcAccessUnits(stream)
                : o.codec == 2 ? SplitBefore(stream, {0xFF, 0xD8, 0xFF})
                               : SplitBefore(stream, {0, 0, 1, 0xB6});
            if (units.empty()) continue;
            const std::string name = e.path().stem().string();
            unsigned w, h;
            SizeFromName(name, &w, &h);
            if (!w) w = 176, h = 144;
            Writer seed;
            seed.Byte(7);
            // The GOP fixtures decode reference pictures only.
            const bool gop = name.find("gop10") != std::string::npos;
            seed.Byte(o.codec | (gop ? 0x04 : 0));
            if (gop) seed.Byte(1);
            seed.Byte(3); // a size query on the first unit
            seed.Byte(0);
            seed.Data(units[0]);
            Play(&seed, units, 8, o.codec % 4, w, h, name.find("fieldstacked") != std::string::npos
                                                         ? kDeinterlace | kTopDown
                                                         : kTopDown);
            seed.Byte(7); // another codec's call on the bound object
            seed.Byte(o.codec == 1 ? 0 : 1);
            seed.Byte(0);
            seed.Data(units[units.size() > 8 ? 8 : 0]);
            seed.Byte(7);
            seed.Byte(o.codec);
            seed.Byte(5); // drained, then free for any codec
            seed.Byte(8);
            seed.Byte(6);
            written += Save(fs::path(outDir) / (name + "-codec"), seed.out);
            if (o.codec == 1) continue;
            // Reduced-size decoding at a quarter of the size, mirrored, then off again.
            Writer reduced;
            reduced.Byte(7);
            reduced.Byte(o.codec | 2 << 2);
            Play(&reduced, units, 8, o.codec % 4, w / 4, h / 4, kMirror);
            reduced.Byte(7);
            reduced.Byte(o.codec | 1 << 2);
            reduced.Byte(5);
            reduced.Byte(8);
            written += Save(fs::path(outDir) / (name + "-reduced"), reduced.out);
        }
    }

    // One walk through the other calls, on the smallest fixture.
    std::ifstream f(fixtures / "odd_150x100.264", std::ios::binary);
    const Bytes stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::vector<Bytes> units = AccessUnits(stream);
    if (units.size() >= 6) {
        Writer s;
        s.Byte(3);  // GetInfo on the first unit
        s.Byte(0);
        s.Data(units[0]);
        Play(&s, units, 3, 1, 150, 100, kTopDown | kDeinterlace);
        s.Byte(2);  // a null output, same request
        s.Byte(4);
        s.Byte(0x02);
        s.Data(units[3]);
        s.Byte(4);  // a new object
        Play(&s, units, 4, 3, 64, 2048, kMirror);
        s.Byte(2);  // the size the last call wrote back as the request
        s.Byte(2);
        s.Data(units[4]);
        s.Byte(2);  // an invalid colour space
        s.Byte(1);
        s.Byte(0xF1);
        s.U16(150);
        s.U16(100);
        s.Byte(kTopDown);
        s.Data(units[5]);
        written += Save(outDir / "walk-calls", s.out);
    }
    return written;
}

// Initialize's parameters, then frames of one parameter set with moving content.
void Filter(Writer *w, unsigned chroma, unsigned mode, unsigned width, unsigned height,
            unsigned frames, const Bytes &pattern) {
    w->Byte(chroma);
    w->Byte(mode);
    w->U16(width);
    w->U16(height);
    w->Byte(23);
    for (unsigned i = 0; i < frames; ++i) {
        w->Byte(0);
        w->Byte(i * 9);
        w->U16(unsigned(pattern.size()));
        w->out.insert(w->out.end(), pattern.begin(), pattern.end());
    }
}

int DeinterlaceSeeds(const fs::path &fixtures, const fs::path &outDir) {
    std::ifstream f(fixtures / "odd_150x100.264", std::ios::binary);
    Bytes pattern((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    pattern.resize(std::min<size_t>(pattern.size(), 197)); // not a divisor of any row length
    if (pattern.empty()) pattern.assign(197, 0x40);
    struct Case {
        const char *name;
        unsigned chroma, mode, width, height, frames;
    };
    const Case cases[] = {
        {"motion-adaptive-64x48", 2, 3, 64, 48, 5},   {"motion-keep-33x10", 1, 3, 33, 10, 4},
        {"field-copy-31x7", 2, 1, 31, 7, 2},          {"line-average-17x12", 2, 2, 17, 12, 2},
        {"motion-adaptive-736x480", 2, 3, 736, 480, 3}, {"motion-adaptive-1x2", 2, 3, 1, 2, 2},
    };
    int written = 0;
    for (const Case &c : cases) {
        Writer w;
        Filter(&w, c.chroma, c.mode, c.width, c.height, c.frames, pattern);
        written += Save(outDir / c.name, w.out);
    }
    // A size change, a mode change and a null plane within one filter's life.
    Writer w;
    Filter(&w, 2, 3, 48, 20, 2, pattern);
    w.Byte(4);
    w.U16(50);
    w.U16(22);
    w.Byte(1);
    w.U16(0);
    w.Byte(2 | 16);
    w.Byte(2);
    w.Byte(4);
    w.Byte(3);
    w.U16(0);
    w.Byte(2);
    w.Byte(1);
    w.Byte(5);
    w.U16(0);
    written += Save(outDir / "changes", w.out);
    return written;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FIXTURE_DIR DECODE_DIR DEINTERLACE_DIR\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    fs::create_directories(argv[2], ec);
    fs::create_directories(argv[3], ec);
    const int decode = DecodeSeeds(argv[1], argv[2]);
    const int filter = DeinterlaceSeeds(argv[1], argv[3]);
    std::printf("%d decode seeds in %s, %d deinterlace seeds in %s\n", decode, argv[2], filter, argv[3]);
    return decode > 0 && filter > 0 ? 0 : 1;
}
