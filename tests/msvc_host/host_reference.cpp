// The scenario as a Linux program against the Linux build: the output the
// MSVC-ABI host under Wine must reproduce.
//
//   msvc_host_reference STREAM
#include "host_core.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

void *Allocate(unsigned long bytes) { return std::calloc(bytes ? bytes : 1, 1); }
void Release(void *p) { std::free(p); }
void Print(const char *text) { std::printf("%s\n", text); }
CVantorDec *CopyInto(void *raw, const CVantorDec &src) { return new (raw) CVantorDec(src); }

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: msvc_host_reference STREAM\n");
        return 2;
    }
    std::FILE *f = std::fopen(argv[1], "rb");
    if (!f) return 2;
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    const HostIo io{Allocate, Release, Print, CopyInto};
    return RunHostScenario(io, data.data(), data.size());
}
