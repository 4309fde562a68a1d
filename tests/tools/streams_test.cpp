// vantor-decode on inputs as users hand them over: MP4 files with edit lists
// or cut short, standard input, interlaced streams, --info, sizes too large.
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace ptest;

// Runs the command line decoder through RunProgram and judges each run by its exit code, its raw
// picture bytes on standard output and its messages on standard error. Where FFmpeg's choice of
// pictures matters, SelectAsFfmpeg turns FFmpeg's picture hashes into positions and cuts the
// expected bytes out of a reference run, so the tool's pixels are compared with its own. Inputs
// are fixtures or clips encoded into a TempDir, and tests that cannot do without the FFmpeg tool
// skip when it is absent. The later tests read --info as text and as JSON, and check that
// oversized output is refused.
const size_t kCifPicture = 352 * 288 * 3;

// The raw output of a run: its pictures at the positions where FFmpeg's
// pictures of file stand among its pictures of reference.
Bytes SelectAsFfmpeg(const std::string &file, const std::string &reference, const Bytes &referenceOut,
                     size_t pictureBytes, size_t *count) {
    // Hashes serve only to find positions: index i in this list must be picture i of referenceOut,
    // so the reference run has to give every picture of the reference file, in the same order.
    const std::vector<std::string> all = FfmpegPictureHashes(reference);
    const std::vector<std::string> some = FfmpegPictureHashes(file);
    *count = some.size();
    // The count is already stored at this point, so a caller still learns how many pictures FFmpeg
    // showed when the result comes back empty.
    Bytes selected;
    for (const std::string &hash : some) {
        // The first match wins, so pictures with equal hashes all map to the earliest position.
        const auto at = std::find(all.begin(), all.end(), hash);
        const Bytes picture =
            at == all.end() ? Bytes() : PictureAt(referenceOut, pictureBytes, size_t(at - all.begin()));
        // One picture that cannot be placed empties the whole result. Callers compare the size
        // with count times the picture size, so this shows up as a failed assertion and not as a
        // shorter expectation.
        if (picture.empty()) return {};
        selected.insert(selected.end(), picture.begin(), picture.end());
    }
    return selected;
}

// An MP4 with composition times, B-frames and keyframes every 30 pictures,
// encoded for the test: 60 pictures of 352x288 at 30 per second.
std::string EncodeMp4(const TempDir &dir, const std::string &name, const std::string &extra = "") {
    const std::string path = dir / name;
    const bool made = Ffmpeg("-f lavfi -i testsrc2=size=352x288:rate=30 -frames:v 60 -c:v libx264 "
                             "-threads 1 -bf 3 -g 30 -pix_fmt yuv420p " + extra + " " + Quote(path));
    // An empty path stands for a failed encode; callers assert on it before they use the file.
    return made ? path : "";
}

