// vantor-decode run as a user runs it, checked against direct library calls.
#include "vantordec.h"

#include "tests/support/codec_units.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace ptest;

// Has to agree with PixFmtOf: formats with an alpha channel take 4 bytes, the rest 3. The buffer
// handed to the library is sized from this.
int BytesPerPixelOf(enum _COLOR_SPACE cs) {
    return cs == COLOR_SPACE_RGBA || cs == COLOR_SPACE_BGRA ? 4 : 3;
}

// Gives the FFmpeg format with the same channel order as the library's buffer, so a PNG read back
// in it can be compared byte by byte.
AVPixelFormat PixFmtOf(enum _COLOR_SPACE cs) {
    switch (cs) {
    case COLOR_SPACE_RGBA: return AV_PIX_FMT_RGBA;
    case COLOR_SPACE_RGB24: return AV_PIX_FMT_RGB24;
    case COLOR_SPACE_BGRA: return AV_PIX_FMT_BGRA;
    default: return AV_PIX_FMT_BGR24;
    }
}

// The first picture AVC_Decoder writes for these access units, found by
// filling the buffer before every call and looking for any change; with the
// filter the second, as the first is the first coded picture unfiltered and
// the program leaves it out.
Bytes FirstLibraryPicture(const std::vector<Bytes> &units, enum _COLOR_SPACE cs, int width,
                          int height, unsigned char flags) {
    int skip = (flags & DEC_FLAG_DEINTERLACE) ? 1 : 0;
    void *handle = nullptr;
    // An empty result stands for failure; callers assert the size before they compare anything.
    if (CVantorDec::Create(&handle) != 1 || !handle) return {};
    CVantorDec *dec = static_cast<CVantorDec *>(handle);
    const size_t bytes = size_t(width) * height * BytesPerPixelOf(cs);
    Bytes picture;
    Bytes buffer(bytes);
    // Each unit is taken by copy, so the decoder gets writable bytes and the caller's units stay
    // as they were.
    for (Bytes au : units) {
        // The fill has to be renewed before every call: after a skipped picture the buffer still
        // holds its pixels, and they would pass for a new picture on the next call.
        std::fill(buffer.begin(), buffer.end(), 0xA7);
        // The size is passed by address, so it is set again for each call and every call starts
        // from the requested one.
        unsigned short w = static_cast<unsigned short>(width), h = static_cast<unsigned short>(height);
        const int r = dec->AVC_Decoder(cs, au.data(), au.size(), buffer.data(), &w, &h, flags);
        // A return of 1 is not enough to count as a picture; at least one byte must differ from
        // the fill as well.
        if (r == 1 && std::any_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b != 0xA7; })) {
            // With skip at 1 the first picture found is passed over and the second one kept; with
            // 0 the first is kept at once.
            if (skip-- > 0) continue;
            picture = buffer;
            break;
        }
    }
    // The loop leaves only by break or by running out of units, so the decoder is deleted whether
    // or not a picture was found.
    CVantorDec::Delete(&handle);
    return picture;
}

// The buffer as a viewer shows it: a bottom-up one last row first.
Bytes Upright(const Bytes &buffer, int width, int height, int bpp, bool bottomUp) {
    // Reverses the order of the rows but not the pixels within them. Rows are taken as packed,
    // width times bpp bytes with no padding; for a height of 480, output row 0 comes from buffer
    // row 479.
    if (!bottomUp) return buffer;
    Bytes out(buffer.size());
    const size_t row = size_t(width) * bpp;
    for (int y = 0; y < height; ++y)
        std::copy_n(buffer.begin() + (height - 1 - y) * row, row, out.begin() + y * row);
    return out;
}

// ---------------------------------------------------------------------------

struct StreamCase {
    // One fixture with the picture size and count the program should produce from it.
    const char *fixture;
    int width, height, frames; // as made by tests/data/make_fixtures.sh
};

// GoogleTest finds this by its name and uses it to describe the parameter in failure messages,
// instead of dumping its bytes.
void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.fixture << " (" << c.width << "x" << c.height << ", " << c.frames << " pictures)";
}

