// What single small access units cost the decoder: for each case, in a
// process of its own, the longest call, the peak resident memory and the
// lines that reached standard error at the default (quiet) FFmpeg level.
//   unit_cost_probe [threads] [case name part]   (threads > 1: frame threads)
// Not a test: it prints figures to compare between builds (it uses the
// public header only, so another build's library can be measured with
// LD_LIBRARY_PATH).
#include "vantordec.h"
#include "tests/pipeline/hostile_units.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using hostile::Bytes;

using Member = int (CVantorDec::*)(enum _COLOR_SPACE, unsigned char *, unsigned long, unsigned char *,
                                   unsigned short *, unsigned short *, unsigned char);

struct Case {
    const char *name;
    std::function<std::vector<Bytes>()> units;
    Member member = &CVantorDec::AVC_Decoder;
};

constexpr Member kHevc = &CVantorDec::HEVC_Decoder;
constexpr Member kJpeg = &CVantorDec::MJPEG_Decoder;
constexpr Member kMpeg4 = &CVantorDec::MPEG4_Decoder;

std::vector<Bytes> Each(int n, const std::function<Bytes(int)> &unit) {
    std::vector<Bytes> u;
    for (int i = 0; i < n; ++i) u.push_back(unit(i));
    return u;
}

hostile::hevc::SpsFields HevcOf(uint64_t width, uint64_t height, uint64_t chroma, uint64_t depth, uint64_t dpb,
                                uint64_t reorder) {
    hostile::hevc::SpsFields f;
    f.width = width;
    f.height = height;
    f.chromaFormat = chroma;
    f.bitDepth = depth;
    f.dpb = dpb;
    f.reorder = reorder;
    return f;
}

hostile::jpeg::Frame JpegOf(uint8_t sof, int precision, int width, int height, int components, int sampling = 0x11) {
    hostile::jpeg::Frame f;
    f.sof = sof;
    f.precision = precision;
    f.width = width;
    f.height = height;
    f.components = components;
    f.sampling = sampling;
    return f;
}

// `count` PPS (behind a VPS and an 8K SPS when withSps), no slice: held for
// the next unit with a slice.
Bytes HevcPpsOnly(int count, bool withSps) {
    using namespace hostile::hevc;
    Bytes u;
    if (withSps) {
        u = MakeVps();
        hostile::Append(&u, MakeSps(Largest()));
    }
    for (int i = 0; i < count; ++i) hostile::Append(&u, MakePps(uint64_t(i % 64)));
    return u;
}

Bytes HevcFillerOnly(size_t bytes, bool withSps) {
    using namespace hostile::hevc;
    Bytes u;
    if (withSps) {
        u = MakeVps();
        hostile::Append(&u, MakeSps(SpsFields{}));
    }
    while (u.size() < bytes) hostile::Append(&u, Filler());
    return u;
}

// The picture with zero bytes behind its EOI up to `bytes`: FFmpeg takes a
// picture only from a unit of at least a quarter byte per 8x8 block.
Bytes Padded(Bytes picture, size_t bytes) {
    if (picture.size() < bytes) picture.resize(bytes, 0);
    return picture;
}

// The SOI, one junk byte, then the rest of the picture.
Bytes JunkAfterSoi(Bytes picture) {
    picture.insert(picture.begin() + 2, 0x00);
    return picture;
}

hostile::SpsFields Small() { return hostile::SpsFields{}; }

