// What one access unit may ask of the decoder: SPSs it could not hold or
// convert, and floods of NAL units or parameter sets, refused before FFmpeg
// sees them, whichever member hands them over.
#include "codecs/h264/h264_sps.h"
#include "codecs/h264/h264_unit_bounds.h"
#include "vantordec.h"
#include "tests/pipeline/hostile_units.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using hostile::Append;
using hostile::Bytes;
using hostile::SpsFields;

SequenceParameterSet Read(const SpsFields &f) {
    const Bytes nal = spstest::MakeSps(f);
    SequenceParameterSet sps;
    ReadSequenceParameterSet(nal.data() + 4, nal.size() - 4, &sps);
    return sps;
}

SpsFields At(uint64_t widthInMbs, uint64_t heightInMbs, int level, uint64_t refs) {
    SpsFields f;
    f.level = level;
    f.widthInMbs = widthInMbs;
    f.heightInMapUnits = heightInMbs;
    f.maxRefFrames = refs;
    return f;
}

TEST(MaxDpbFrames, FromTheSignalledLevelOrTheLevelTheFrameSizeNeeds) {
    struct Case {
        const char *name;
        SpsFields sps;
        int frames;
    } cases[] = {
        {"1920x1088 at level 4.0: 32768 / 8160", At(120, 68, 40, 4), 4},
        {"1920x1088 at level 5.1: 184320 / 8160, at most 16", At(120, 68, 51, 4), 16},
        {"1920x1088 signalling level 3.1: as level 4.0", At(120, 68, 31, 4), 4},
        {"320x240 signalling level 1.0: as level 2.0", At(20, 15, 10, 4), 7},
        {"8192x4352 at level 6.2: 696320 / 139264", At(512, 272, 62, 4), 5},
        {"8192x4352 signalling an unknown level", At(512, 272, 99, 4), 5},
    };
    for (const Case &c : cases) EXPECT_EQ(MaxDpbFrames(Read(c.sps)), c.frames) << c.name;
}

SpsFields WithVui(SpsFields f, uint64_t reorder, uint64_t buffering) {
    f.vui = f.restriction = true;
    f.reorder = reorder;
    f.buffering = buffering;
    return f;
}

SpsFields Format(SpsFields f, int profile, uint64_t chroma, uint64_t lumaMinus8, uint64_t chromaMinus8) {
    f.profile = profile;
    f.chromaFormat = chroma;
    f.bitDepthLumaMinus8 = lumaMinus8;
    f.bitDepthChromaMinus8 = chromaMinus8;
    return f;
}

