// A host that never touches FFmpeg's logging: decodes a stream through the
// library and leaves on its standard error whatever reaches it.
//   ffmpeg_log_probe STREAM WxH [intact|damaged] [colour space] [flags]
// "damaged" overwrites a run of bytes in the middle of every access unit
// after the first. Prints "pictures P failures F" on standard output.
#include "vantordec.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Damage(std::vector<vtest::Bytes> *units) {
    for (size_t i = 1; i < units->size(); ++i) {
        vtest::Bytes &u = (*units)[i];
        const size_t run = u.size() / 4 < 64 ? u.size() / 4 : 64;
        for (size_t k = 0; k < run; ++k) u[u.size() / 2 + k] = uint8_t(0x5A ^ (k * 13));
    }
}

} // namespace

int main(int argc, char **argv) {
    int width = 0, height = 0;
    if (argc < 3 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 0 || height < 0 ||
        width > 8192 || height > 8192)
        return 2;
    std::vector<vtest::Bytes> units = vtest::ReadAccessUnits(argv[1]);
    if (units.empty()) return 3;
    if (argc > 3 && std::strcmp(argv[3], "damaged") == 0) Damage(&units);
    const _COLOR_SPACE cs = argc > 4 ? _COLOR_SPACE(std::atoi(argv[4])) : COLOR_SPACE_RGB24;
    const unsigned char flags = argc > 5 ? static_cast<unsigned char>(std::atoi(argv[5])) : DEC_FLAG_TOPDOWN;

    void *p = nullptr;
    CVantorDec::Create(&p);
    if (!p) return 4;
    CVantorDec &dec = *static_cast<CVantorDec *>(p);
    std::vector<unsigned char> out(size_t(width) * height * 4 + 1);
    int pictures = 0, failures = 0;
    auto count = [&](int result) {
        if (result == -1) ++failures;
        if (result == 1 && dec.PictureWritten() == 1) ++pictures;
        return result;
    };
    for (const vtest::Bytes &u : units) {
        unsigned short w = static_cast<unsigned short>(width), h = static_cast<unsigned short>(height);
        count(dec.AVC_Decoder(cs, const_cast<unsigned char *>(u.data()), u.size(), out.data(), &w, &h, flags));
    }
    for (int i = 0; i < 64; ++i) {
        unsigned short w = static_cast<unsigned short>(width), h = static_cast<unsigned short>(height);
        if (count(dec.AVC_Flush(cs, out.data(), &w, &h, flags)) != 1) break;
    }
    CVantorDec::Delete(&p);
    std::printf("pictures %d failures %d\n", pictures, failures);
    return 0;
}
