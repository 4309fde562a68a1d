/*
 * Checks how a decoder object is created, shared and deleted, and how GetInfo reads a picture size
 * out of H.264 data without opening the object's gate. The helpers cut a fixture's first access
 * unit into NAL units, and the tests put the pieces together again in good and bad orders.
 * FieldsOf gives a snapshot of an object's private fields and SetFields writes one back, so a test
 * can inspect or replace the state behind the public calls. GetInfo answers 1 with a size, 0 for
 * data without an SPS it can read, and -1 for bad arguments or a closed context.
 */
#include "vantordec.h"
#include "pipeline/decode_context.h"
#include "pipeline/decoder_feed.h"
#include "tests/decoder/sps_writer.h"
#include "tests/decoder_fields.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <memory>

namespace {

using vtest::Bytes;

// The first access unit of the 704x480 fixture: SPS, PPS, SEI, IDR.
Bytes KeyframeAccessUnit() {
    auto units = vtest::ReadAccessUnits(vtest::FixturePath("fieldstacked_704x480.264"));
    return units.empty() ? Bytes() : units.front();
}

// The first argument is taken by value, so appending to it leaves the caller's bytes as they were.
Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Just the first NAL unit of that access unit, start code included.
Bytes SpsOnly(const Bytes &au) {
    // The search starts at 4 to step over the unit's own start code, and i + 3 stays below the
    // size so that au[i + 3] can be read. A four-byte code matches at its first zero, so in 00 00
    // 00 01 67 .. 00 00 00 01 68 the cut falls before all three zeros and the rest still opens
    // with a full start code.
    for (size_t i = 4; i + 3 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && (au[i + 2] == 1 || (au[i + 2] == 0 && au[i + 3] == 1)))
            return Bytes(au.begin(), au.begin() + i);
    return au;
}

TEST(DecoderObject, CreateAndDeleteHandleTheirPointer) {
    void *dec = nullptr;
    ASSERT_EQ(CVantorDec::Create(&dec), 1);
    ASSERT_NE(dec, nullptr);
    const DecoderFields f = FieldsOf(*static_cast<CVantorDec *>(dec));
    EXPECT_EQ(f.m_pFilter, nullptr);
    EXPECT_EQ(f.m_bSpsSeen, 0);
    ASSERT_NE(f.m_pContext, nullptr);
    // The context is open for H.264 and BGR24 straight after Create, before any data arrives.
    EXPECT_EQ(f.m_pContext->isOpen, 1);
    EXPECT_EQ(f.m_pContext->codecKind, CodecKindH264);
    EXPECT_EQ(f.m_pContext->outputFormat, OutputFormatBgr24);

    void *const kept = dec;
    EXPECT_EQ(CVantorDec::Create(&dec), 0) << "an occupied slot is left alone";
    EXPECT_EQ(dec, kept);

    EXPECT_EQ(CVantorDec::Delete(&dec), 1);
    EXPECT_EQ(dec, nullptr);
    // Delete has cleared the slot, so a second call finds nothing to free and answers 0.
    EXPECT_EQ(CVantorDec::Delete(&dec), 0);
}

TEST(DecoderObject, ManyCreateDeleteCyclesWithDecodingLeaveNothingBehind) {
    // Run under the sanitizer build, whose leak checker fails the test on a leak.
    const Bytes au = KeyframeAccessUnit();
    ASSERT_FALSE(au.empty());
    // Sized for the 64x48 picture asked for, at four bytes a pixel (12288 bytes), not for the
    // 704x480 stream.
    std::vector<uint8_t> out(64 * 48 * 4);
    for (int i = 0; i < 50; ++i) {
        void *dec = nullptr;
        ASSERT_EQ(CVantorDec::Create(&dec), 1);
        auto *d = static_cast<CVantorDec *>(dec);
        unsigned short w = 64, h = 48;
        Bytes data = au;
        // Odd rounds decode and even ones do not, so 25 objects are deleted after use and 25
        // untouched.
        if (i % 2) {
            EXPECT_EQ(d->AVC_Decoder(COLOR_SPACE_RGBA, data.data(), data.size(), out.data(), &w, &h, 0), 1);
        }
        ASSERT_EQ(CVantorDec::Delete(&dec), 1);
    }
}

TEST(DecoderObject, AssignmentSharesTheStateWithoutCopyingIt) {
    CVantorDec a;
    CVantorDec b;
    // A new object has the flag at 0. Setting it to 1 by hand shows that the copies take over a's
    // value instead of starting afresh.
    DecoderFields fa = FieldsOf(a);
    fa.m_bSpsSeen = 1;
    SetFields(a, fa);

    b = a;
    const DecoderFields after = FieldsOf(b);
    EXPECT_EQ(after.m_pContext, fa.m_pContext);
    EXPECT_EQ(after.m_bSpsSeen, 1);
    EXPECT_EQ(after.m_pFilter, fa.m_pFilter);
    const CVantorDec c(a);
    EXPECT_EQ(FieldsOf(c).m_pContext, fa.m_pContext);
    EXPECT_EQ(FieldsOf(c).m_bSpsSeen, 1);
}

TEST(DecoderObject, NullArgumentsOfCreateAndDelete) {
    EXPECT_EQ(CVantorDec::Create(nullptr), -1);
    EXPECT_EQ(CVantorDec::Delete(nullptr), 0);
}

class GetInfoTest : public ::testing::Test {
protected:
    CVantorDec dec;
    // 0xBEEF is 48879, a size no stream here has, so a write to an output shows up.
    unsigned short w = 0xBEEF, h = 0xBEEF;
    unsigned long reserved = 0xBEEF;