class PngPerPicture : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PngPerPicture, OneFilePerPictureOfTheStreamsSize) {
    const StreamCase &c = GetParam();
    TempDir dir;
    const std::string out = dir / "png";
    const ProgramRun run = RunProgram({vtest::FixturePath(c.fixture), "-o", out}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The count is checked twice, in the summary here and in the folder below, so a summary that
    // disagrees with the files written fails.
    EXPECT_EQ(ParseSummary(run.err).pictures, c.frames) << run.err;

    // The number in a name is padded to six digits, so sorting by name is also sorting by picture:
    // files[0] must be frame-000001.png.
    const std::vector<fs::path> files = FilesIn(out);
    ASSERT_EQ(int(files.size()), c.frames);
    for (int i = 0; i < c.frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", i + 1);
        EXPECT_EQ(files[i].filename().string(), name);
    }
    // Reading the last file as well as the first catches an output size that changes along the
    // stream. front and back need a non-empty list, which the count assertion above ensures for
    // the listed cases.
    for (const fs::path &f : {files.front(), files.back()}) {
        int w = 0, h = 0;
        Bytes pixels;
        ASSERT_EQ(vtest::ReadPng(f.string(), AV_PIX_FMT_RGB24, &w, &h, &pixels), 0) << f;
        EXPECT_EQ(w, c.width) << f;
        EXPECT_EQ(h, c.height) << f;
    }
}

// Every picture comes out, the ones held back for reordering at the end too.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PngPerPicture,
    ::testing::Values(StreamCase{"fieldstacked_704x480.264", 704, 480, 30},
                      StreamCase{"progressive_352x288_bframes.264", 352, 288, 30},
                      StreamCase{"odd_150x100.264", 150, 100, 10},
                      StreamCase{"reschange_352x288_176x144.264", 352, 288, 20}),
    [](const ::testing::TestParamInfo<StreamCase> &info) {
        // GoogleTest allows only letters, digits and underscores in these names, so the text from
        // the dot on is cut: "odd_150x100.264" becomes "odd_150x100".
        std::string n = info.param.fixture;
        return n.substr(0, n.find('.'));
    });

// One output described twice: options is what the program gets on its command line, while
// colorSpace, width, height and flags are what the library gets directly. Both have to mean the
// same thing, or the comparison fails for a reason that lies in the table.
struct PictureCase {
    const char *name;
    const char *fixture;
    std::vector<std::string> options;
    enum _COLOR_SPACE colorSpace;
    int width, height; // requested
    unsigned char flags;
};

void PrintTo(const PictureCase &c, std::ostream *os) {
    *os << c.fixture;
    for (const std::string &o : c.options) *os << " " << o;
}

class FirstPicture : public ::testing::TestWithParam<PictureCase> {};

// The PNG holds what the library wrote, upright, in every format and layout.
TEST_P(FirstPicture, PngEqualsTheLibrarysOutputForTheSameCall) {
    const PictureCase &c = GetParam();
    TempDir dir;
    const std::string out = dir / "png";
    // One frame is enough, because the library side also delivers just its first picture.
    std::vector<std::string> args = {vtest::FixturePath(c.fixture), "--frames", "1", "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun run = RunProgram(args, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(FilesIn(out).size(), 1u);

    const int bpp = BytesPerPixelOf(c.colorSpace);
    const Bytes direct = FirstLibraryPicture(vtest::ReadAccessUnits(vtest::FixturePath(c.fixture)),
                                             c.colorSpace, c.width, c.height, c.flags);
    // Also catches the empty result of a library call that gave no picture, before that could be
    // compared with the PNG.
    ASSERT_EQ(direct.size(), size_t(c.width) * c.height * bpp);
    // Works out the row order from the flags: the top-down bit settles it first, then the mirror
    // bit means bottom-up, and with neither of these the top-down-mirror bit decides. Flags of 0
    // therefore mean bottom-up.
    const bool bottomUp = !(c.flags & DEC_FLAG_TOPDOWN) &&
                          ((c.flags & DEC_FLAG_MIRROR) || !(c.flags & DEC_FLAG_TOPDOWN_MIRROR));

    int w = 0, h = 0;
    Bytes png;
    ASSERT_EQ(vtest::ReadPng(out + "/frame-000001.png", PixFmtOf(c.colorSpace), &w, &h, &png), 0);
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    // A PNG is stored top row first, so the library's buffer is turned upright before the two are
    // compared.
    const Bytes expected = Upright(direct, c.width, c.height, bpp, bottomUp);
    ASSERT_EQ(png.size(), expected.size());
    // Counting the differing bytes keeps a failure message short; comparing the vectors in the
    // macro would try to print their contents. The size assertion above keeps the index within
    // both.
    size_t differing = 0;
    for (size_t i = 0; i < png.size(); ++i) differing += png[i] != expected[i];
    EXPECT_EQ(differing, 0u) << "of " << png.size() << " bytes";
}

// Cases without --format or --layout expect BGR24 and top-down, so they pin the program's defaults
// too. The scaled case asks for 352x241 from 704x480: half the width, but one row more than half
// the height, so the requested height must be followed exactly instead of being derived from the
// width.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FirstPicture,
    ::testing::Values(
        PictureCase{"Bgr24TopDown", "fieldstacked_704x480.264", {}, COLOR_SPACE_BGR24, 704, 480,
                    DEC_FLAG_TOPDOWN},
        PictureCase{"Rgb24BottomUpBframes", "progressive_352x288_bframes.264",
                    {"--format", "rgb24", "--layout", "bottom-up"}, COLOR_SPACE_RGB24, 352, 288, 0},
        PictureCase{"BgraMirrorOddSize", "odd_150x100.264", {"--format", "bgra", "--layout", "mirror"},
                    COLOR_SPACE_BGRA, 150, 100, DEC_FLAG_MIRROR},
        PictureCase{"RgbaTopDownMirrorFields", "fieldstacked_704x480.264",
                    {"--format", "rgba", "--layout", "top-down-mirror", "--fields"}, COLOR_SPACE_RGBA,
                    704, 480, DEC_FLAG_TOPDOWN_MIRROR | DEC_FLAG_FIELDS},
        PictureCase{"BottomUpFieldsDeinterlace", "fieldstacked_704x480.264",
                    {"--layout", "bottom-up", "--fields", "--deinterlace"}, COLOR_SPACE_BGR24, 704,
                    480, DEC_FLAG_FIELDS | DEC_FLAG_DEINTERLACE},
        PictureCase{"ScaledBySize", "fieldstacked_704x480.264", {"--size", "352x241"},
                    COLOR_SPACE_BGR24, 352, 241, DEC_FLAG_TOPDOWN}),
    [](const ::testing::TestParamInfo<PictureCase> &info) { return info.param.name; });

