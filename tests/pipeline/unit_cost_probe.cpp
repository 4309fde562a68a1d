// What single small access units cost the decoder: for each case, in a
// process of its own, the longest call and the peak resident memory.
//   unit_cost_probe [threads]   (threads > 1: frame threads)
// Not a test: it prints figures to compare between builds.
#include "vantordec.h"
#include "tests/pipeline/hostile_units.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using hostile::Bytes;

struct Case {
    const char *name;
    std::function<std::vector<Bytes>()> units;
};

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
    // Past this the child fails its allocations instead of the machine.
    const rlim_t cap = rlim_t(8) << 30;
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    if (threads > 1) CVantorDec::SetDecoderThreads(threads, 1);
    const std::vector<Bytes> units = c.units();
    CVantorDec dec;
    std::vector<unsigned char> out(64 * 48 * 3);
    double worstMs = 0;
    size_t largest = 0;
    std::string results;
    for (const Bytes &u : units) {
        unsigned short w = 64, h = 48;
        const auto t0 = std::chrono::steady_clock::now();
        const int r = dec.AVC_Decoder(COLOR_SPACE_BGR24, const_cast<unsigned char *>(u.data()), u.size(),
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
    std::printf("%-52s threads %2d  unit %8zu B  worst call %7.1f ms  peak RSS %5ld MB  held at the end %5ld MB  results %s\n",
                c.name, threads, largest, worstMs, ru.ru_maxrss / 1024, CurrentRssKb() / 1024, results.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
    std::printf("results per call: 1 decoded, 0 nothing to decode, x refused or failed (-1)\n");
    std::fflush(stdout);
    for (const Case &c : Cases()) {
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