// A cut made with stream copy at a time between keyframes: the edit list
// starts six pictures after the keyframe the file keeps, and FFmpeg decodes
// those six and leaves them out.
TEST(EditList, StartingBetweenKeyframesGivesThePicturesFfmpegGives) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    const std::string whole = EncodeMp4(dir, "whole.mp4");
    ASSERT_FALSE(whole.empty());
    const std::string cut = dir / "cut.mp4", cutMov = dir / "cut.mov";
    // At 30 pictures per second, 1.2 s is picture 36 counted from 0. Stream copy can only begin at
    // a keyframe, here picture 30, so 36 - 30 = 6 pictures are stored but not shown, and 60 - 36 =
    // 24 remain.
    ASSERT_TRUE(Ffmpeg("-ss 1.2 -i " + Quote(whole) + " -c copy " + Quote(cut)));
    ASSERT_TRUE(Ffmpeg("-ss 1.2 -i " + Quote(whole) + " -c copy " + Quote(cutMov)));

    const ProgramRun reference = RunProgram({whole, "-o", "-"}, dir);
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    // SelectAsFfmpeg looks pictures up by position, so a single picture missing here would shift
    // all the expected bytes after it.
    ASSERT_EQ(reference.out.size(), 60 * kCifPicture) << "the whole file's edit list leaves nothing out";
    // Frame threads hand the pictures out later, in the same order.
    const struct {
        std::string file;
        std::vector<std::string> options;
    } runs[] = {{cut, {}}, {cutMov, {}}, {cut, {"--threads", "3"}}};
    for (const auto &r : runs) {
        const std::string &file = r.file;
        size_t count = 0;
        const Bytes expected = SelectAsFfmpeg(file, whole, reference.out, kCifPicture, &count);
        ASSERT_EQ(count, 24u) << file << ": FFmpeg should show pictures 37 to 60";
        // Catches the empty result that SelectAsFfmpeg gives when a hash has no match in the whole
        // file.
        ASSERT_EQ(expected.size(), count * kCifPicture) << file;
        std::vector<std::string> args = {file, "-o", "-"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const ProgramRun run = RunProgram(args, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ParseSummary(run.err).pictures, 24) << run.err;
        EXPECT_NE(run.err.find("6 pictures before the edit list's start left out"), std::string::npos)
            << run.err;
        // Comparing inside EXPECT_TRUE keeps a failure message to a picture count; the buffers
        // hold 24 * 304128 bytes, about 7 MB.
        EXPECT_TRUE(run.out == expected) << file << ": " << run.out.size() / kCifPicture << " pictures";
    }
}

// Raw B-frame streams copied into MP4 or MOV have pts = dts and an edit list
// that starts a few packets in, counted in decoding order: following it
// would leave pictures out of the middle of the display order (of
// FRExt_MMCO4_Sony_B the first and third, keeping the second). Every picture
// of the raw stream comes out, in its order, and the run says why.
TEST(EditList, CopiesOfRawBFrameStreamsLeaveNoGap) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    std::vector<std::string> raws = {vtest::FixturePath("progressive_352x288_bframes.264")};
    for (const char *name : {"FRExt_MMCO4_Sony_B.264", "Cisco_Men_whisper_640x320_CABAC_Bframe_9.264"}) {
        const std::string shared = vtest::SharedStreamPath(name);
        if (!shared.empty()) raws.push_back(shared);
    }
    TempDir dir;
    for (const std::string &raw : raws) {
        const ProgramRun reference = RunProgram({raw, "-o", "-"}, dir);
        ASSERT_EQ(reference.exitCode, 0) << reference.err;
        for (const char *container : {"mp4", "mov"}) {
            const std::string copy = dir / (fs::path(raw).stem().string() + "." + container);
            ASSERT_TRUE(Ffmpeg("-i " + Quote(raw) + " -c copy " + Quote(copy)));
            const ProgramRun run = RunProgram({copy, "-o", "-"}, dir);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            // The muxer may drop a unit it cannot time (Cisco's first): the
            // pictures are then the raw stream's from the next on.
            const std::string line = ParseSummary(run.err).line;
            int w = 0, h = 0;
            ASSERT_EQ(std::sscanf(line.c_str() + line.find(" ("), " (%dx%d", &w, &h), 2) << line;
            ASSERT_GT(run.out.size(), 0u) << copy;
            ASSERT_LE(run.out.size(), reference.out.size()) << copy;
            EXPECT_LE(reference.out.size() - run.out.size(), size_t(w) * h * 3) << copy << ": more than one picture fewer";
            EXPECT_TRUE(std::equal(run.out.rbegin(), run.out.rend(), reference.out.rbegin()))
                << copy << ": " << run.out.size() * 30 / reference.out.size() << "/30 of the raw stream's bytes";
            EXPECT_NE(run.err.find("every picture is written, in display order"), std::string::npos) << run.err;
        }
        // From a pipe too, where the file cannot be read twice.
        const std::string front = dir / (fs::path(raw).stem().string() + "-front.mp4");
        ASSERT_TRUE(Ffmpeg("-i " + Quote(raw) + " -c copy -movflags +faststart " + Quote(front)));
        RunSettings settings;
        settings.stdinPath = front;
        const ProgramRun piped = RunProgram({"-", "-o", "-"}, dir, settings);
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_TRUE(piped.out == RunProgram({front, "-o", "-"}, dir).out) << front << " from standard input";
        EXPECT_NE(piped.err.find("every picture is written, in display order"), std::string::npos) << piped.err;
    }
    if (raws.size() < 3)
        GTEST_SKIP() << "checked the fixture only: FRExt_MMCO4_Sony_B.264 and the Cisco B-frame stream are not in "
                     << vtest::SharedStreamsDir();
}