    bool OutputsUntouched() const { return w == 0xBEEF && h == 0xBEEF && reserved == 0xBEEF; }
};

TEST_F(GetInfoTest, KeyframeGivesTheStreamSize) {
    Bytes au = KeyframeAccessUnit();
    ASSERT_FALSE(au.empty());
    EXPECT_EQ(dec.GetInfo(au.data(), au.size(), &w, &h, &reserved), 1);
    EXPECT_EQ(w, 704);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(FieldsOf(dec).m_bSpsSeen, 0) << "GetInfo never opens the gate";
    // Null outputs are allowed.
    EXPECT_EQ(dec.GetInfo(au.data(), au.size(), nullptr, nullptr, nullptr), 1);
}

TEST_F(GetInfoTest, SpsAloneOrWithItsPpsGivesItsSize) {
    const Bytes au = KeyframeAccessUnit();
    const Bytes sps = SpsOnly(au);
    ASSERT_GE(sps.size(), 5u);
    // The low five bits of the byte after the start code are the NAL unit type: 0x67 & 0x1F is 7,
    // an SPS, and 8 is a PPS.
    ASSERT_EQ(sps[4] & 0x1F, 7);
    // What follows the SPS opens with the next start code, so the same helper now cuts out the
    // PPS. Despite its name, spsPps holds the PPS alone.
    const Bytes spsPps = SpsOnly(Bytes(au.begin() + long(sps.size()), au.end()));
    ASSERT_EQ(spsPps[4] & 0x1F, 8);
    for (Bytes data : {sps, Concat(sps, spsPps)}) {
        w = h = 0xBEEF;
        // Reset for each input, or the second could pass on the values left by the first.
        reserved = 0xBEEF;
        EXPECT_EQ(dec.GetInfo(data.data(), data.size(), &w, &h, &reserved), 1);
        EXPECT_EQ(w, 704);
        EXPECT_EQ(h, 480);
        EXPECT_EQ(reserved, 0u);
    }
    // The decoder has learnt the parameter sets: the slices decode on their own.
    const Bytes slices(au.begin() + long(sps.size() + spsPps.size()), au.end());
    DecodeContext *ctx = FieldsOf(dec).m_pContext;
    // Sent straight to the context, because GetInfo leaves the object's own gate closed.
    ASSERT_GE(SendAccessUnit(ctx, slices.data(), slices.size()), 0);
    ASSERT_EQ(avcodec_send_packet(ctx->codecContext, nullptr), 0);  // the picture is held back: drain
    EXPECT_EQ(avcodec_receive_frame(ctx->codecContext, ctx->decodedFrame), 0);
    av_frame_unref(ctx->decodedFrame);
}

TEST_F(GetInfoTest, ReportsTheSizeOfThisSpsNotTheDecodersLast) {
    const auto units = vtest::ReadAccessUnits(vtest::FixturePath("reschange_352x288_176x144.264"));
    ASSERT_EQ(units.size(), 20u);
    // Unit 10 is where the 176x144 part begins, with an SPS of its own.
    Bytes small = units[10];
    ASSERT_EQ(dec.GetInfo(small.data(), small.size(), &w, &h, &reserved), 1);
    ASSERT_EQ(w, 176);
    spstest::SpsFields hd;
    hd.profile = 77;
    hd.level = 31;
    // Counted in macroblocks of 16 pixels: 80 * 16 = 1280 and 45 * 16 = 720.
    hd.widthInMbs = 80;
    hd.heightInMapUnits = 45;
    Bytes sps = spstest::MakeSps(hd);
    EXPECT_EQ(dec.GetInfo(sps.data(), sps.size(), &w, &h, &reserved), 1);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);