std::vector<Bytes> Repeat(const Bytes &u, int n) { return std::vector<Bytes>(size_t(n), u); }

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"1 MB of empty NAL units (header only), x4",
         [] {
             std::vector<Bytes> u = {hostile::PictureUnit(Small(), 0)};
             for (const Bytes &b : Repeat(hostile::Flood(Small(), {0, 0, 1, 0x0C}, 1 << 20), 4)) u.push_back(b);
             return u;
         }},
        {"1 MB of SEI headers, x4",
         [] {
             std::vector<Bytes> u = {hostile::PictureUnit(Small(), 0)};
             for (const Bytes &b : Repeat(hostile::Flood(Small(), {0, 0, 1, 0x06}, 1 << 20), 4)) u.push_back(b);
             return u;
         }},
        {"4:4:4 14-bit 8192x4352 16 ref 16 reorder, x20",
         [] {
             std::vector<Bytes> u;
             for (int i = 0; i < 20; ++i) u.push_back(hostile::PictureUnit(hostile::Huge(3, 6, 16, 16), i));
             return u;
         }},
        {"4:2:0 8-bit 8192x4352 5 ref (level 6.2's DPB), x20",
         [] {
             std::vector<Bytes> u;
             for (int i = 0; i < 20; ++i) u.push_back(hostile::PictureUnit(hostile::Huge(1, 0, 5, 0), i));
             return u;
         }},
        {"1 MB of PPS, x2",
         [] { return Repeat(hostile::Flood(Small(), hostile::MakePps(), 1 << 20), 2); }},
        {"76k slices in one 8192x4352 picture",
         [] { return std::vector<Bytes>{hostile::ManySlices(hostile::Huge(1, 0, 1, 0), 76000)}; }},
        // The most that is let through.
        {"8700 empty NAL units (the most a unit may carry), x4",
         [] {
             std::vector<Bytes> u = {hostile::PictureUnit(Small(), 0)};
             for (const Bytes &b : Repeat(hostile::FloodOf(Small(), {0, 0, 1, 0x0C}, 8700), 4)) u.push_back(b);
             return u;
         }},
        {"256 PPS, x2", [] { return Repeat(hostile::FloodOf(Small(), hostile::MakePps(), 254), 2); }},
        {"8160 slices in one 1920x1088 picture",
         [] { return std::vector<Bytes>{hostile::ManySlices(hostile::Sized(120, 68, 40, 1, 0, 4), 8160)}; }},
        {"4:2:0 8-bit 8192x4352 1 ref, x20",
         [] {
             std::vector<Bytes> u;
             for (int i = 0; i < 20; ++i) u.push_back(hostile::PictureUnit(hostile::Sized(512, 272, 62, 1, 0, 1), i));
             return u;
         }},
        {"4:2:2 10-bit 3840x2160 level 5.1 5 ref, x20",
         [] {
             std::vector<Bytes> u;
             for (int i = 0; i < 20; ++i) u.push_back(hostile::PictureUnit(hostile::Sized(240, 135, 51, 2, 2, 5), i));
             return u;
         }},
        {"4:2:0 8-bit 3840x2160 level 5.1 5 ref, x20",
         [] {
             std::vector<Bytes> u;
             for (int i = 0; i < 20; ++i) u.push_back(hostile::PictureUnit(hostile::Sized(240, 135, 51, 1, 0, 5), i));
             return u;
         }},

        {"8208x4336 (lines of 8256 samples past the largest picture), x10",
         [] { return Each(10, [](int i) { return hostile::PictureUnit(hostile::Sized(513, 271, 62, 1, 0, 1), i); }); }},

        // H.265.
        {"H.265 ~1 MB of PPS behind an 8K SPS, x2",
         [] { return Repeat(hostile::hevc::Flood(hostile::hevc::Largest(), hostile::hevc::MakePps(), 1000000), 2); },
         kHevc},
        {"H.265 980 held units of 64 PPS behind an 8K SPS, then a picture",
         [] {
             std::vector<Bytes> u = {HevcPpsOnly(62, true)};
             for (int i = 1; i < 980; ++i) u.push_back(HevcPpsOnly(64, false));
             u.push_back(hostile::hevc::PictureUnit(hostile::hevc::Largest(), 0));
             return u;
         },
         kHevc},
        {"H.265 held 1000-byte units of filler, then a picture",
         [] {
             std::vector<Bytes> u = {HevcFillerOnly(1000, true)};
             for (int i = 1; i < 1100; ++i) u.push_back(HevcFillerOnly(1000, false));
             u.push_back(hostile::hevc::PictureUnit(hostile::hevc::SpsFields{}, 0));
             return u;
         },
         kHevc},
        {"H.265 197,000 five-byte NAL units, x2",
         [] {
             return Repeat(hostile::hevc::Flood(hostile::hevc::SpsFields{}, hostile::hevc::Filler(), 985000), 2);
         },
         kHevc},
        {"H.265 8192x4352 4:4:4 12-bit 16 buffered 15 reordered, x20",
         [] { return Each(20, [](int i) { return hostile::hevc::PictureUnit(HevcOf(8192, 4352, 3, 12, 16, 15), i); }); },
         kHevc},
        {"H.265 16880x2112 4:4:4 12-bit, x10",
         [] { return Each(10, [](int i) { return hostile::hevc::PictureUnit(HevcOf(16880, 2112, 3, 12, 1, 0), i); }); },
         kHevc},
        {"H.265 8192x4352 4:2:0 8-bit 6 buffered 5 reordered, x20",
         [] { return Each(20, [](int i) { return hostile::hevc::PictureUnit(HevcOf(8192, 4352, 1, 8, 6, 5), i); }); },
         kHevc},
        // The most that is let through.
        {"H.265 1024 NAL units (the most a unit may carry), x4",
         [] {
             std::vector<Bytes> u = {hostile::hevc::PictureUnit(hostile::hevc::SpsFields{}, 0)};
             Bytes flood = hostile::hevc::MakeVps();
             hostile::Append(&flood, hostile::hevc::MakeSps(hostile::hevc::SpsFields{}));
             hostile::Append(&flood, hostile::hevc::MakePps());
             hostile::Append(&flood, hostile::hevc::Repeated(hostile::hevc::Filler(), 1020));
             hostile::Append(&flood, hostile::hevc::MakeSlice(0));
             for (const Bytes &b : Repeat(flood, 4)) u.push_back(b);
             return u;
         },
         kHevc},
        {"H.265 64 PPS behind an 8K SPS with a picture, x20",
         [] {
             return Each(20, [](int) {
                 Bytes u = HevcPpsOnly(64, true);
                 hostile::Append(&u, hostile::hevc::MakeSlice(0));
                 return u;
             });
         },
         kHevc},
        {"H.265 8192x4352 4:2:0 8-bit 1 buffered, x20",
         [] { return Each(20, [](int i) { return hostile::hevc::PictureUnit(HevcOf(8192, 4352, 1, 8, 1, 0), i); }); },
         kHevc},
        {"H.265 3840x2160 4:2:0 8-bit 6 buffered 5 reordered, x20",
         [] { return Each(20, [](int i) { return hostile::hevc::PictureUnit(HevcOf(3840, 2160, 1, 8, 6, 5), i); }); },
         kHevc},
        {"H.265 3840x2160 4:2:0 10-bit 6 buffered 5 reordered, x20",
         [] { return Each(20, [](int i) { return hostile::hevc::PictureUnit(HevcOf(3840, 2160, 1, 10, 6, 5), i); }); },
         kHevc},

        // JPEG.
        {"JPEG progressive 8192x4352 grey, 12,000 scans (~1 MB), x2",
         [] { return Repeat(hostile::jpeg::Picture(JpegOf(0xC2, 8, 8192, 4352, 1), 12000), 2); }, kJpeg},
        {"JPEG progressive 8192x4352 4-component 12-bit header (padded to 140 kB), x4",
         [] { return Repeat(Padded(hostile::jpeg::Picture(JpegOf(0xC2, 12, 8192, 4352, 4), 1), 140000), 4); },
         kJpeg},
        {"JPEG progressive 8192x4352 3-component 12-bit header (padded to 140 kB), x4",
         [] { return Repeat(Padded(hostile::jpeg::Picture(JpegOf(0xC2, 12, 8192, 4352, 3), 1), 140000), 4); },
         kJpeg},
        {"JPEG 8192x8192 SOF behind one junk byte (padded to 270 kB), x10",
         [] {
             return Repeat(Padded(JunkAfterSoi(hostile::jpeg::Picture(JpegOf(0xC0, 8, 8192, 8192, 3), 1)), 270000), 10);
         },
         kJpeg},
        // The most that is let through.
        {"JPEG progressive 8192x4352 4:2:0 8-bit, 100 scans (padded to 140 kB), x4",
         [] {
             return Repeat(Padded(hostile::jpeg::Picture(JpegOf(0xC2, 8, 8192, 4352, 3, 0x22), 100), 140000), 4);
         },
         kJpeg},
        {"JPEG baseline 8192x4352 4:2:0 8-bit (padded to 140 kB), x4",
         [] { return Repeat(Padded(hostile::jpeg::Picture(JpegOf(0xC0, 8, 8192, 4352, 3, 0x22), 1), 140000), 4); },
         kJpeg},

        // MPEG-4 Part 2.
        {"MPEG-4 VOL of 0x0 and a VOP, then 9 VOPs",
         [] {
             Bytes first = hostile::mpeg4::Vol(0, 0);
             hostile::Append(&first, hostile::mpeg4::IntraVop());
             std::vector<Bytes> u = {first};
             for (int i = 1; i < 10; ++i) u.push_back(hostile::mpeg4::IntraVop());
             return u;
         },
         kMpeg4},
        {"MPEG-4 VOL of 3840x2160 and a VOP, x20",
         [] {
             Bytes u = hostile::mpeg4::Vol(3840, 2160);
             hostile::Append(&u, hostile::mpeg4::IntraVop());
             return Repeat(u, 20);
         },
         kMpeg4},
        {"MPEG-4 VOL of 8176x4352 and a VOP, x20",
         [] {
             Bytes u = hostile::mpeg4::Vol(8176, 4352);
             hostile::Append(&u, hostile::mpeg4::IntraVop());
             return Repeat(u, 20);
         },
         kMpeg4},
    };
    return cases;
}