// A recording cut short: what is there decodes, as with FFmpeg, and the run
// ends with its summary and success.
TEST(TruncatedMp4, DecodesWhatIsThereAndReportsNormally) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    // With faststart the index stands before the media data, so cutting the tail loses pictures
    // but keeps the index. An index at the end would be lost with the tail.
    const std::string whole = EncodeMp4(dir, "whole.mp4", "-movflags +faststart");
    ASSERT_FALSE(whole.empty());
    const Bytes bytes = vtest::ReadFile(whole);
    const std::string cut = dir / "cut.mp4";
    // Multiplying before dividing keeps the integer arithmetic close to three quarters: 1001 bytes
    // give 3003 / 4 = 750.
    WriteFile(cut, Bytes(bytes.begin(), bytes.begin() + bytes.size() * 3 / 4));

    const ProgramRun reference = RunProgram({whole, "-o", "-"}, dir);
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    size_t count = 0;
    const Bytes expected = SelectAsFfmpeg(cut, whole, reference.out, kCifPicture, &count);
    // These bounds prove that the cut did its work: fewer than 60 means pictures were really lost,
    // more than 20 means enough are left to compare.
    ASSERT_GT(count, 20u);
    ASSERT_LT(count, 60u);
    ASSERT_EQ(expected.size(), count * kCifPicture);

    const ProgramRun run = RunProgram({cut, "-o", "-"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ParseSummary(run.err).pictures, long(count)) << run.err;
    EXPECT_TRUE(run.out == expected) << run.out.size() / kCifPicture << " pictures";
}

// "-" reads standard input: a raw stream and an MP4 with its index in front.
TEST(StandardInput, DashReadsStandardInputAsAFile) {
    TempDir dir;
    // The raw fixture needs no FFmpeg, so this test still checks something where the tool is
    // missing; the MP4 is added only if it can be made.
    std::vector<std::string> inputs = {vtest::FixturePath("progressive_352x288_bframes.264")};
    if (HaveFfmpegCli()) inputs.push_back(EncodeMp4(dir, "front.mp4", "-movflags +faststart"));
    for (const std::string &input : inputs) {
        ASSERT_FALSE(input.empty());
        const ProgramRun fromFile = RunProgram({input, "-o", "-"}, dir);
        ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
        RunSettings settings;
        settings.stdinPath = input;
        const ProgramRun fromStdin = RunProgram({"-", "-o", "-"}, dir, settings);
        ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
        // Two empty outputs would compare equal below, so at least one picture is required.
        EXPECT_GT(ParseSummary(fromStdin.err).pictures, 0) << fromStdin.err;
        EXPECT_TRUE(fromStdin.out == fromFile.out) << input;
    }
}