    // The same after pictures of the other size came out of AVC_Decoder.
    std::vector<uint8_t> out(176 * 144 * 3);
    for (size_t i = 10; i < 13; ++i) {
        Bytes u = units[i];
        unsigned short rw = 176, rh = 144;
        ASSERT_EQ(dec.AVC_Decoder(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &rw, &rh, 0), 1);
    }
    w = h = 0;
    EXPECT_EQ(dec.GetInfo(sps.data(), sps.size(), &w, &h, &reserved), 1);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    // A cropping window is applied.
    Bytes odd = vtest::ReadAccessUnits(vtest::FixturePath("odd_150x100.264")).at(0);
    // Neither 150 nor 100 is a multiple of 16, so the stream codes a larger picture and crops it.
    EXPECT_EQ(dec.GetInfo(odd.data(), odd.size(), &w, &h, &reserved), 1);
    EXPECT_EQ(w, 150);
    EXPECT_EQ(h, 100);
}

TEST_F(GetInfoTest, FindsTheSpsBehindUnitsWithoutPictureData) {
    const Bytes au = KeyframeAccessUnit();
    ASSERT_FALSE(au.empty());
    const Bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
    const Bytes sei = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80};
    // Dropping one zero leaves a three-byte start code, which is accepted here because another
    // unit comes first. The same bytes at the very start of the data are refused in the next test.
    const Bytes narrowed(au.begin() + 1, au.end());  // 00 00 01 67 ...
    for (Bytes data : {Concat(aud, au), Concat(Concat(aud, sei), au), Concat(aud, narrowed),
                       Concat({0, 0, 0, 1, 0x1E, 0x42}, au)}) {
        w = h = 0;
        EXPECT_EQ(dec.GetInfo(data.data(), data.size(), &w, &h, &reserved), 1);
        EXPECT_EQ(w, 704);
        EXPECT_EQ(h, 480);
    }
}

