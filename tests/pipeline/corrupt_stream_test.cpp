// Damaged streams and odd requests must never make the library crash or
// touch memory it does not own (run under the sanitizer build and valgrind).
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using vtest::Bytes;

// Flips bytes, cuts units short, drops and repeats units, and splices junk,
// but keeps each unit's leading start code so the damage reaches the decoder.
std::vector<Bytes> Damage(const std::vector<Bytes> &units, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Bytes> out;
    for (const Bytes &u : units) {
        Bytes d = u;
        switch (rng() % 6) {
        case 0: break;
        case 1:
            for (int k = 0, n = 1 + int(rng() % 8); k < n && d.size() > 5; ++k) d[5 + rng() % (d.size() - 5)] ^= uint8_t(1 + rng() % 255);
            break;
        case 2: d.resize(5 + rng() % d.size()); break;
        case 3: continue;
        case 4: out.push_back(d); break;
        case 5:
            for (int k = 0, n = int(rng() % 64); k < n; ++k) d.insert(d.begin() + 5 + rng() % (d.size() - 4), uint8_t(rng()));
            break;
        }
        out.push_back(std::move(d));
    }
    return out;
}

TEST(CorruptStreams, DamagedUnitsEndInAResultCodeNeverACrash) {
    const char *fixtures[] = {"fieldstacked_704x480.264", "progressive_352x288_bframes.264",
                              "reschange_352x288_176x144.264", "yuv444_176x144.264", "yuv420p10_176x144.264"};
    const unsigned char flagSets[] = {0x00, 0x15, 0x2D, 0x0C | DEC_FLAG_DEINTERLACE};
    uint32_t seed = 1;
    for (const char *fixture : fixtures) {
        const auto units = vtest::ReadAccessUnits(vtest::FixturePath(fixture));
        ASSERT_FALSE(units.empty());
        for (unsigned char flags : flagSets) {
            SCOPED_TRACE(std::string(fixture) + " seed " + std::to_string(seed));
            const auto damaged = Damage(units, seed++);
            vtest::Host host(_COLOR_SPACE(seed % 4), 97 + seed % 200, 33 + seed % 300, flags);
            for (const Bytes &u : damaged) {
                const int r = host.Call(u).result;
                ASSERT_TRUE(r == -1 || r == 0 || r == 1) << r;
            }
        }
    }
}

TEST(CorruptStreams, JunkAfterAValidSps) {
    const auto units = vtest::ReadAccessUnits(vtest::FixturePath("baseline_320x240.264"));
    std::mt19937 rng(7);
    vtest::Host host(COLOR_SPACE_BGRA, 64, 64, DEC_FLAG_FIELDS | DEC_FLAG_DEINTERLACE);
    ASSERT_EQ(host.Call(units[0]).result, 1);
    for (int i = 0; i < 200; ++i) {
        Bytes junk(5 + rng() % 3000);
        for (auto &b : junk) b = uint8_t(rng());
        junk[0] = junk[1] = junk[2] = 0;
        junk[3] = 1;
        junk[4] = uint8_t(rng() % 2 ? 0x65 : 0x41 + (rng() % 4) * 0x20); // slice headers, mostly
        const int r = host.Call(junk).result;
        ASSERT_TRUE(r == -1 || r == 1) << r;
    }
}

} // namespace
