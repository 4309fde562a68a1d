// The first access unit (SPS, PPS, IDR slice) of a small stream, for tests
// that need the members to reach FFmpeg.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct TestAccessUnit {
    std::vector<unsigned char> bytes; // empty when no stream was found
    unsigned short width = 0, height = 0;
    std::string source;
};

// Up to the first start code that follows a slice NAL unit (types 1 and 5),
// three- or four-byte alike: enough for streams with one slice per picture,
// which both sources below are.
inline std::vector<unsigned char> FirstAccessUnitOf(const std::vector<unsigned char> &s) {
    bool sawSlice = false;
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] || s[i + 1] || s[i + 2] != 1) continue;
        if (sawSlice) {
            const std::size_t end = i > 0 && s[i - 1] == 0 ? i - 1 : i;
            return {s.begin(), s.begin() + static_cast<long>(end)};
        }
        const int type = s[i + 3] & 0x1F;
        sawSlice = type == 1 || type == 5;
        i += 2;
    }
    return sawSlice ? s : std::vector<unsigned char>{};
}

// The project's field-stacked fixture, else the shared conformance stream.
inline TestAccessUnit LoadTestAccessUnit() {
    struct Candidate {
        std::string path;
        unsigned short width, height;
    } candidates[] = {
        {std::string(VANTORDEC_TEST_DATA_DIR) + "/fieldstacked_704x480.264", 704, 480},
        {std::string(VANTORDEC_SHARED_STREAMS_DIR) + "/BA1_Sony_D.jsv", 176, 144},
    };
    for (const Candidate &c : candidates) {
        std::ifstream f(c.path, std::ios::binary);
        if (!f) continue;
        const std::vector<unsigned char> all{std::istreambuf_iterator<char>(f), {}};
        TestAccessUnit au{FirstAccessUnitOf(all), c.width, c.height, c.path};
        if (!au.bytes.empty()) return au;
    }
    return {};
}

#define SKIP_WITHOUT_ACCESS_UNIT(au)                                                               \
    if ((au).bytes.empty())                                                                        \
    GTEST_SKIP() << "neither tests/data/fieldstacked_704x480.264 nor the shared stream "           \
                    "BA1_Sony_D.jsv is there"
