// libFuzzer entry: the input is split into access units at every four-byte
// start code that begins an SPS or a slice, and fed to one decoder object with
// a request and flags taken from the first bytes.
#include "decoder/vantordec.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const _COLOR_SPACE cs = _COLOR_SPACE(data[0] % 5); // 4 is invalid on purpose
    const unsigned short reqW = 1 + data[1] % 200, reqH = 1 + data[2] % 200;
    const unsigned char flags = data[3];
    data += 4;
    size -= 4;

    std::vector<uint8_t> out(size_t(reqW) * reqH * 4);
    CVantorDec dec;
    unsigned short w = reqW, h = reqH;
    unsigned long reserved = 0;
    std::vector<uint8_t> unit(data, data + size);
    dec.GetInfo(unit.data(), unit.size(), &w, &h, &reserved);

    size_t start = 0;
    for (size_t i = 4; i + 4 <= size; ++i) {
        const bool boundary = data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1;
        if (!boundary && i + 4 != size) continue;
        const size_t end = boundary ? i : size;
        std::vector<uint8_t> au(data + start, data + end); // exact size: over-reads show
        w = reqW;
        h = reqH;
        dec.AVC_Decoder(cs, au.data(), au.size(), out.data(), &w, &h, flags);
        start = end;
    }
    return 0;
}
