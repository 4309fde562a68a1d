// Writes the first picture of an H.264 Annex B byte stream (.264/.h264), at
// half its size, as PPM:
//   first_picture IN.264 OUT.ppm
#include <vantordec.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Nal {
    size_t start; // the start code's first byte (a four-byte one's zero included)
    size_t header; // the NAL header byte
};

// NAL units at three- and four-byte start codes.
std::vector<Nal> FindNalUnits(const Bytes &s) {
    std::vector<Nal> units;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] || s[i + 1] || s[i + 2] != 1) continue;
        units.push_back({i > 0 && !s[i - 1] ? i - 1 : i, i + 3});
        i += 2;
    }
    return units;
}

// Whether this NAL unit begins a new access unit, given whether the current
// one has a slice yet: delimiters, SEI and parameter sets come before their
// picture's slices, and a slice with first_mb_in_slice 0 (the header's first
// bit set, as ue(v) 0 is the single bit 1) starts the next picture.
bool BeginsAccessUnit(const Bytes &s, const Nal &nal, bool sliceSeen) {
    if (!sliceSeen) return false;
    const int type = s[nal.header] & 0x1F;
    if (type == 1 || type == 5) return nal.header + 1 < s.size() && (s[nal.header + 1] & 0x80);
    return type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
}

// The stream cut into access units, each beginning with 00 00 00 01 as the
// library wants them.
std::vector<Bytes> SplitAccessUnits(const Bytes &s) {
    const std::vector<Nal> nals = FindNalUnits(s);
    std::vector<Bytes> units;
    bool sliceSeen = false;
    for (size_t k = 0; k < nals.size(); ++k) {
        if (units.empty() || BeginsAccessUnit(s, nals[k], sliceSeen)) {
            units.emplace_back();
            sliceSeen = false;
        }
        const size_t end = k + 1 < nals.size() ? nals[k + 1].start : s.size();
        Bytes &au = units.back();
        if (au.empty() && nals[k].header - nals[k].start == 3) au.push_back(0);
        au.insert(au.end(), s.begin() + long(nals[k].start), s.begin() + long(end));
        const int type = s[nals[k].header] & 0x1F;
        sliceSeen = sliceSeen || (type >= 1 && type <= 5);
    }
    return units;
}

int WritePpm(const char *path, const Bytes &rgb, unsigned w, unsigned h) {
    std::FILE *out = std::fopen(path, "wb");
    const bool ok = out && std::fprintf(out, "P6\n%u %u\n255\n", w, h) > 0 &&
                    std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    if (!out || std::fclose(out) != 0 || !ok) return std::perror(path), 1;
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) return std::fprintf(stderr, "usage: first_picture IN.264 OUT.ppm\n"), 2;
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return std::perror(argv[1]), 1;
    std::vector<Bytes> units = SplitAccessUnits(Bytes{std::istreambuf_iterator<char>(in), {}});

    void *handle = nullptr;
    if (CVantorDec::Create(&handle) != 1 || !handle) return 1;
    CVantorDec *dec = static_cast<CVantorDec *>(handle);
    // The size comes from the first access unit that carries an SPS.
    unsigned short width = 0, height = 0;
    unsigned long reserved = 0;
    for (Bytes &au : units)
        if (dec->GetInfo(au.data(), au.size(), &width, &height, &reserved) == 1) break;
    const unsigned short w = width / 2, h = height / 2;
    Bytes rgb(size_t(w) * h * 3);
    bool written = false;
    size_t k = 0;
    for (; w > 0 && h > 0 && k < units.size() && !written; ++k) {
        unsigned short cw = w, ch = h; // the requested size, put back before every call
        written = dec->AVC_Decoder(COLOR_SPACE_RGB24, units[k].data(), units[k].size(), rgb.data(), &cw, &ch,
                                   DEC_FLAG_TOPDOWN) == 1 &&
                  dec->PictureWritten() == 1;
    }
    if (!written && w > 0 && h > 0) { // a stream too short for the decoder to let go of a picture
        unsigned short cw = w, ch = h;
        written = dec->AVC_Flush(COLOR_SPACE_RGB24, rgb.data(), &cw, &ch, DEC_FLAG_TOPDOWN) == 1;
    }
    CVantorDec::Delete(&handle);
    if (!written) return std::fprintf(stderr, "no picture decoded\n"), 1;
    if (WritePpm(argv[2], rgb, w, h) != 0) return 1;
    std::printf("first picture (after access unit %zu of %zu): %ux%u, written as %ux%u to %s\n", k,
                units.size(), width, height, w, h, argv[2]);
    return 0;
}