// Counts occurrences by restarting the search one character after each hit, so overlapping ones
// count too: "aa" is found twice in "aaa".
long CountOf(const std::string &text, const std::string &part) {
    long n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const char kFieldsNote[] = "note: --fields changes nothing on this stream";

// The filter takes pictures coded interlaced as they are, fields woven line
// by line: no warning, every picture written, each rebuilt from its own
// fields (the library's tests look at the pictures).
TEST(Deinterlace, TakesStreamsCodedAsInterlacedWithoutAWord) {
    TempDir dir;
    for (const char *fixture : {"interlaced_mbaff_bff_176x144.264", "hevc_fields_tff_176x144.265",
                                "interlaced_mpeg4_176x144.m4v"}) {
        const ProgramRun run = RunProgram({vtest::FixturePath(fixture), "--deinterlace", "-o", "-"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(CountOf(run.err, "warning"), 0) << fixture << ": " << run.err;
        EXPECT_EQ(ParseSummary(run.err).pictures, 8) << fixture << ": " << run.err;
    }
}

TEST(Deinterlace, TakesFieldPicturesWithoutAWord) {
    const std::string stream = vtest::SharedStreamPath("freh4.264");
    if (stream.empty())
        GTEST_SKIP() << "shared stream freh4.264 (field pictures) is not in " << vtest::SharedStreamsDir();
    TempDir dir;
    const ProgramRun run = RunProgram({stream, "--deinterlace", "--frames", "5"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(CountOf(run.err, "warning"), 0) << run.err;
}

// --fields interleaves the halves of field-stacked pictures; on a stream
// coded interlaced, whose rows the library leaves woven, it says once that
// it changes nothing, and the pictures are those written without it.
TEST(Fields, SaysItChangesNothingOnWovenStreams) {
    TempDir dir;
    for (const char *fixture : {"interlaced_mbaff_bff_176x144.264", "hevc_fields_bff_160x128.265"}) {
        const ProgramRun with = RunProgram({vtest::FixturePath(fixture), "--fields", "-o", "-"}, dir);
        ASSERT_EQ(with.exitCode, 0) << with.err;
        EXPECT_EQ(CountOf(with.err, kFieldsNote), 1) << fixture << ": " << with.err;
        const ProgramRun without = RunProgram({vtest::FixturePath(fixture), "-o", "-"}, dir);
        EXPECT_TRUE(with.out == without.out) << fixture;
        EXPECT_EQ(CountOf(without.err, kFieldsNote), 0) << without.err;
    }
    const ProgramRun stacked =
        RunProgram({vtest::FixturePath("fieldstacked_704x480.264"), "--fields", "--frames", "2"}, dir);
    EXPECT_EQ(CountOf(stacked.err, kFieldsNote), 0) << "field-stacked pictures are interleaved: " << stacked.err;
}

std::string ValueOf(const std::string &text, const std::string &name) {
    for (const std::string &line : Lines(text))
        if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
    return "<none>";
}

struct InfoCase {
    const char *name;
    const char *encode; // ffmpeg options after the lavfi source; "" for the field-stacked fixture
    const char *matrix, *range, *fieldCoding;
    // The rate is both fed to the encoder and expected back, as "25" in the text and as the pair
    // [25, 1] in the JSON.
    int rate, sarNum, sarDen;
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing case; otherwise
// it would fall back to dumping the struct's bytes.
void PrintTo(const InfoCase &c, std::ostream *os) { *os << c.name << ": " << c.encode; }

class Info : public ::testing::TestWithParam<InfoCase> {};

// The text lines and the JSON say the same, and both say what the stream signals.
TEST_P(Info, TextAndJsonGiveTheSignalledParameters) {
    const InfoCase &c = GetParam();
    TempDir dir;
    std::string input = vtest::FixturePath("fieldstacked_704x480.264");
    if (*c.encode) {
        if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
        input = dir / "in.264";
        ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=size=320x240:rate=") + std::to_string(c.rate) +
                           " -frames:v 4 -c:v libx264 -threads 1 " + c.encode + " " + Quote(input)));
    }
    const ProgramRun text = RunProgram({"--info", input}, dir);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const std::string t(text.out.begin(), text.out.end());
    EXPECT_EQ(ValueOf(t, "colour matrix"), c.matrix) << t;
    EXPECT_EQ(ValueOf(t, "colour range"), c.range) << t;
    // Only the start of the text value is compared, so the line may say more after the expected
    // word; the JSON value has to match exactly.
    EXPECT_EQ(ValueOf(t, "field coding").substr(0, std::string(c.fieldCoding).size()), c.fieldCoding) << t;
    EXPECT_EQ(ValueOf(t, "frame rate"), std::to_string(c.rate)) << t;
    EXPECT_EQ(ValueOf(t, "sample aspect ratio"),
              std::to_string(c.sarNum) + ":" + std::to_string(c.sarDen)) << t;

    const ProgramRun json = RunProgram({"--info", "--json", input}, dir);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // The last argument turns exceptions off: malformed output gives a discarded value, which
    // fails the is_object check and prints the raw text. That check must come first, since value()
    // throws on anything but an object.
    const nlohmann::json j = nlohmann::json::parse(json.out.begin(), json.out.end(), nullptr, false);
    ASSERT_TRUE(j.is_object()) << std::string(json.out.begin(), json.out.end());
    EXPECT_EQ(j.value("file", ""), input);
    EXPECT_EQ(j.value("colour_matrix", ""), c.matrix);
    EXPECT_EQ(j.value("colour_range", ""), c.range);
    EXPECT_EQ(j.value("field_coding", ""), c.fieldCoding);
    EXPECT_EQ(j["frame_rate"], nlohmann::json::array({c.rate, 1}));
    EXPECT_EQ(j["sample_aspect_ratio"], nlohmann::json::array({c.sarNum, c.sarDen}));
    // stoi stops at the first character that is not a digit, so only the leading width of the text
    // value is compared.
    EXPECT_EQ(j["width"].get<int>(), std::stoi(ValueOf(t, "stream size")));
    EXPECT_EQ(j["decoder_size"][0].get<int>(), j["width"].get<int>());
    EXPECT_EQ(j["decoder_size"][1].get<int>(), j["height"].get<int>());
    // The comma closes the name, so a profile "High" is not taken for found in "profile High 10,".
    // The "?" default makes a missing key fail.
    EXPECT_NE(ValueOf(t, "stream").find("profile " + j.value("profile", "?") + ","), std::string::npos) << t;
}

// The lambda makes each case's name the test's suffix, as in
// Streams/Info.TextAndJsonGiveTheSignalledParameters/Mbaff, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, Info,
    ::testing::Values(
        InfoCase{"FieldStackedFixture", "", "unspecified", "unspecified", "progressive", 30, 1, 1},
        InfoCase{"Bt709LimitedSar4to3",
                 "-vf setsar=4/3 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
                 "-color_trc bt709 -color_range tv",
                 "bt709", "limited", "progressive", 25, 4, 3},
        InfoCase{"Bt601FullRange", "-pix_fmt yuv420p -colorspace smpte170m -color_range pc",
                 "smpte170m", "full", "progressive", 24, 1, 1},
        InfoCase{"Mbaff", "-pix_fmt yuv420p -flags +ildct+ilme -x264-params tff=1", "unspecified",
                 "unspecified", "interlaced", 25, 1, 1}),
    [](const ::testing::TestParamInfo<InfoCase> &info) { return info.param.name; });

// How a stream is interlaced, in the text and the JSON alike.
TEST(InfoInterlacing, NamesHowTheStreamIsInterlaced) {
    struct Case {
        std::string input;
        const char *fieldCoding; // the text's field coding line
        const char *interlacing; // the JSON's, null for none
        int decoderHeight;
    };
    std::vector<Case> cases = {
        {vtest::FixturePath("fieldstacked_704x480.264"), "progressive", nullptr, 480},
        {vtest::FixturePath("interlaced_mbaff_bff_176x144.264"),
         "interlaced (MBAFF frames), bottom field first", "MBAFF frames", 144},
        {vtest::FixturePath("interlaced_mpeg4_176x144.m4v"), "interlaced (woven frames), top field first",
         "woven frames", 144},
        {vtest::FixturePath("mpeg4_320x240_bframes.m4v"), "unknown", nullptr, 240},
        {vtest::FixturePath("hevc_fields_bff_160x128.265"),
         "interlaced (field pictures, paired into frames), field order as each picture says",
         "field pictures, paired into frames", 128},
    };
    const std::string fields = vtest::SharedStreamPath("freh4.264");
    if (!fields.empty())
        cases.push_back({fields, "interlaced (field pictures), top field first", "field pictures", 288});
    else
        std::cout << "shared stream freh4.264 (field pictures) is not in " << vtest::SharedStreamsDir()
                  << ": its case is left out\n";
    TempDir dir;
    for (const Case &c : cases) {
        const ProgramRun text = RunProgram({"--info", c.input}, dir);
        ASSERT_EQ(text.exitCode, 0) << text.err;
        const std::string t(text.out.begin(), text.out.end());
        EXPECT_EQ(ValueOf(t, "field coding"), c.fieldCoding) << t;
        const ProgramRun json = RunProgram({"--info", "--json", c.input}, dir);
        ASSERT_EQ(json.exitCode, 0) << json.err;
        const nlohmann::json j = nlohmann::json::parse(json.out.begin(), json.out.end(), nullptr, false);
        ASSERT_TRUE(j.is_object()) << std::string(json.out.begin(), json.out.end());
        if (c.interlacing) EXPECT_EQ(j.value("interlacing", ""), c.interlacing) << c.input;
        else EXPECT_TRUE(j["interlacing"].is_null()) << c.input;
        EXPECT_EQ(j["decoder_size"][1].get<int>(), c.decoderHeight) << c.input;
    }
}

TEST(InfoJson, SeveralInputsGiveAnArray) {
    TempDir dir;
    const ProgramRun run = RunProgram({"--info", "--json", vtest::FixturePath("odd_150x100.264"),
                                       vtest::FixturePath("baseline_320x240.264")}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out.begin(), run.out.end(), nullptr, false);
    ASSERT_TRUE(j.is_array()) << std::string(run.out.begin(), run.out.end());
    ASSERT_EQ(j.size(), 2u);
    // Neither 150 nor 100 is a multiple of the 16-pixel macroblock, so this also tells the cropped
    // size from the coded 160x112. The two entries must keep the order of the arguments.
    EXPECT_EQ(j[0]["decoder_size"], nlohmann::json::array({150, 100}));
    EXPECT_EQ(j[1]["decoder_size"], nlohmann::json::array({320, 240}));
}

// A size FFmpeg cannot make pictures of fails before any picture buffer is
// touched: the run's memory stays far below one picture of that size.
TEST(Size, TooLargeToAllocateFailsAtOnceWithTheReason) {
    TempDir dir;
    const std::string input = vtest::FixturePath("odd_150x100.264");
    const struct {
        const char *size, *format;
        // Width * height * bytes per pixel: 65535 * 65535 * 3 is about 12 GiB, and 20000 * 20000 *
        // 4 is 1.6e9 bytes, about 1.5 GiB.
        double gib; // one picture
    } cases[] = {{"65535x65535", "bgr24", 12.0}, {"20000x20000", "rgba", 1.5}};
    for (const auto &c : cases) {
        const ProgramRun run = RunProgram({input, "--size", c.size, "--format", c.format, "-o", "-"}, dir);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(std::string("a ") + c.size + " picture"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("larger than FFmpeg makes pictures"), std::string::npos) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.out.empty());
        // The limit is a quarter of one picture, in KiB: 12.0 gives 3145728 KiB (3 GiB), and 1.5
        // gives 393216 KiB (384 MiB).
        EXPECT_LT(double(run.peakMemoryKiB), c.gib * 1024 * 1024 / 4)
            << c.size << ": the run took " << run.peakMemoryKiB / 1024 << " MiB";
    }
}

} // namespace
