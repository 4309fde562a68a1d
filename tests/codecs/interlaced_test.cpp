// Interlaced streams through the decoding members: H.265 field pictures
// paired into frames (every field used once, a lone one line-doubled), the
// fields flag leaving woven rows as they are, and the filter on woven
// pictures rebuilding each picture from its own fields.
#include "tests/codecs/codec_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace codectest {
// Test names and messages show the fixture's file, not its bytes.
void PrintTo(const Fixture &f, std::ostream *os) { *os << f.file; }
}  // namespace codectest

namespace {

using codectest::CodecHost;
using codectest::Fixture;
using codectest::UnitsOf;
using vtest::Bytes;

const Fixture kFieldsTff{"hevc_fields_tff_176x144.265", AV_CODEC_ID_HEVC, 176, 144};
const Fixture kFieldsBff{"hevc_fields_bff_160x128.265", AV_CODEC_ID_HEVC, 160, 128};
const Fixture kMbaffBff{"interlaced_mbaff_bff_176x144.264", AV_CODEC_ID_H264, 176, 144};
const Fixture kMpeg4{"interlaced_mpeg4_176x144.m4v", AV_CODEC_ID_MPEG4, 176, 144};

struct FreeFrame {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FreeFrame>;

// The fields FFmpeg decodes from the units, on their own.
std::vector<Frame> DecodeFields(const std::vector<Bytes> &units) {
    std::vector<Frame> fields;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    AVCodecContext *dec = avcodec_alloc_context3(codec);
    AVPacket *pkt = av_packet_alloc();
    if (!dec || !pkt || avcodec_open2(dec, codec, nullptr) < 0) return {};
    auto receive = [&] {
        for (;;) {
            Frame f(av_frame_alloc());
            if (avcodec_receive_frame(dec, f.get()) != 0) break;
            fields.push_back(std::move(f));
        }
    };
    for (const Bytes &u : units) {
        if (av_new_packet(pkt, int(u.size())) < 0) break;
        std::copy(u.begin(), u.end(), pkt->data);
        avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        receive();
    }
    avcodec_send_packet(dec, nullptr);
    receive();
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    return fields;
}

// A 4:2:0 frame of the top field's rows on the even lines and the bottom
// field's on the odd ones, in every plane.
Frame Weave(const AVFrame &top, const AVFrame &bottom) {
    Frame f(av_frame_alloc());
    f->format = top.format;
    f->width = top.width;
    f->height = top.height * 2;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    for (int p = 0; p < 3; ++p) {
        const int rows = p ? top.height / 2 : top.height;
        const int bytes = p ? top.width / 2 : top.width;
        for (int r = 0; r < rows; ++r) {
            std::copy_n(top.data[p] + r * top.linesize[p], bytes, f->data[p] + 2 * r * f->linesize[p]);
            std::copy_n(bottom.data[p] + r * bottom.linesize[p], bytes,
                        f->data[p] + (2 * r + 1) * f->linesize[p]);
        }
    }
    return f;
}

bool IsTop(const AVFrame &f) { return f.interlaced_frame && f.top_field_first; }

class FieldPictures : public testing::TestWithParam<Fixture> {};

// Every two fields make one frame of twice their height, woven in the order
// each field's SEI gives, at frame rate; HEVC_GetInfo gives the frame size.
TEST_P(FieldPictures, AreWrittenAsFramesOfTwoWovenFields) {
    const Fixture &f = GetParam();
    const auto &units = UnitsOf(f);
    ASSERT_FALSE(units.empty()) << f.file;
    const auto fields = DecodeFields(units);
    ASSERT_EQ(fields.size(), 16u) << f.file;
    ASSERT_EQ(fields[0]->height * 2, f.height);
    // The fixture's first field is the one its name says.
    EXPECT_EQ(IsTop(*fields[0]), std::string(f.file).find("tff") != std::string::npos);

    CodecHost info(f.codec, COLOR_SPACE_BGR24, 0, 0, 0);
    Bytes first = units[0];
    unsigned short w = 0, h = 0;
    ASSERT_EQ(info.dec.HEVC_GetInfo(first.data(), first.size(), &w, &h, nullptr), 1);
    EXPECT_EQ(w, f.width);
    EXPECT_EQ(h, f.height);

    CodecHost host(f.codec, COLOR_SPACE_BGR24, f.width, f.height, DEC_FLAG_TOPDOWN);
    std::vector<Bytes> pictures;
    for (const Bytes &u : units) {
        const auto r = host.Call(u);
        ASSERT_EQ(r.result, 1);
        if (!r.wrote) continue;
        EXPECT_EQ(r.width, f.width);
        EXPECT_EQ(r.height, f.height);
        pictures.push_back(r.picture);
    }
    for (auto r = host.Flush(); r.result == 1; r = host.Flush())
        if (r.wrote) pictures.push_back(r.picture);
    ASSERT_EQ(pictures.size(), 8u) << f.file;
    for (size_t i = 0; i < 8; ++i) {
        const AVFrame &a = *fields[2 * i], &b = *fields[2 * i + 1];
        ASSERT_NE(IsTop(a), IsTop(b)) << "fields " << 2 * i;
        const Frame woven = IsTop(a) ? Weave(a, b) : Weave(b, a);
        ASSERT_TRUE(woven);
        const auto expect = vtest::ConvertFrame(*woven, AV_PIX_FMT_BGR24, f.width, f.height);
        EXPECT_TRUE(pictures[i] == expect.pixels) << f.file << " frame " << i;
    }
}

// A field whose partner never comes is written line-doubled, not dropped:
// the last unit in decoding order taken away leaves one field without its
// partner (where it lies in display order depends on the reordering), and
// every other field is still paired, each used once.
TEST_P(FieldPictures, ALoneFieldIsWrittenLineDoubled) {
    const Fixture &f = GetParam();
    auto units = UnitsOf(f);
    ASSERT_GT(units.size(), 2u);
    units.pop_back();
    const auto fields = DecodeFields(units);
    ASSERT_EQ(fields.size(), 15u);
    // In display order: two fields of opposite parity make a frame; a field
    // followed by one of its own parity (or by none) stands alone.
    std::vector<Frame> expected;
    for (size_t i = 0; i < fields.size();) {
        const AVFrame &a = *fields[i];
        if (i + 1 < fields.size() && IsTop(a) != IsTop(*fields[i + 1])) {
            const AVFrame &b = *fields[i + 1];
            expected.push_back(IsTop(a) ? Weave(a, b) : Weave(b, a));
            i += 2;
        } else {
            expected.push_back(Weave(a, a));
            i += 1;
        }
    }
    CodecHost host(f.codec, COLOR_SPACE_BGR24, f.width, f.height, DEC_FLAG_TOPDOWN);
    const auto pictures = host.DecodeAllAndFlush(units);
    ASSERT_EQ(pictures.size(), expected.size());
    ASSERT_EQ(expected.size(), 8u) << "seven pairs and one field alone";
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto expect = vtest::ConvertFrame(*expected[i], AV_PIX_FMT_BGR24, f.width, f.height);
        EXPECT_TRUE(pictures[i] == expect.pixels) << f.file << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Hevc, FieldPictures, testing::Values(kFieldsTff, kFieldsBff),
                         [](const testing::TestParamInfo<Fixture> &p) {
                             return std::string(p.param.file).find("tff") != std::string::npos ? "TopFirst"
                                                                                  : "BottomFirst";
                         });

// The fields flag interleaves the halves of a field-stacked picture; a
// picture coded interlaced already holds its fields line by line and is
// written as it is, in every row order.
TEST(WovenPictures, TheFieldsFlagLeavesTheirRowsAsTheyAre) {
    for (const Fixture &f : {kMbaffBff, kMpeg4, kFieldsTff}) {
        for (unsigned char order : {DEC_FLAG_TOPDOWN, 0, DEC_FLAG_MIRROR}) {
            CodecHost plain(f.codec, COLOR_SPACE_BGR24, f.width, f.height, order);
            CodecHost fields(f.codec, COLOR_SPACE_BGR24, f.width, f.height, order | DEC_FLAG_FIELDS);
            const auto a = plain.DecodeAllAndFlush(UnitsOf(f));
            ASSERT_EQ(a.size(), 8u) << f.file;
            EXPECT_TRUE(fields.DecodeAllAndFlush(UnitsOf(f)) == a) << f.file << " flags " << int(order);
        }
    }
}

// Mean absolute difference of two pictures' bytes, over rows [from, to).
double MeanDifference(const Bytes &a, const Bytes &b, int width, int from, int to) {
    double sum = 0;
    for (size_t i = size_t(from) * width * 3; i < size_t(to) * width * 3; ++i) sum += std::abs(a[i] - b[i]);
    return sum / (double(to - from) * width * 3);
}

// With the filter, each woven picture is rebuilt from its own two fields:
// both halves of every picture stay close to the picture as decoded (the
// filter made for stacked fields would put the upper half's moving parts
// into the lower half), one call behind, and only where it moves.
TEST(WovenPictures, TheFilterRebuildsEachPictureFromItsOwnFields) {
    for (const Fixture &f : {kMbaffBff, kMpeg4, kFieldsTff, kFieldsBff}) {
        CodecHost plain(f.codec, COLOR_SPACE_BGR24, f.width, f.height, DEC_FLAG_TOPDOWN);
        CodecHost filtered(f.codec, COLOR_SPACE_BGR24, f.width, f.height,
                           DEC_FLAG_TOPDOWN | DEC_FLAG_DEINTERLACE);
        const auto a = plain.DecodeAllAndFlush(UnitsOf(f));
        const auto b = filtered.DecodeAllAndFlush(UnitsOf(f));
        ASSERT_EQ(b.size(), a.size() + 1) << f.file;
        EXPECT_TRUE(b[0] == a[0]) << f.file;
        double changed = 0, behind = 0, level = 0;
        for (size_t i = 1; i < b.size(); ++i) {
            const int half = f.height / 2;
            // The moving parts differ by a field's motion at most.
            EXPECT_LT(MeanDifference(b[i], a[i - 1], f.width, 0, half), 12.0) << f.file << " " << i;
            EXPECT_LT(MeanDifference(b[i], a[i - 1], f.width, half, f.height), 12.0) << f.file << " " << i;
            changed += MeanDifference(b[i], a[i - 1], f.width, 0, f.height);
            behind += MeanDifference(b[i], a[i - 1], f.width, 0, f.height);
            if (i < a.size()) level += MeanDifference(b[i], a[i], f.width, 0, f.height);
        }
        EXPECT_GT(changed, 0.0) << f.file << ": the filter did nothing";
        // Each filtered picture is the one before, rebuilt: far nearer to it
        // than to the picture of its own call (a filter that refused the
        // pictures would write them unfiltered and at once).
        EXPECT_LT(behind * 2, level) << f.file;
    }
}

}  // namespace