TEST(SpsWithinBounds, BuffersPastTheLevelFormatsNotDecodedAndPicturesPastTheMemory) {
    struct Case {
        const char *name;
        SpsFields sps;
        int threads;  // frame threads when > 1
        bool within;
    } cases[] = {
        {"1920x1088, 4 references at level 4.0", At(120, 68, 40, 4), 1, true},
        {"1920x1088, 5 references at level 4.0", At(120, 68, 40, 5), 1, false},
        {"1920x1088, 16 references at level 5.1", At(120, 68, 51, 16), 16, true},
        {"reordering past the level", WithVui(At(120, 68, 40, 2), 5, 4), 1, false},
        {"buffering past the level", WithVui(At(120, 68, 40, 2), 2, 5), 1, false},
        {"buffering at the level", WithVui(At(120, 68, 40, 2), 4, 4), 1, true},
        {"4:2:2 10-bit", Format(At(20, 15, 40, 4), 122, 2, 2, 2), 1, true},
        {"4:4:4 14-bit", Format(At(20, 15, 40, 4), 244, 3, 6, 6), 1, true},
        {"monochrome", Format(At(20, 15, 40, 4), 100, 0, 0, 0), 1, true},
        {"11-bit, which the decoder does not make", Format(At(20, 15, 40, 4), 244, 1, 3, 3), 1, false},
        {"13-bit", Format(At(20, 15, 40, 4), 244, 1, 5, 5), 1, false},
        {"luma and chroma of different depths", Format(At(20, 15, 40, 4), 244, 1, 2, 0), 1, false},
        {"separate colour planes",
         [] { SpsFields f = Format(At(20, 15, 40, 4), 244, 3, 0, 0); f.separateColourPlane = true; return f; }(), 1,
         false},
        {"3840x2160 4:2:0, 5 references", At(240, 135, 51, 5), 1, true},
        {"3840x2160 4:2:0, 5 references, 16 frame threads", At(240, 135, 51, 5), 16, true},
        {"3840x2160 4:2:2 10-bit, 5 references, 2 reordered", WithVui(Format(At(240, 135, 51, 5), 122, 2, 2, 2), 2, 5),
         1, true},
        {"3840x2160 4:2:2 10-bit, 5 references, 5 reordered", WithVui(Format(At(240, 135, 51, 5), 122, 2, 2, 2), 5, 5),
         1, false},
        {"3840x2160 4:2:2 10-bit, 5 references, 2 reordered, 16 frame threads",
         WithVui(Format(At(240, 135, 51, 5), 122, 2, 2, 2), 2, 5), 16, false},
        {"8192x4352 4:2:0, 1 reference, no reordering", WithVui(At(512, 272, 62, 1), 0, 1), 1, true},
        {"8192x4352 4:2:0, the level's 5 references", At(512, 272, 62, 5), 1, false},
        {"8192x4352 4:4:4 14-bit, 16 references", Format(At(512, 272, 62, 16), 244, 3, 6, 6), 1, false},
        {"8192x4352 4:4:4 14-bit, 1 reference", WithVui(Format(At(512, 272, 62, 1), 244, 3, 6, 6), 0, 1), 1,
         false},
    };
    for (const Case &c : cases) {
        const SequenceParameterSet sps = Read(c.sps);
        ASSERT_TRUE(sps.valid) << c.name;
        EXPECT_EQ(SpsWithinBounds(sps, c.threads, c.threads > 1), c.within) << c.name;
    }
}

// A host's calls with a small output picture.
struct Calls {
    CVantorDec dec;
    std::vector<unsigned char> out = std::vector<unsigned char>(64 * 48 * 3);
    unsigned short width = 0, height = 0;  // the last size a picture came out with

    int Decode(const Bytes &unit) {
        unsigned short w = 64, h = 48;
        const int r = dec.AVC_Decoder(COLOR_SPACE_BGR24, const_cast<unsigned char *>(unit.data()), unit.size(),
                                      out.data(), &w, &h, 0);
        if (r == 1 && dec.PictureWritten() == 1) width = w, height = h;
        return r;
    }
    void FlushAll() {
        for (int i = 0; i < 40; ++i) {
            unsigned short w = 64, h = 48;
            if (dec.AVC_Flush(COLOR_SPACE_BGR24, out.data(), &w, &h, 0) != 1) break;
            width = w, height = h;
        }
    }
    int Info(const Bytes &unit, unsigned short *w, unsigned short *h) {
        return dec.GetInfo(const_cast<unsigned char *>(unit.data()), unit.size(), w, h, nullptr);
    }
};

// SPSs the decoder may not be given, for GetInfo, the decode call and as
// the second SPS of a unit.
struct Refused {
    const char *name;
    SpsFields sps;
};

std::vector<Refused> RefusedSpss() {
    return {
        {"32768x1088", At(2048, 68, 62, 1)},
        {"8192x4352 4:4:4 14-bit, 16 references and 16 reordered",
         WithVui(Format(At(512, 272, 62, 16), 244, 3, 6, 6), 16, 16)},
        {"8192x4352, the level's 5 references", At(512, 272, 62, 5)},
        {"1920x1088, 16 references at level 4.0", At(120, 68, 40, 16)},
        {"11-bit", Format(At(20, 15, 40, 4), 244, 1, 3, 3)},
        {"profile 144, 65536x544", [] { SpsFields f = At(4096, 34, 62, 1); f.profile = 144; return f; }()},
        {"8208x4336, whose lines FFmpeg rounds up to 8256 samples", WithVui(At(513, 271, 62, 1), 0, 1)},
    };
}

