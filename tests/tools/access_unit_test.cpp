// How vantor-decode makes the access units it hands to the library.
#include "access_unit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One NAL unit: a start code of 3 or 4 bytes, a header byte of the given
// type and a few payload bytes that tell the units apart.
void Put(Bytes *au, int startCodeBytes, int type, uint8_t tag) {
    if (startCodeBytes == 4) au->push_back(0);
    au->insert(au->end(), {0, 0, 1, uint8_t(0x60 | type), tag, 0x80});
}

struct UnitShape {
    int startCodeBytes;
    int type;
};

Bytes Build(const std::vector<UnitShape> &units) {
    Bytes au;
    uint8_t tag = 0x10;
    for (const UnitShape &u : units) Put(&au, u.startCodeBytes, u.type, tag++);
    return au;
}

struct Unit {
    int type;
    uint8_t tag;
    bool operator==(const Unit &o) const { return type == o.type && tag == o.tag; }
};

std::vector<Unit> UnitsOf(const uint8_t *data, size_t size) {
    std::vector<Unit> units;
    for (const NalUnit &n : SplitNalUnits(data, size))
        units.push_back({n.type, n.size > 1 ? data[n.payload + 1] : uint8_t(0)});
    return units;
}

bool BeginsWithFourByteStartCode(const PreparedAccessUnit &au) {
    return au.size >= 5 && au.data[0] == 0 && au.data[1] == 0 && au.data[2] == 0 && au.data[3] == 1;
}

TEST(SplitNalUnits, FindsUnitsAtBothStartCodesAndNotAtEmulationPrevention) {
    // SPS (4-byte start), then a slice with 00 00 03 inside and trailing zeros.
    const Bytes data = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x65, 0, 0, 3, 1, 0x7F, 0, 0};
    const std::vector<NalUnit> units = SplitNalUnits(data.data(), data.size());
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].startCode, 0u);
    EXPECT_EQ(units[0].payload, 4u);
    EXPECT_EQ(units[0].size, 2u);
    EXPECT_EQ(units[0].type, 7);
    EXPECT_EQ(units[1].startCode, 6u);
    EXPECT_EQ(units[1].payload, 9u);
    EXPECT_EQ(units[1].size, 6u) << "00 00 03 is no start code; trailing zeros are dropped";
    EXPECT_EQ(units[1].type, 5);
}

TEST(SplitNalUnits, NoStartCodeNoUnits) {
    const Bytes data = {1, 2, 3, 0, 0, 2, 9, 9};
    EXPECT_TRUE(SplitNalUnits(data.data(), data.size()).empty());
    EXPECT_TRUE(SplitNalUnits(data.data(), 0).empty());
}

// The units of an access unit reach the library as they came, in their
// order; only a leading three-byte start code gets its fourth byte.
struct PrepareCase {
    const char *name;
    std::vector<UnitShape> input;
    bool carriesSps;
};

// "AUD/4 SPS/4 PPS/4 SEI/3 IDR/3": each unit's type and start code length.
void PrintTo(const PrepareCase &c, std::ostream *os) {
    static const char *const kNames[] = {"?", "slice", "A", "B", "C", "IDR", "SEI", "SPS", "PPS", "AUD"};
    const char *sep = "";
    for (const UnitShape &u : c.input) {
        *os << sep << (u.type >= 0 && u.type <= 9 ? kNames[u.type] : "?") << "/" << u.startCodeBytes;
        sep = " ";
    }
}

class Prepare : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(Prepare, UnitsStayAsTheyCameBehindAFourByteStartCode) {
    const PrepareCase &c = GetParam();
    Bytes au = Build(c.input);
    const Bytes original = au;
    std::vector<uint8_t> scratch;
    const PreparedAccessUnit p = PrepareAccessUnit(au.data(), au.size(), &scratch);
    ASSERT_GT(p.size, 0u);
    EXPECT_EQ(p.carriesSps, c.carriesSps);
    EXPECT_TRUE(BeginsWithFourByteStartCode(p));
    EXPECT_EQ(UnitsOf(p.data, p.size), UnitsOf(original.data(), original.size()));
    if (c.input[0].startCodeBytes == 4) {
        EXPECT_EQ(p.data, au.data()) << "handed over as it is";
        EXPECT_EQ(p.size, au.size());
    } else {
        EXPECT_EQ(Bytes(p.data + 1, p.data + p.size), original) << "one zero byte in front, nothing else";
    }
    EXPECT_EQ(au, original) << "the input is not changed in place";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Prepare,
    ::testing::Values(PrepareCase{"TransportStream", {{4, 9}, {4, 7}, {4, 8}, {3, 6}, {3, 5}}, true},
                      PrepareCase{"SeiFirst", {{4, 6}, {3, 7}, {3, 8}, {3, 5}, {4, 5}}, true},
                      PrepareCase{"SpsFirst", {{4, 7}, {3, 6}, {4, 8}, {3, 5}}, true},
                      PrepareCase{"ThreeByteSps", {{3, 7}, {3, 8}, {3, 5}}, true},
                      PrepareCase{"ParameterSetsOnly", {{4, 9}, {4, 7}, {4, 8}}, true},
                      PrepareCase{"ThreeByteSlices", {{3, 1}, {3, 1}}, false},
                      PrepareCase{"DelimiterAndSlice", {{4, 9}, {3, 1}}, false},
                      // An SPS behind a slice does not open the gate.
                      PrepareCase{"SliceBeforeSps", {{4, 5}, {4, 7}}, false}),
    [](const ::testing::TestParamInfo<PrepareCase> &info) { return info.param.name; });

TEST(PrepareAccessUnit, BytesBeforeTheFirstStartCodeAreDropped) {
    Bytes au = {0x12, 0x34, 0, 0, 1, 0x41, 0x9A, 0x01};
    std::vector<uint8_t> scratch;
    const PreparedAccessUnit p = PrepareAccessUnit(au.data(), au.size(), &scratch);
    EXPECT_EQ(Bytes(p.data, p.data + p.size), (Bytes{0, 0, 0, 1, 0x41, 0x9A, 0x01}));
}

TEST(PrepareAccessUnit, DataWithoutNalUnitGivesNothing) {
    Bytes au = {0xDE, 0xAD, 0xBE, 0xEF, 0, 0};
    std::vector<uint8_t> scratch;
    EXPECT_EQ(PrepareAccessUnit(au.data(), au.size(), &scratch).size, 0u);
    EXPECT_EQ(PrepareAccessUnit(au.data(), 0, &scratch).size, 0u);
}

} // namespace