TEST(RawOutput, PicturesTimesWidthTimesHeightTimesBytesEachAsTheLibraryWroteThem) {
    TempDir dir;
    const std::string input = vtest::FixturePath("fieldstacked_704x480.264");
    const ProgramRun run = RunProgram({input, "-o", "-", "--format", "rgba"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // 704 x 480 x 4 is 1351680 bytes. The total must be exactly 30 times that, which leaves no
    // room for headers or row padding in the raw output.
    const size_t picture = 704 * 480 * 4;
    EXPECT_EQ(run.out.size(), 30 * picture);
    EXPECT_EQ(ParseSummary(run.err).pictures, 30);

    // No --layout is given to the program, so the library is asked for top-down rows. Only the
    // first picture is compared by content; the others are covered by the total size.
    const Bytes direct = FirstLibraryPicture(vtest::ReadAccessUnits(input), COLOR_SPACE_RGBA, 704,
                                             480, DEC_FLAG_TOPDOWN);
    ASSERT_EQ(direct.size(), picture);
    // std::equal reads as many bytes from run.out as direct holds, so run.out has to be at least
    // that long.
    ASSERT_GE(run.out.size(), picture);
    EXPECT_TRUE(std::equal(direct.begin(), direct.end(), run.out.begin()));
}

TEST(RawOutput, FramesStopsAfterThatManyPictures) {
    TempDir dir;
    const ProgramRun run = RunProgram(
        {vtest::FixturePath("progressive_352x288_bframes.264"), "--frames", "4", "-o", "-"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Four pictures of 304128 bytes each, 1216512 in all; the default format takes 3 bytes a
    // pixel.
    EXPECT_EQ(run.out.size(), 4u * 352 * 288 * 3);
}

// The NAL unit types at the start of the first video packet of a file.
std::vector<int> FirstPacketNalTypes(const std::string &path) {
    // Looks at the packet's bytes and not at the codec parameters in the container's header, which
    // is how the caller tells parameter sets in the stream from those in avcC. A failure at any
    // step returns an empty list.
    AVFormatContext *format = nullptr;
    std::vector<int> types;
    // avformat_open_input frees the context itself when it fails, so there is nothing to close on
    // this path.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return types;
    AVPacket *pkt = av_packet_alloc();
    if (pkt && avformat_find_stream_info(format, nullptr) >= 0 && av_read_frame(format, pkt) >= 0) {
        // The types are read before the unref, since the data belongs to the packet.
        types = vtest::NalTypes(Bytes(pkt->data, pkt->data + pkt->size));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&format);
    return types;
}

// The raw output's pictures at the positions of FFmpeg's pictures of file
// among its pictures of reference; empty when one of them is not there.
Bytes PicturesFfmpegKeeps(const std::string &file, const std::string &reference,
                          const Bytes &referenceOutput, size_t pictureBytes, size_t *kept) {
    // Uses the hash as a link between two lists: the position of a hash among the reference's
    // pictures is also the picture's position in referenceOutput. With reference hashes A, B, C, D
    // and a file giving B and D, the result is pictures 1 and 3. This relies on the program and
    // FFmpeg giving the raw stream's pictures in the same order.
    const std::vector<std::string> all = FfmpegPictureHashes(reference);
    const std::vector<std::string> some = FfmpegPictureHashes(file);
    Bytes expected;
    *kept = some.size();
    // kept is already set at this point, so after an early empty return the caller sees a size
    // that does not match kept and fails.
    for (const std::string &hash : some) {
        const auto at = std::find(all.begin(), all.end(), hash);
        // A hash that is missing from the reference means the container changed a picture's
        // content, not just which pictures come out.
        if (at == all.end()) return {};
        const Bytes picture = PictureAt(referenceOutput, pictureBytes, size_t(at - all.begin()));
        if (picture.empty()) return {};
        expected.insert(expected.end(), picture.begin(), picture.end());
    }
    return expected;
}

// Length-prefixed units with avcC (mp4, mkv, mov), avcC without parameter
// sets in the stream, and a transport stream whose access units begin with
// an access unit delimiter all give the raw stream's pictures. The mp4 and
// mov files stream-copied from the raw stream have no composition times:
// their edit list starts two packets in, and FFmpeg leaves out the pictures
// of those packets (the stream's first and fifth in display order, a gap);
// the program writes every picture and says why.
TEST(Containers, GiveThePicturesFfmpegGives) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    const std::string raw = vtest::FixturePath("progressive_352x288_bframes.264");
    const std::string mp4 = dir / "in.mp4", mov = dir / "in.mov", mkv = dir / "in.mkv",
                      ts = dir / "in.ts", avcc = dir / "avcc-only.mp4";
    ASSERT_TRUE(Ffmpeg("-i " + Quote(raw) + " -c copy " + Quote(mp4)));
    ASSERT_TRUE(Ffmpeg("-i " + Quote(raw) + " -c copy " + Quote(mov)));
    // The raw stream has no timestamps; these muxers take them from the mp4.
    ASSERT_TRUE(Ffmpeg("-i " + Quote(mp4) + " -c copy " + Quote(mkv)));
    ASSERT_TRUE(Ffmpeg("-i " + Quote(mp4) + " -c copy " + Quote(ts)));
    // In H.264 the types 6 to 9 are SEI, SPS, PPS and the access unit delimiter. With them removed
    // from the packets, the parameter sets remain in the container's header alone.
    ASSERT_TRUE(Ffmpeg("-i " + Quote(raw) + " -c copy -bsf:v filter_units=remove_types=6-9 " + Quote(avcc)));

    // Checks on the inputs themselves: if a muxer stopped writing delimiters, or the filter left
    // an SPS in place, the runs below would pass without testing what they are meant to.
    const std::vector<int> tsTypes = FirstPacketNalTypes(ts);
    ASSERT_FALSE(tsTypes.empty());
    EXPECT_EQ(tsTypes[0], 9) << "the transport stream's access units should begin with a delimiter";
    const std::vector<int> avccTypes = FirstPacketNalTypes(avcc);
    EXPECT_TRUE(std::find(avccTypes.begin(), avccTypes.end(), 7) == avccTypes.end())
        << "the avcc-only file should carry its SPS in avcC alone";

    const size_t picture = 352 * 288 * 3;
    // The raw stream's output is the yardstick for every container below, so its exit code and
    // size are asserted first.
    const ProgramRun reference = RunProgram({raw, "-o", "-"}, dir);
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    ASSERT_EQ(reference.out.size(), 30 * picture);
    // The expected counts are written out so that a change in how FFmpeg treats the edit list
    // shows up here, apart from any change in the program. 28 of 30 means two pictures left out.
    const struct {
        std::string file;
        size_t ffmpegPictures; // as ffmpeg counts them
    } cases[] = {{mp4, 28}, {mov, 28}, {avcc, 28}, {mkv, 30}, {ts, 30}};
    for (const auto &c : cases) {
        size_t kept = 0;
        const Bytes ffmpegs = PicturesFfmpegKeeps(c.file, raw, reference.out, picture, &kept);
        ASSERT_EQ(kept, c.ffmpegPictures) << c.file;
        ASSERT_EQ(ffmpegs.size(), kept * picture) << c.file << ": FFmpeg's pictures are not the raw stream's";
        const ProgramRun run = RunProgram({c.file, "-o", "-"}, dir);
        ASSERT_EQ(run.exitCode, 0) << c.file << ": " << run.err;
        EXPECT_EQ(ParseSummary(run.err).dropped, 0) << c.file << ": " << run.err;
        EXPECT_EQ(ParseSummary(run.err).pictures, 30) << c.file << ": " << run.err;
        // Compared with the full reference and not with ffmpegs, because the program is to write
        // all 30 pictures even where FFmpeg keeps 28. The plain == inside EXPECT_TRUE avoids
        // printing megabytes of pixels on failure.
        EXPECT_TRUE(run.out == reference.out) << c.file << " gives other pictures than the raw stream ("
                                              << run.out.size() / picture << " pictures)";
        // The notice must appear exactly when there is a gap: leaving it out for the mp4 fails,
        // and so does printing it for the mkv.
        const bool gap = c.ffmpegPictures < 30;
        EXPECT_EQ(run.err.find("so every picture is written") != std::string::npos, gap) << c.file << ": " << run.err;
    }
}

// The other codecs: the raw stream gives the pictures of an independent
// FFmpeg decode, and every container it is copied into the pictures FFmpeg
// gives for that file; H.265 in MP4 without composition times ("!") every
// picture, where FFmpeg leaves out those of the packets before the edit
// list's start, a gap in the display order.
TEST(Containers, OtherCodecsGiveThePicturesFfmpegGives) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    const struct {
        const char *fixture;
        AVCodecID codec;
        size_t pictureBytes;
        std::vector<std::string> containers; // copied from the raw stream, or (>) from the mp4
    } cases[] = {
        {"hevc_320x240_bframes.265", AV_CODEC_ID_HEVC, 320 * 240 * 3, {"mp4!", ">mkv", ">ts"}},
        {"mjpeg_176x144_422.mjpeg", AV_CODEC_ID_MJPEG, 176 * 144 * 3, {"avi", "mkv", "mov"}},
        {"mpeg4_320x240_bframes.m4v", AV_CODEC_ID_MPEG4, 320 * 240 * 3, {"avi", "mp4", ">mkv"}},
    };
    for (const auto &c : cases) {
        const std::string raw = vtest::FixturePath(c.fixture);
        Bytes expected;
        // The expected pixels come from a decode that involves neither the program nor a
        // container, all pictures joined into one run of bytes like the raw output.
        for (const auto &p : vtest::ReferenceDecodeCodec(vtest::ReadCodecUnits(raw, c.codec), c.codec,
                                                         AV_PIX_FMT_BGR24, 0, 0))
            expected.insert(expected.end(), p.pixels.begin(), p.pixels.end());
        const ProgramRun reference = RunProgram({raw, "-o", "-"}, dir);
        ASSERT_EQ(reference.exitCode, 0) << c.fixture << ": " << reference.err;
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(reference.out == expected) << c.fixture;
        const std::string mp4 = dir / (std::string(c.fixture) + ".mp4");
        // Taken by copy because the markers are stripped off in place: "mp4!" becomes "mp4" with
        // every set, and ">mkv" becomes "mkv" with fromMp4 set.
        for (std::string container : c.containers) {
            const bool fromMp4 = container[0] == '>';
            if (fromMp4) container = container.substr(1);
            const bool every = container.back() == '!';
            if (every) container.pop_back();
            const std::string file = dir / (std::string(c.fixture) + "." + container);
            // An earlier "mp4" entry of the same fixture writes to this very path, so its file is
            // used again. The copy is made here only when a list names a ">" container without an
            // mp4 before it.
            if (fromMp4 && !fs::exists(mp4)) {
                ASSERT_TRUE(Ffmpeg("-i " + Quote(raw) + " -c copy " + Quote(mp4)));
            }
            ASSERT_TRUE(Ffmpeg("-i " + Quote(fromMp4 ? mp4 : raw) + " -c copy " + Quote(file))) << file;
            size_t kept = 0;
            const Bytes wanted = PicturesFfmpegKeeps(file, raw, reference.out, c.pictureBytes, &kept);
            // Needed on its own: if ffmpeg failed, kept and wanted would both be empty and the
            // size check below would hold with 0 equal to 0.
            ASSERT_GT(kept, 0u) << file;
            ASSERT_EQ(wanted.size(), kept * c.pictureBytes) << file << ": FFmpeg's pictures are not the raw stream's";
            const ProgramRun run = RunProgram({file, "-o", "-"}, dir);
            ASSERT_EQ(run.exitCode, 0) << file << ": " << run.err;
            if (every) {
                // Makes sure that there is a gap to speak of; if FFmpeg kept every picture, the
                // case would no longer test the program's different choice.
                EXPECT_LT(kept, reference.out.size() / c.pictureBytes) << file;
                EXPECT_TRUE(run.out == reference.out) << file << " gives " << run.out.size() / c.pictureBytes
                                                      << " pictures, not the raw stream's";
                EXPECT_NE(run.err.find("so every picture is written"), std::string::npos) << run.err;
                // The comparison with FFmpeg's selection below does not apply here, since more
                // pictures than that are expected.
                continue;
            }
            EXPECT_TRUE(run.out == wanted) << file << " gives other pictures than FFmpeg ("
                                           << run.out.size() / c.pictureBytes << " of " << kept << ")";
        }
    }
}

// Type 7 is the H.264 sequence parameter set. Only the first unit counts, so an access unit that
// opens with a delimiter gives false even when an SPS follows it.
bool BeginsWithSps(const Bytes &au) {
    const std::vector<int> types = vtest::NalTypes(au);
    return !types.empty() && types[0] == 7;
}

// A stream cut in a group of pictures: what comes before its next SPS is
// counted as dropped, the rest decodes.
TEST(Stream, AccessUnitsBeforeTheFirstSpsAreCountedAsDropped) {
    const std::vector<Bytes> units = vtest::ReadAccessUnits(vtest::SamplePath("fieldstacked_704x480.264"));
    ASSERT_GT(units.size(), 40u);
    // Five units in, the stream starts between two SPS. untilSps then counts the units up to the
    // next one: if that were unit 15, 10 units would be dropped and decoding would start at 15.
    const size_t cut = 5;
    size_t untilSps = 0;
    while (cut + untilSps < units.size() && !BeginsWithSps(units[cut + untilSps])) ++untilSps;
    // These two checks keep the test meaningful: there must be at least one unit to drop, and an
    // SPS must follow so that something is left to decode.
    ASSERT_GT(untilSps, 0u);
    ASSERT_LT(cut + untilSps, units.size());
    Bytes stream;
    for (size_t i = cut; i < units.size(); ++i) stream.insert(stream.end(), units[i].begin(), units[i].end());
    TempDir dir;
    WriteFile(dir / "cut.264", stream);

    // Run once with the size taken from the stream and once with it given on the command line; the
    // counts must not depend on which it is.
    for (const std::vector<std::string> &size : {std::vector<std::string>{}, {"--size", "704x480"}}) {
        std::vector<std::string> args = {dir / "cut.264", "-o", "-"};
        args.insert(args.end(), size.begin(), size.end());
        const ProgramRun run = RunProgram(args, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Summary s = ParseSummary(run.err);
        EXPECT_EQ(s.dropped, long(untilSps)) << run.err;
        // Every unit from the SPS on has to give one picture, so the dropped and written counts
        // together make up the whole cut stream.
        EXPECT_EQ(s.pictures, long(units.size() - cut - untilSps)) << run.err;
        EXPECT_EQ(s.failed, 0) << run.err;
    }
}

// Damaged slices are the decoder's to conceal or refuse; the program goes
// on, counts refused calls and keeps FFmpeg's complaints to itself.
TEST(Stream, CorruptAccessUnitsAreCountedAndSkippedAndFFmpegStaysQuiet) {
    const std::vector<Bytes> units =
        vtest::ReadAccessUnits(vtest::FixturePath("progressive_352x288_bframes.264"));
    // The summary check below expects 30 pictures, one for each unit, so the fixture's length is
    // pinned first.
    ASSERT_EQ(units.size(), 30u);
    // A non-reference slice that names a PPS the stream never had: the
    // decoder refuses it outright, so each one is a call that returns -1.
    const Bytes refused = {0, 0, 0, 1, 0x01, 0xC0, 0x64, 0xC0, 0x80};
    Bytes withRefused, scrambled;
    for (size_t i = 0; i < units.size(); ++i) {
        // Puts one refused slice before each of the units 4, 5 and 6, which makes the 3 failures
        // expected below. Being a non-reference slice, it is nothing the real pictures depend on,
        // so all 30 of them must still come out.
        if (i >= 4 && i < 7) withRefused.insert(withRefused.end(), refused.begin(), refused.end());
        withRefused.insert(withRefused.end(), units[i].begin(), units[i].end());
        // Units 3, 7, 11 and so on to 27 are damaged, seven in all, in a copy so that units stays
        // intact. Unit 0 is left whole, so decoding can start. The scrambling depends only on the
        // byte and its position, which makes the damage the same on every run.
        Bytes au = units[i];
        // Keep the start code and slice header of every fourth, scramble the rest.
        if (i % 4 == 3)
            for (size_t k = 12; k < au.size(); ++k) au[k] = uint8_t(au[k] * 31 + k);
        scrambled.insert(scrambled.end(), au.begin(), au.end());
    }
    TempDir dir;
    WriteFile(dir / "refused.264", withRefused);
    WriteFile(dir / "scrambled.264", scrambled);

    const ProgramRun refusedRun = RunProgram({dir / "refused.264", "-o", "-"}, dir);
    ASSERT_EQ(refusedRun.exitCode, 0) << refusedRun.err;
    const Summary r = ParseSummary(refusedRun.err);
    EXPECT_EQ(r.failed, 3) << refusedRun.err;
    EXPECT_EQ(r.pictures, 30) << refusedRun.err;
    EXPECT_EQ(refusedRun.out.size(), 30u * 352 * 288 * 3);

    const ProgramRun quiet = RunProgram({dir / "scrambled.264", "-o", dir / "png"}, dir);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    const Summary s = ParseSummary(quiet.err);
    // No exact number here: how many damaged pictures are concealed and how many refused is up to
    // the decoder. What must hold is that the summary agrees with the files written.
    EXPECT_GT(s.pictures, 0) << quiet.err;
    EXPECT_EQ(long(FilesIn(dir / "png").size()), s.pictures);
    // A line without the program's prefix would be a message of FFmpeg's that got through.
    for (const ProgramRun *run : {&refusedRun, &quiet})
        for (const std::string &line : Lines(run->err))
            EXPECT_EQ(line.rfind("vantor-decode: ", 0), 0u) << "not the program's own line: " << line;

    const ProgramRun verbose = RunProgram({dir / "scrambled.264", "--verbose"}, dir);
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    // Both runs read the same damaged stream, so a higher line count with --verbose shows that
    // messages were held back before.
    EXPECT_GT(Lines(verbose.err).size(), Lines(quiet.err).size())
        << "--verbose should let FFmpeg's messages about the damage through";
}

TEST(Info, PrintsTheSizeGetInfoReportsAndTheCodecParameters) {
    TempDir dir;
    const ProgramRun run = RunProgram({"--info", vtest::FixturePath("fieldstacked_704x480.264")}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string out(run.out.begin(), run.out.end());
    // The newline in the search text ends the number, so a height such as 4800 would not pass for
    // 480.
    EXPECT_NE(out.find("decoder size (GetInfo): 704x480\n"), std::string::npos) << out;
    EXPECT_NE(out.find("stream size: 704x480\n"), std::string::npos) << out;
    EXPECT_NE(out.find("profile High"), std::string::npos) << out;
    EXPECT_NE(out.find("container: h264"), std::string::npos) << out;
    // The information belongs on standard output; an intact stream must leave standard error
    // empty.
    EXPECT_EQ(run.err, "");
}

TEST(Info, HelpAndVersion) {
    TempDir dir;
    ProgramRun run = RunProgram({"--help"}, dir);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(std::string(run.out.begin(), run.out.end()).find("Usage: vantor-decode"), std::string::npos);
    run = RunProgram({"--version"}, dir);
    EXPECT_EQ(run.exitCode, 0);
    // rfind with position 0 tests for a prefix: the version output has to begin with the program's
    // name, while the usage line above may stand anywhere in the help.
    EXPECT_EQ(std::string(run.out.begin(), run.out.end()).rfind("vantor-decode ", 0), 0u);
}

// ---------------------------------------------------------------------------

struct BadInputCase {
    // More than a label: a name that begins with "NoDecodable" makes the test create its media
    // files with ffmpeg first.
    const char *name;
    std::vector<std::string> args; // "@DIR" is the test's folder, "@SAMPLE" the bundled sample
    // In the table 1 stands for trouble with an input or output and 2 for a command line that
    // cannot be used.
    int exitCode;
    // Text that must occur somewhere in the single error line, not the whole of it.
    const char *message;
};

void PrintTo(const BadInputCase &c, std::ostream *os) {
    *os << "vantor-decode";
    for (const std::string &a : c.args) *os << " " << a;
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, OneClearLineAndAFailingExitCode) {
    const BadInputCase &c = GetParam();
    TempDir dir;
    const std::string d = dir.path().string();
    {
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before the program starts. Opening a file without writing to it, as on the next line,
        // leaves it empty.
        std::ofstream(dir / "text.txt") << "hello, this is not a video\n";
        std::ofstream(dir / "empty.264");
        Bytes noise(20000);
        // Computed from the index instead of drawn at random, so every run sees the same bytes and
        // a failure can be repeated.
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t((i * 2654435761u) >> 13);
        WriteFile(dir / "noise.bin", noise);
        // Slices without any parameter set: nothing can open the gate.
        Bytes noSps;
        for (const Bytes &au : vtest::ReadAccessUnits(vtest::FixturePath("baseline_320x240.264"))) {
            Bytes kept;
            const std::vector<int> types = vtest::NalTypes(au);
            // The whole access unit goes, not just its SPS, so the slices that came with it are
            // missing too.
            if (!types.empty() && types[0] == 7) continue;
            noSps.insert(noSps.end(), au.begin(), au.end());
        }
        WriteFile(dir / "nosps.264", noSps);
    }
    // Only these cases need ffmpeg; keeping the check inside the condition lets all the others run
    // on a machine without it.
    if (std::string(c.name).find("NoDecodable") == 0) {
        if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
        ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=d=0.2 " + Quote(dir / "audio.wav")));
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=64x48:d=0.2 -c:v mpeg2video " + Quote(dir / "mpeg2.ts")));
    }
    std::vector<std::string> args;
    for (std::string a : c.args) {
        // Replaces the first four characters, so "@DIR/out" becomes a path in the test's folder
        // and "@DIR" alone the folder itself. "@SAMPLE" must be the whole argument.
        if (a.rfind("@DIR", 0) == 0) a = d + a.substr(4);
        if (a == "@SAMPLE") a = vtest::SamplePath("fieldstacked_704x480.264");
        args.push_back(a);
    }
    const ProgramRun run = RunProgram(args, dir);
    // Checked apart from the exit code, since a program ended by a signal has exitCode -1 and the
    // message would otherwise not tell a crash from a wrong code.
    EXPECT_EQ(run.signal, 0) << "crashed";
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    // An assertion and not an expectation, because the next check reads lines[0].
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("vantor-decode: ", 0), 0u) << run.err;
    // Cases with --info are left out of this check because that option reports on standard output.
    const bool info = std::find(args.begin(), args.end(), "--info") != args.end();
    if (!info) {
        EXPECT_TRUE(run.out.empty()) << "nothing on standard output";
    }
}

// The files named after "@DIR/" have to match those the test body creates, except none.264 and
// out, which must not exist beforehand. text.txt serves twice, as an input that is no video and as
// an output path already taken by a plain file, under which no folder can be made.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadInputCase{"MissingFile", {"@DIR/none.264", "-o", "@DIR/out"}, 1, "No such file or directory"},
        BadInputCase{"FolderAsInput", {"@DIR", "-o", "-"}, 1, "cannot open"},
        BadInputCase{"TextFile", {"@DIR/text.txt"}, 1, "not a media file"},
        BadInputCase{"NoiseFile", {"@DIR/noise.bin", "-o", "@DIR/out"}, 1, "cannot open"},
        BadInputCase{"EmptyFile", {"@DIR/empty.264", "-o", "@DIR/out"}, 1, "empty.264: the file is empty"},
        BadInputCase{"NoSps", {"@DIR/nosps.264", "-o", "-"}, 1, "no access unit carries a sequence parameter set"},
        BadInputCase{"NoSpsInfo", {"--info", "@DIR/nosps.264"}, 1, "no access unit carries a sequence parameter set"},
        BadInputCase{"NoDecodableAudio", {"@DIR/audio.wav", "-o", "@DIR/out"}, 1,
                     "no video stream of a codec vantordec decodes (H.264, H.265, Motion JPEG, MPEG-4 Part 2); streams: audio"},
        BadInputCase{"NoDecodableMpeg2", {"@DIR/mpeg2.ts"}, 1, "streams: video mpeg2video"},
        BadInputCase{"OutputIsAFile", {"@SAMPLE", "-o", "@DIR/text.txt"}, 1, "is not a folder"},
        BadInputCase{"OutputUnderAFile", {"@SAMPLE", "-o", "@DIR/text.txt/pictures"}, 1, "cannot make output folder"},
        BadInputCase{"BadFormat", {"@SAMPLE", "--format", "yuv"}, 2, "bad --format 'yuv'"},
        BadInputCase{"BadSize", {"@SAMPLE", "--size", "704x"}, 2, "bad --size '704x'"},
        BadInputCase{"BadLayout", {"@SAMPLE", "--layout", "sideways"}, 2, "bad --layout"},
        BadInputCase{"BadFrames", {"@SAMPLE", "--frames", "none"}, 2, "bad --frames"},
        BadInputCase{"UnknownOption", {"@SAMPLE", "--colour"}, 2, "unknown option"},
        BadInputCase{"NoInput", {"-o", "@DIR/out"}, 2, "no input file"}),
    [](const ::testing::TestParamInfo<BadInputCase> &info) { return info.param.name; });

} // namespace
