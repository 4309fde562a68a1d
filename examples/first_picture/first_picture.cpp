// Writes the first picture of an H.264 byte stream, at half its size, as PPM.
#include <vantordec.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) return std::fprintf(stderr, "usage: first_picture IN.264 OUT.ppm\n"), 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> s{std::istreambuf_iterator<char>(in), {}};
    // The sample's access units each begin with 00 00 00 01; of the units
    // inside one, only the PPS (type 8) has a four-byte start code too.
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (!s[i] && !s[i + 1] && !s[i + 2] && s[i + 3] == 1 && (s[i + 4] & 0x1F) != 8) at.push_back(i);
    at.push_back(s.size());

    void *handle = nullptr;
    if (at.size() < 2 || CVantorDec::Create(&handle) != 1 || !handle) return 1;
    CVantorDec *dec = static_cast<CVantorDec *>(handle);
    unsigned short width = 0, height = 0;
    unsigned long reserved = 0;
    dec->GetInfo(&s[at[0]], at[1] - at[0], &width, &height, &reserved);
    const unsigned short w = width / 2, h = height / 2;
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    for (size_t k = 0; w > 0 && h > 0 && k + 1 < at.size(); ++k) {
        unsigned short cw = w, ch = h; // the requested size, put back before every call
        const int r = dec->AVC_Decoder(COLOR_SPACE_RGB24, &s[at[k]], at[k + 1] - at[k], rgb.data(),
                                       &cw, &ch, DEC_FLAG_TOPDOWN);
        if (r != 1 || cw != width) continue; // the decoded size comes back with a picture
        CVantorDec::Delete(&handle);
        std::FILE *out = std::fopen(argv[2], "wb");
        const bool ok = out && std::fprintf(out, "P6\n%u %u\n255\n", w, h) > 0 &&
                        std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
        if (!out || std::fclose(out) != 0 || !ok) return std::perror(argv[2]), 1;
        std::printf("first picture (access unit %zu): %ux%u, written as %ux%u to %s\n", k + 1,
                    cw, ch, w, h, argv[2]);
        return 0;
    }
    CVantorDec::Delete(&handle);
    return std::fprintf(stderr, "no picture decoded\n"), 1;
}
