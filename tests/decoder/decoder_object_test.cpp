#include "decoder/vantordec.h"
#include "pipeline/decode_context.h"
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

// Just the SPS of that access unit, start code included.
Bytes SpsOnly(const Bytes &au) {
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
    EXPECT_EQ(f.m_pContext->isOpen, 1);
    EXPECT_EQ(f.m_pContext->codecKind, CodecKindH264);
    EXPECT_EQ(f.m_pContext->outputFormat, OutputFormatBgr24);

    void *const kept = dec;
    EXPECT_EQ(CVantorDec::Create(&dec), 0) << "an occupied slot is left alone";
    EXPECT_EQ(dec, kept);

    EXPECT_EQ(CVantorDec::Delete(&dec), 1);
    EXPECT_EQ(dec, nullptr);
    EXPECT_EQ(CVantorDec::Delete(&dec), 0);
}

TEST(DecoderObject, ManyCreateDeleteCyclesWithDecodingLeaveNothingBehind) {
    // Run under the sanitizer build, whose leak checker fails the test on a leak.
    const Bytes au = KeyframeAccessUnit();
    ASSERT_FALSE(au.empty());
    std::vector<uint8_t> out(64 * 48 * 4);
    for (int i = 0; i < 50; ++i) {
        void *dec = nullptr;
        ASSERT_EQ(CVantorDec::Create(&dec), 1);
        auto *d = static_cast<CVantorDec *>(dec);
        unsigned short w = 64, h = 48;
        Bytes data = au;
        if (i % 2) {
            EXPECT_EQ(d->AVC_Decoder(COLOR_SPACE_RGBA, data.data(), data.size(), out.data(), &w, &h, 0), 1);
        }
        ASSERT_EQ(CVantorDec::Delete(&dec), 1);
    }
}

TEST(DecoderObject, AssignmentSharesTheStateWithoutCopyingIt) {
    CVantorDec a;
    CVantorDec b;
    const DecoderFields fb = FieldsOf(b);
    DecoderFields fa = FieldsOf(a);
    fa.m_bSpsSeen = 1;
    SetFields(a, fa);

    b = a;
    const DecoderFields after = FieldsOf(b);
    EXPECT_EQ(after.m_pContext, fa.m_pContext);
    EXPECT_EQ(after.m_bSpsSeen, 1);
    EXPECT_EQ(after.m_pFilter, fa.m_pFilter);
    // Only one of them may be destroyed: give b back its own context.
    SetFields(b, fb);
}

class GetInfoTest : public ::testing::Test {
protected:
    CVantorDec dec;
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
    EXPECT_EQ(FieldsOf(dec).m_pContext->decodedWidth, 704);
    // Null outputs are allowed.
    EXPECT_EQ(dec.GetInfo(au.data(), au.size(), nullptr, nullptr, nullptr), 1);
}

TEST_F(GetInfoTest, SpsAloneTeachesNoWidthYet) {
    Bytes sps = SpsOnly(KeyframeAccessUnit());
    ASSERT_GE(sps.size(), 5u);
    ASSERT_EQ(sps[4] & 0x1F, 7);
    EXPECT_EQ(dec.GetInfo(sps.data(), sps.size(), &w, &h, &reserved), 1);
    EXPECT_TRUE(OutputsUntouched());
}

TEST_F(GetInfoTest, RefusesDataThatDoesNotStartWithAnSps) {
    Bytes au = KeyframeAccessUnit();
    ASSERT_FALSE(au.empty());
    Bytes audFirst = {0, 0, 0, 1, 0x09, 0xF0};
    audFirst.insert(audFirst.end(), au.begin(), au.end());
    EXPECT_EQ(dec.GetInfo(audFirst.data(), audFirst.size(), &w, &h, &reserved), 0);

    Bytes threeByte(au.begin() + 1, au.end()); // 00 00 01 67 ...
    EXPECT_EQ(dec.GetInfo(threeByte.data(), threeByte.size(), &w, &h, &reserved), 0);
    EXPECT_TRUE(OutputsUntouched());
}

TEST_F(GetInfoTest, ShortDataIsNotReadPastItsEnd) {
    // Each buffer is an allocation of exactly its length, so the sanitizer
    // build catches a read past it.
    const uint8_t sps[] = {0, 0, 0, 1, 0x67};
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

    DecoderFields f = FieldsOf(dec);
    ASSERT_EQ(CloseDecodeContext(f.m_pContext), 1);
    EXPECT_EQ(dec.GetInfo(au.data(), au.size(), &w, &h, &reserved), -1) << "closed context";

    // An object left without a decoder gets one at its next call.
    DecoderFields missing = f;
    missing.m_pContext = nullptr;
    SetFields(dec, missing);
    EXPECT_EQ(dec.GetInfo(au.data(), au.size(), nullptr, nullptr, nullptr), 1) << "no context";
    DecodeContext *made = FieldsOf(dec).m_pContext;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->isOpen, 1);
    EXPECT_EQ(CloseDecodeContext(made), 1);
    std::free(made);
    SetFields(dec, f);
    EXPECT_TRUE(OutputsUntouched());
}

} // namespace