long CurrentRssKb() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs in the child: prints one line.
void RunCase(const Case &c, int threads) {
    // Standard error into a file, to count what reached it.
    std::FILE *errors = std::tmpfile();
    if (errors) dup2(fileno(errors), 2);
    // Past this the child fails its allocations instead of the machine.
    const rlim_t cap = rlim_t(8) << 30;
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    if (threads > 1) CVantorDec::SetDecoderThreads(threads, 1);
    // A lock of the object's own: the times are the decoder's, never a wait
    // for another process's calls.
    CVantorDec::SetLockScope(1);
    const std::vector<Bytes> units = c.units();
    CVantorDec dec;
    std::vector<unsigned char> out(64 * 48 * 3);
    double worstMs = 0;
    size_t largest = 0;
    std::string results;
    for (const Bytes &u : units) {
        unsigned short w = 64, h = 48;
        const auto t0 = std::chrono::steady_clock::now();
        const int r = (dec.*c.member)(COLOR_SPACE_BGR24, const_cast<unsigned char *>(u.data()), u.size(),
                                      out.data(), &w, &h, 0);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms > worstMs) worstMs = ms;
        if (u.size() > largest) largest = u.size();
        results += r == 1 ? '1' : r == 0 ? '0' : 'x';
    }
    // Frame threads finish a unit's work on later calls: the end of the
    // stream takes it out.
    for (int i = 0; i < 64; ++i) {
        unsigned short w = 64, h = 48;
        const auto t0 = std::chrono::steady_clock::now();
        const int r = dec.AVC_Flush(COLOR_SPACE_BGR24, out.data(), &w, &h, 0);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms > worstMs) worstMs = ms;
        if (r != 1) break;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    int lines = 0, sizeLines = 0;
    if (errors) {
        std::fflush(stderr);
        std::rewind(errors);
        char line[4096];
        while (std::fgets(line, sizeof line, errors)) {
            ++lines;
            if (std::strstr(line, "Picture size")) ++sizeLines;
        }
    }
    const long ok = std::count(results.begin(), results.end(), '1');
    const long zero = std::count(results.begin(), results.end(), '0');
    const long failed = std::count(results.begin(), results.end(), 'x');
    if (results.size() > 24) results = results.substr(0, 24) + "...";
    std::printf("%-62s threads %2d  unit %8zu B  worst call %7.1f ms  peak RSS %5ld MB  held at the end %5ld MB  "
                "stderr lines %3d (picture size %3d)  calls %ld ok %ld zero %ld -1  results %s\n",
                c.name, threads, largest, worstMs, ru.ru_maxrss / 1024, CurrentRssKb() / 1024, lines, sizeLines, ok,
                zero, failed, results.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
    const char *only = argc > 2 ? argv[2] : nullptr;
    // With a third argument, the units of the cases chosen are written to it
    // (one file, one after the other) instead of being decoded.
    if (argc > 3) {
        std::FILE *f = std::fopen(argv[3], "wb");
        if (!f) return 1;
        for (const Case &c : Cases())
            if (!only || std::strstr(c.name, only))
                for (const Bytes &u : c.units()) std::fwrite(u.data(), 1, u.size(), f);
        std::fclose(f);
        return 0;
    }
    std::printf("results per call: 1 decoded, 0 nothing to decode, x refused or failed (-1)\n");
    std::fflush(stdout);
    for (const Case &c : Cases()) {
        if (only && !std::strstr(c.name, only)) continue;
        const pid_t child = fork();
        if (child == 0) {
            RunCase(c, threads);
            std::_Exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::printf("%-52s threads %2d  ended abnormally (status %d)\n", c.name, threads, status);
    }
    return 0;
}