TEST(UnitBounds, AnSpsPastTheBoundsReachesTheDecoderByNoMember) {
    for (Refused c : RefusedSpss()) {
        SCOPED_TRACE(c.name);
        Calls calls;
        unsigned short w = 1, h = 1;
        EXPECT_EQ(calls.Info(spstest::MakeSps(c.sps), &w, &h), 0);
        EXPECT_EQ(calls.Decode(hostile::PictureUnit(c.sps, 0)), -1);

        // The second SPS of a unit (another id), which a PPS then names.
        SpsFields second = c.sps;
        second.id = 1;
        Bytes unit = spstest::MakeSps(SpsFields{});
        Append(&unit, spstest::MakeSps(second));
        Append(&unit, hostile::MakePps(0, 1));
        Calls info;
        w = h = 1;
        EXPECT_EQ(info.Info(unit, &w, &h), 0) << "GetInfo hands every SPS over";
        Bytes picture = spstest::MakeSps(SpsFields{});
        Append(&picture, hostile::MakeSlice(0));
        for (int i = 0; i < 3; ++i) info.Decode(picture);
        info.FlushAll();
        EXPECT_LE(info.width, 320) << "a picture of the SPS GetInfo refused";

        Calls decode;
        Append(&unit, hostile::MakeSlice(0));
        EXPECT_EQ(decode.Decode(unit), -1);
    }
}

// Whichever way a profile's SPS is written, with or without the chroma
// fields, GetInfo reports the size of the pictures the decoder makes from it.
TEST(UnitBounds, GetInfoReadsEveryProfileAsTheDecoderDoes) {
    for (int profile : {66, 77, 88, 100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144}) {
        for (int chromaFields : {0, 1}) {
            SCOPED_TRACE("profile " + std::to_string(profile) + (chromaFields ? " with" : " without") +
                         " chroma fields");
            SpsFields f;
            f.profile = profile;
            f.chromaFields = chromaFields;
            const Bytes unit = hostile::PictureUnit(f, 0);
            Calls calls;
            unsigned short w = 0, h = 0;
            const int info = calls.Info(unit, &w, &h);
            const int decoded = calls.Decode(unit);
            calls.FlushAll();
            if (info != 1) {
                EXPECT_EQ(decoded, -1) << "refused by GetInfo, so by the decode call";
                continue;
            }
            if (calls.width) {
                EXPECT_EQ(calls.width, w);
                EXPECT_EQ(calls.height, h);
            }
        }
    }
}

// A unit of n NAL units: SPS, PPS, n - 3 one-byte filler units and a slice.
Bytes UnitOfNalUnits(size_t n) { return hostile::FloodOf(SpsFields{}, {0, 0, 1, 0x0C}, n - 3); }

Bytes UnitOfPps(size_t n) {
    Bytes u = spstest::MakeSps(SpsFields{});
    for (size_t i = 0; i < n; ++i) Append(&u, hostile::MakePps(i % 256));
    Append(&u, hostile::MakeSlice(0));
    return u;
}

Bytes UnitOfSps(size_t n) {
    Bytes u;
    for (size_t i = 0; i < n; ++i) {
        SpsFields f;
        f.id = i % 32;
        Append(&u, spstest::MakeSps(f));
    }
    Append(&u, hostile::MakePps());
    Append(&u, hostile::MakeSlice(0));
    return u;
}