TEST_F(GetInfoTest, RefusesDataWithoutAnSpsItCanRead) {
    const Bytes au = KeyframeAccessUnit();
    ASSERT_FALSE(au.empty());
    const Bytes sps = SpsOnly(au);
    const Bytes rest(au.begin() + long(sps.size()), au.end());
    // An IDR slice cut short, behind a hostile SPS: a 16240x16240 picture.
    spstest::SpsFields huge;
    // 1015 * 16 = 16240 pixels each way.
    huge.widthInMbs = huge.heightInMapUnits = 1015;
    const Bytes hostile = Concat(spstest::MakeSps(huge), {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF});
    // The SPS cut to 8 bytes keeps the start code, the NAL header and the three bytes of profile,
    // constraints and level, but nothing that gives a size. An sps id of 32 is one past the
    // highest that H.264 allows.
    const struct {
        const char *what;
        Bytes data;
    } cases[] = {
        {"a bare SPS header", {0, 0, 0, 1, 0x67}},
        {"an SPS cut after its level", Bytes(sps.begin(), sps.begin() + 8)},
        {"an SPS cut after its level, then the PPS and slices", Concat(Bytes(sps.begin(), sps.begin() + 8), rest)},
        {"an SPS with sps id 32", spstest::MakeSps([] { spstest::SpsFields f; f.id = 32; return f; }())},
        {"a 16240x16240 SPS", hostile},
        {"a slice before the SPS", Concat({0, 0, 0, 1, 0x41, 0x9A, 0x02}, au)},
        {"no four-byte start code", Bytes(au.begin() + 1, au.end())},
        {"a PPS and slices only", rest},
    };
    for (const auto &c : cases) {
        Bytes data = c.data;
        EXPECT_EQ(dec.GetInfo(data.data(), data.size(), &w, &h, &reserved), 0) << c.what;
    }
    // No case resets the outputs, so this one check covers them all.
    EXPECT_TRUE(OutputsUntouched());
    // The object answers sound data as before.
    Bytes good = au;
    EXPECT_EQ(dec.GetInfo(good.data(), good.size(), &w, &h, &reserved), 1);
    EXPECT_EQ(w, 704);
}

TEST_F(GetInfoTest, ShortDataIsNotReadPastItsEnd) {
    // Each buffer is an allocation of exactly its length, so the sanitizer
    // build catches a read past it.
    const uint8_t sps[] = {0, 0, 0, 1, 0x67};
    // Even the longest, n = 4, is a start code with no NAL header behind it.
    for (unsigned long n = 1; n <= 4; ++n) {
        std::unique_ptr<uint8_t[]> data(new uint8_t[n]);
        std::copy(sps, sps + n, data.get());
        EXPECT_EQ(dec.GetInfo(data.get(), n, &w, &h, &reserved), 0) << n;
    }
    EXPECT_TRUE(OutputsUntouched());
}

TEST_F(GetInfoTest, BadArgumentsAndUnusableContexts) {
    Bytes au = KeyframeAccessUnit();
    EXPECT_EQ(dec.GetInfo(nullptr, au.size(), &w, &h, &reserved), -1);
    EXPECT_EQ(dec.GetInfo(au.data(), 0, &w, &h, &reserved), -1);

    // This snapshot keeps the pointer to the object's first context, which is put back at the end.
    DecoderFields f = FieldsOf(dec);
    ASSERT_EQ(CloseDecodeContext(f.m_pContext), 1);
    EXPECT_EQ(dec.GetInfo(au.data(), au.size(), &w, &h, &reserved), -1) << "closed context";

    // An object left without a decoder gets one at its next call.
    DecoderFields missing = f;
    missing.m_pContext = nullptr;
    SetFields(dec, missing);
    // Null outputs keep this successful call from overwriting the marker values checked at the
    // end.
    EXPECT_EQ(dec.GetInfo(au.data(), au.size(), nullptr, nullptr, nullptr), 1) << "no context";
    DecodeContext *made = FieldsOf(dec).m_pContext;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->isOpen, 1);
    // Putting f back drops the object's pointer to this context, so the test releases it here. It
    // is closed first, since closing needs the structure that free gives up.
    EXPECT_EQ(CloseDecodeContext(made), 1);
    std::free(made);
    SetFields(dec, f);
    EXPECT_TRUE(OutputsUntouched());
}

} // namespace