TEST(UnitBounds, NalUnitsAndParameterSetsPerUnitUpToTheLimits) {
    struct Case {
        const char *name;
        Bytes unit;
        int result;
    } cases[] = {
        {"NAL units at the limit", UnitOfNalUnits(kMaxNalUnitsPerUnit), 1},
        {"one NAL unit more", UnitOfNalUnits(kMaxNalUnitsPerUnit + 1), -1},
        {"PPSs at the limit", UnitOfPps(kMaxPpsPerUnit), 1},
        {"one PPS more", UnitOfPps(kMaxPpsPerUnit + 1), -1},
        {"SPSs at the limit", UnitOfSps(kMaxSpsPerUnit), 1},
        {"one SPS more", UnitOfSps(kMaxSpsPerUnit + 1), -1},
    };
    for (const Case &c : cases) {
        Calls calls;
        EXPECT_EQ(calls.Decode(c.unit), c.result) << c.name;
        // GetInfo hands over what stands before the slice: the same count of
        // NAL units with a filler unit in the slice's place.
        Bytes head(c.unit.begin(), c.unit.end() - hostile::MakeSlice(0).size());
        Append(&head, {0, 0, 1, 0x0C});
        Calls info;
        unsigned short w = 1, h = 1;
        EXPECT_EQ(info.Info(head, &w, &h), c.result == 1 ? 1 : 0) << c.name;
    }
}

TEST(UnitBounds, UnitsHeldForTheNextSliceCountWithIt) {
    // Units without a slice wait for the next one and reach the decoder in
    // one packet with it.
    Bytes head = spstest::MakeSps(SpsFields{});
    Append(&head, hostile::MakePps());
    const size_t fillers = kMaxNalUnitsPerUnit / 2;
    for (size_t i = 0; i < fillers; ++i) Append(&head, {0, 0, 1, 0x0C});
    Calls calls;
    EXPECT_EQ(calls.Decode(head), 1);
    EXPECT_EQ(calls.Decode(head), -1) << "with the held ones, past the limit";
    Bytes slice = {0, 0, 0, 1, 0x09, 0xF0};  // an access unit delimiter, then the slice
    Append(&slice, hostile::MakeSlice(0));
    EXPECT_EQ(calls.Decode(slice), 1) << "the first head and the slice";
    EXPECT_EQ(calls.Decode(head), 1) << "nothing held any more";

    // Held units up to the limit: the next unit is refused and takes them
    // with it, and the one after decodes, instead of every later unit
    // finding the same held units in front of it.
    Bytes rest = {0, 0, 0, 1, 0x09, 0xF0};  // an access unit delimiter, then filler
    for (size_t i = fillers + 3; i < kMaxNalUnitsPerUnit; ++i) Append(&rest, {0, 0, 1, 0x0C});
    EXPECT_EQ(calls.Decode(rest), 1);
    EXPECT_EQ(calls.Decode(hostile::PictureUnit(SpsFields{}, 0)), -1);
    EXPECT_EQ(calls.Decode(hostile::PictureUnit(SpsFields{}, 0)), 1);
}

#ifdef __linux__
long ResidentMb() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4096 / (1 << 20);
}

// The units that made the decoder take gigabytes, with one and with 16
// frame threads: each is refused and leaves little held.
TEST(UnitBounds, SmallUnitsThatAskForGigabytesAreRefused) {
    const std::vector<Bytes> units = {
        hostile::Flood(SpsFields{}, {0, 0, 1, 0x0C}, 1 << 20),
        hostile::Flood(SpsFields{}, hostile::MakePps(), 1 << 20),
        hostile::ManySlices(hostile::Huge(1, 0, 1, 0), 76000),
        hostile::PictureUnit(hostile::Huge(3, 6, 16, 16), 0),
    };
    for (int threads : {1, 16}) {
        ASSERT_EQ(CVantorDec::SetDecoderThreads(threads, threads > 1 ? 1 : 0), 1);
        const long before = ResidentMb();
        {
            Calls calls;
            EXPECT_EQ(calls.Decode(hostile::PictureUnit(SpsFields{}, 0)), 1);
            for (size_t i = 0; i < units.size(); ++i)
                for (int call = 0; call < 4; ++call)
                    EXPECT_EQ(calls.Decode(units[i]), -1) << "unit " << i << ", " << threads << " threads";
            EXPECT_LT(ResidentMb() - before, 400) << threads << " threads";
        }
    }
    CVantorDec::SetDecoderThreads(1, 0);
}
#endif

} // namespace
