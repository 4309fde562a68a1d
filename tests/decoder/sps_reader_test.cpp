// The SPS reader against FFmpeg's own reading of every SPS of the fixtures
// and the conformance streams, against the streams' known picture sizes, and
// on damaged and out-of-range SPSs; and the reorder depth it derives.
#include "codecs/h264/h264_sps.h"
#include "tests/decoder/sps_writer.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/log.h>
}

namespace {

using spstest::MakeSps;
using spstest::SpsFields;
using vtest::Bytes;

// The SPS NAL units of a byte stream, each from its header byte to the next
// start code.
std::vector<Bytes> SpsUnitsOf(const Bytes &stream) {
    // A unit runs up to the next 00 00 01. When that start code has the four-byte form, its
    // leading zero stays at the end of the unit before: 67 AA 00 00 00 01 gives 67 AA 00.
    std::vector<Bytes> units;
    const size_t n = stream.size();
    for (size_t i = 0; i + 3 < n; ++i) {
        // Only the three-byte pattern is looked for; a four-byte start code matches one position
        // later.
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        const size_t header = i + 3;
        size_t end = header;
        while (end + 2 < n && !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] == 1)) ++end;
        // The search stopped for want of three more bytes, not at a start code, so the last unit
        // takes everything up to the end of the stream.
        if (end + 2 >= n) end = n;
        // The low five bits of the header byte are the NAL unit type and 7 is an SPS: 0x67 & 0x1F
        // is 7, while a PPS's 0x68 gives 8.
        if ((stream[header] & 0x1F) == 7) units.emplace_back(stream.begin() + header, stream.begin() + end);
        // The loop's own increment then lands on end, the first byte of the next start code.
        i = end - 1;
    }
    return units;
}

bool Read(const Bytes &nal, SequenceParameterSet *sps) {
    // An allocation of exactly the unit's size, so a read past it shows under ASan.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[nal.size() ? nal.size() : 1]);
    // An empty vector's data() may be null, which memcpy must not be given even for a length of
    // zero.
    if (!nal.empty()) std::memcpy(copy.get(), nal.data(), nal.size());
    return ReadSequenceParameterSet(copy.get(), nal.size(), sps);
}

// Takes off the four-byte start code in front of a made SPS, so that the NAL header comes first,
// as it does in the units SpsUnitsOf cuts out. The input must have at least four bytes.
Bytes WithoutStartCode(const Bytes &nal) { return Bytes(nal.begin() + 4, nal.end()); }

// FFmpeg's reading of an SPS: the syntax elements its trace_headers filter
// prints, by name.
std::vector<std::string> *g_traceLines = nullptr;

// An FFmpeg log callback gets no pointer of the caller's, so the lines go to the vector
// g_traceLines points at. A custom callback is also called for messages above the set log level,
// hence the test of the level here. Longer lines are cut to 511 characters.
void CaptureTrace(void *, int level, const char *fmt, va_list args) {
    if (!g_traceLines || level > AV_LOG_INFO) return;
    char line[512];
    vsnprintf(line, sizeof line, fmt, args);
    g_traceLines->push_back(line);
}

// Both maps are filled with emplace, so a name printed twice, such as an element found in both
// HRDs, keeps its first value and position.
struct Trace {
    std::map<std::string, long long> values;
    std::map<std::string, long long> bitPositions;  // counted from the NAL header's first bit
};

// Runs the unit through the filter with the log redirected, then parses the captured lines. The
// log callback, log level and g_traceLines are global to the process, so two calls must not
// overlap. If the filter fails at some step the maps come back without the SPS's elements, which
// callers detect by looking up a name they need.
Trace FfmpegTraceOf(const Bytes &nal) {
    std::vector<std::string> lines;
    g_traceLines = &lines;
    const int oldLevel = av_log_get_level();
    av_log_set_level(AV_LOG_INFO);
    av_log_set_callback(CaptureTrace);

    AVBSFContext *bsf = nullptr;
    AVPacket *pkt = av_packet_alloc();
    const Bytes annexB = [&] {
        // The filter is given a byte-stream packet, so the start code goes back in front of the
        // unit.
        Bytes b = {0, 0, 0, 1};
        b.insert(b.end(), nal.begin(), nal.end());
        return b;
    }();
    if (pkt && av_bsf_alloc(av_bsf_get_by_name("trace_headers"), &bsf) == 0) {
        // The codec has to be known before av_bsf_init, which checks it against those the filter
        // supports.
        bsf->par_in->codec_id = AV_CODEC_ID_H264;
        if (av_bsf_init(bsf) == 0 && av_new_packet(pkt, int(annexB.size())) == 0) {
            std::memcpy(pkt->data, annexB.data(), annexB.size());
            // Sending only hands the packet over; the filter does its work, and prints, when the
            // result is asked for. The packet received is of no interest.
            if (av_bsf_send_packet(bsf, pkt) == 0) av_bsf_receive_packet(bsf, pkt);
        }
    }
    // Reached on every path, also when an allocation failed: both free functions accept a pointer
    // to null.
    av_packet_free(&pkt);
    av_bsf_free(&bsf);
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(oldLevel);
    // The vector is local to this call, so the global pointer must not outlive it.
    g_traceLines = nullptr;

    Trace trace;
    for (const std::string &line : lines) {
        // A trace line holds the bit position, the element's name, its bits, and the value after
        // the last " = ". Lines without that separator, such as headings, are passed over.
        const size_t eq = line.rfind(" = ");
        if (eq == std::string::npos) continue;
        std::istringstream in(line);
        long long position = 0;
        std::string name;
        // A line that does not begin with a number and a name is some other log message.
        if (!(in >> position >> name)) continue;
        trace.values.emplace(name, std::stoll(line.substr(eq + 3)));
        trace.bitPositions.emplace(name, position);
    }
    return trace;
}

std::map<std::string, long long> FfmpegTrace(const Bytes &nal) { return FfmpegTraceOf(nal).values; }

// The last argument stands for an element that the SPS does not carry. Callers pass the value
// H.264 infers for an optional one, and mostly -1 for one that has to be there, so that its
// absence shows as a mismatch.
long long Get(const std::map<std::string, long long> &t, const char *name, long long absent) {
    const auto it = t.find(name);
    return it == t.end() ? absent : it->second;
}

// Every field of the record that FFmpeg also reads.
void ExpectSameAsFfmpeg(const SequenceParameterSet &s, const std::map<std::string, long long> &t) {
    // Without this, an empty trace would give a long list of mismatches against the absent values.
    // The assertion leaves only this function; the calling test goes on with its next SPS.
    ASSERT_TRUE(t.count("profile_idc")) << "FFmpeg did not read this SPS";
    EXPECT_EQ(s.profileIdc, Get(t, "profile_idc", -1));
    for (int i = 0; i < 6; ++i) {
        const std::string flag = "constraint_set" + std::to_string(i) + "_flag";
        // The flags sit in their byte from the top bit down: set 0 is 0x80, set 3 is 0x10 and set
        // 5 is 0x04.
        EXPECT_EQ((s.constraintFlags & (0x80 >> i)) != 0, Get(t, flag.c_str(), 0) != 0) << flag;
    }
    EXPECT_EQ(s.levelIdc, Get(t, "level_idc", -1));
    EXPECT_EQ(s.spsId, Get(t, "seq_parameter_set_id", -1));
    // Profiles without the high-profile fields do not code a chroma format; 4:2:0, which is 1, is
    // inferred, and so are the 8-bit depths below.
    EXPECT_EQ(s.chromaFormatIdc, Get(t, "chroma_format_idc", 1));
    EXPECT_EQ(s.separateColourPlane, Get(t, "separate_colour_plane_flag", 0) != 0);
    EXPECT_EQ(s.bitDepthLuma, 8 + Get(t, "bit_depth_luma_minus8", 0));
    EXPECT_EQ(s.bitDepthChroma, 8 + Get(t, "bit_depth_chroma_minus8", 0));
    EXPECT_EQ(s.scalingMatrixPresent, Get(t, "seq_scaling_matrix_present_flag", 0) != 0);
    EXPECT_EQ(s.log2MaxFrameNum, 4 + Get(t, "log2_max_frame_num_minus4", -1));
    EXPECT_EQ(s.pocType, Get(t, "pic_order_cnt_type", -1));
    EXPECT_EQ(s.maxNumRefFrames, Get(t, "max_num_ref_frames", -1));
    EXPECT_EQ(s.gapsInFrameNumAllowed, Get(t, "gaps_in_frame_num_allowed_flag", -1) != 0);
    EXPECT_EQ(s.frameMbsOnly, Get(t, "frame_mbs_only_flag", -1) != 0);
    EXPECT_EQ(s.mbAdaptiveFrameField, Get(t, "mb_adaptive_frame_field_flag", 0) != 0);
    EXPECT_EQ(s.widthInMbs, Get(t, "pic_width_in_mbs_minus1", -1) + 1);
    // With field coding allowed, a map unit is a pair of macroblock rows. Nine units are coded as
    // 8 and give (8 + 1) * 2 = 18 macroblock rows, or 288 luma rows before cropping.
    EXPECT_EQ(s.frameHeightInMbs, (Get(t, "pic_height_in_map_units_minus1", -1) + 1) * (s.frameMbsOnly ? 1 : 2));
    EXPECT_EQ(s.direct8x8Inference, Get(t, "direct_8x8_inference_flag", -1) != 0);
    EXPECT_EQ(s.frameCropping, Get(t, "frame_cropping_flag", -1) != 0);
    EXPECT_EQ(s.vuiPresent, Get(t, "vui_parameters_present_flag", -1) != 0);
    // These units are complete, so a VUI reported as cut short would mean the reader lost its
    // place in it.
    EXPECT_FALSE(s.vuiTruncated);
    EXPECT_EQ(s.aspectRatioPresent, Get(t, "aspect_ratio_info_present_flag", 0) != 0);
    EXPECT_EQ(s.aspectRatioIdc, Get(t, "aspect_ratio_idc", 0));
    // The sample aspect ratio is written out only for aspect_ratio_idc 255; other values choose it
    // from a table.
    if (s.aspectRatioIdc == 255) {
        EXPECT_EQ(s.sarWidth, Get(t, "sar_width", -1));
        EXPECT_EQ(s.sarHeight, Get(t, "sar_height", -1));
    }
    EXPECT_EQ(s.videoSignalTypePresent, Get(t, "video_signal_type_present_flag", 0) != 0);
    // 5 is the unspecified video format, and 2 in the three colour fields below likewise means
    // unspecified. They hold both when the VUI is missing and when it leaves the signal type out.
    EXPECT_EQ(s.videoFormat, Get(t, "video_format", 5));
    EXPECT_EQ(s.videoFullRange, Get(t, "video_full_range_flag", 0) != 0);
    EXPECT_EQ(s.colourDescriptionPresent, Get(t, "colour_description_present_flag", 0) != 0);
    EXPECT_EQ(s.colourPrimaries, Get(t, "colour_primaries", 2));
    EXPECT_EQ(s.transferCharacteristics, Get(t, "transfer_characteristics", 2));
    EXPECT_EQ(s.matrixCoefficients, Get(t, "matrix_coefficients", 2));
    EXPECT_EQ(s.chromaLocationPresent, Get(t, "chroma_loc_info_present_flag", 0) != 0);
    EXPECT_EQ(s.chromaSampleLocTop, Get(t, "chroma_sample_loc_type_top_field", 0));
    EXPECT_EQ(s.chromaSampleLocBottom, Get(t, "chroma_sample_loc_type_bottom_field", 0));
    EXPECT_EQ(s.timingInfoPresent, Get(t, "timing_info_present_flag", 0) != 0);
    EXPECT_EQ(s.numUnitsInTick, Get(t, "num_units_in_tick", 0));
    EXPECT_EQ(s.timeScale, Get(t, "time_scale", 0));
    EXPECT_EQ(s.fixedFrameRate, Get(t, "fixed_frame_rate_flag", 0) != 0);
    EXPECT_EQ(s.nalHrdPresent, Get(t, "nal_hrd_parameters_present_flag", 0) != 0);
    EXPECT_EQ(s.vclHrdPresent, Get(t, "vcl_hrd_parameters_present_flag", 0) != 0);
    EXPECT_EQ(s.lowDelayHrd, Get(t, "low_delay_hrd_flag", 0) != 0);
    EXPECT_EQ(s.picStructPresent, Get(t, "pic_struct_present_flag", 0) != 0);
    EXPECT_EQ(s.bitstreamRestrictionPresent, Get(t, "bitstream_restriction_flag", 0) != 0);
    // Zero here also stands for an absent restriction. Only bitstreamRestrictionPresent tells that
    // apart from a coded zero, which matters to ReorderDepth.
    EXPECT_EQ(s.maxNumReorderFrames, Get(t, "max_num_reorder_frames", 0));
    EXPECT_EQ(s.maxDecFrameBuffering, Get(t, "max_dec_frame_buffering", 0));
}

// Looks at the directory itself and not below it. Extensions are compared exactly, letter case
// included.
std::vector<std::string> StreamsIn(const std::string &dir, std::initializer_list<const char *> extensions) {
    std::vector<std::string> paths;
    std::error_code ec;
    // With an error code given, a directory that cannot be opened yields no entries instead of an
    // exception, so absent shared streams become an empty list.
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        for (const char *ext : extensions)
            if (entry.path().extension() == ext) paths.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting keeps the order of the checks and the SPS numbers in
    // failure messages stable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> SharedStreams() {
    return StreamsIn(VANTORDEC_SHARED_STREAMS_DIR, {".264", ".h264", ".jsv", ".avc"});
}

TEST(SpsReader, EverySpsOfTheFixturesAndConformanceStreamsReadsAsFfmpegReadsIt) {
    std::vector<std::string> paths = StreamsIn(VANTORDEC_TEST_DATA_DIR, {".264"});
    // Guards against a wrong data directory, with which the loop below would check nothing and
    // pass.
    ASSERT_GE(paths.size(), 10u);
    const std::vector<std::string> shared = SharedStreams();
    paths.insert(paths.end(), shared.begin(), shared.end());
    int count = 0;
    for (const std::string &path : paths) {
        for (const Bytes &nal : SpsUnitsOf(vtest::ReadFile(path))) {
            // The number runs on across all streams; it is not the SPS's index within the path
            // printed before it.
            SCOPED_TRACE(path + " SPS " + std::to_string(count));
            SequenceParameterSet sps;
            ASSERT_TRUE(Read(nal, &sps));
            ExpectSameAsFfmpeg(sps, FfmpegTrace(nal));
            ++count;
        }
    }
    std::printf("%d SPSs of %zu streams (%zu shared)\n", count, paths.size(), shared.size());
    if (shared.empty()) std::printf("shared streams not found in %s: fixtures only\n", VANTORDEC_SHARED_STREAMS_DIR);
}

// The conformance MANIFEST's picture size of each stream, for its first SPS.
std::map<std::string, std::string> ManifestSizes() {
    // A file that cannot be opened gives no lines and so an empty map, on which the caller skips
    // its conformance part.
    std::ifstream in(std::string(VANTORDEC_SHARED_STREAMS_DIR) + "/MANIFEST.tsv");
    std::map<std::string, std::string> sizes;
    std::string line;
    int column = -1;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
        // Until a line with the width_x_height column has been found, each line is taken as a
        // possible heading and none as data.
        if (column < 0) {
            for (size_t i = 0; i < cells.size(); ++i)
                if (cells[i] == "width_x_height") column = int(i);
            continue;
        }
        int w = 0, h = 0;
        // Keeps only rows whose cell begins with two numbers around an x. The text itself is
        // stored, not the parsed numbers, so it has to be spelled exactly like the "300x168" that
        // the test builds. The key is the first column, the file name.
        if (size_t(column) < cells.size() && std::sscanf(cells[column].c_str(), "%dx%d", &w, &h) == 2)
            sizes[cells[0]] = cells[column];
    }
    return sizes;
}

TEST(SpsReader, SizesAreThePicturesSizesWithCroppingApplied) {
    // The fixtures: the size of the first picture FFmpeg decodes.
    for (const std::string &path : StreamsIn(VANTORDEC_TEST_DATA_DIR, {".264"})) {
        SCOPED_TRACE(path);
        int w = 0, h = 0;
        vtest::DecodeFrames(vtest::ReadAccessUnits(path), [&](const AVFrame &f, size_t) {
            w = f.width;
            h = f.height;
            return false;
        });
        SequenceParameterSet sps;
        // at() throws on a stream without an SPS, which fails the test instead of reading past an
        // empty vector.
        ASSERT_TRUE(Read(SpsUnitsOf(vtest::ReadFile(path)).at(0), &sps));
        // Compared as one string, so that a failure shows both dimensions together.
        EXPECT_EQ(std::to_string(sps.width) + "x" + std::to_string(sps.height), std::to_string(w) + "x" + std::to_string(h));
    }
    // The conformance streams: the MANIFEST's sizes, which are the cropped
    // ones (CVFC1_Sony_C 300x168, where FFmpeg without its unaligned flag
    // gives 326x168; Static 152x100; 1080p coded as 1088 rows).
    const auto sizes = ManifestSizes();
    // Skipping returns from the test, so the check of the size-changing stream at the end is left
    // out too. Failures already recorded for the fixtures still count.
    if (sizes.empty()) GTEST_SKIP() << "no MANIFEST.tsv in " << VANTORDEC_SHARED_STREAMS_DIR << ": conformance sizes not checked";
    // Checks the list before it is relied on: this stream tells a list of cropped sizes from one
    // with other sizes, and a missing row throws.
    ASSERT_EQ(sizes.at("CVFC1_Sony_C.jsv"), "300x168");
    for (const auto &[file, size] : sizes) {
        SCOPED_TRACE(file);
        const auto units = SpsUnitsOf(vtest::ReadFile(std::string(VANTORDEC_SHARED_STREAMS_DIR) + "/" + file));
        ASSERT_FALSE(units.empty());
        SequenceParameterSet sps;
        ASSERT_TRUE(Read(units[0], &sps));
        EXPECT_EQ(std::to_string(sps.width) + "x" + std::to_string(sps.height), size);
    }
    // A stream that changes size: each SPS has its own.
    const std::string errorIP = vtest::SharedStreamPath("Error_I_P.264");
    if (!errorIP.empty()) {
        const auto units = SpsUnitsOf(vtest::ReadFile(errorIP));
        ASSERT_EQ(units.size(), 3u);
        SequenceParameterSet sps;
        ASSERT_TRUE(Read(units[1], &sps));
        EXPECT_EQ(sps.width, 640);
        EXPECT_EQ(sps.height, 480);
    }
}

// Made SPSs, each checked against FFmpeg's reading and for the size it gives.
TEST(SpsReader, MadeSpsOfEverySyntaxBranch) {
    const struct {
        const char *what;
        SpsFields f;
        // The coded size less each crop offset times its unit. In the first case 320 - 5 * 2 = 310
        // and 240 - 4 * 2 = 232. In the second, nine map units are 288 rows, and (1 + 1) * 4 = 8
        // of them are cropped, leaving 280. For 4:2:2 in fields the vertical unit is only 2: 256 -
        // 3 * 2 = 250.
        int width, height;
    } cases[] = {
        {"4:2:0 frame, cropped right and bottom", [] { SpsFields f; f.crop = true; f.cropRight = 5; f.cropBottom = 4; return f; }(), 310, 232},
        {"4:2:0 fields: vertical crop unit 4", [] { SpsFields f; f.frameMbsOnly = false; f.heightInMapUnits = 9; f.crop = true; f.cropTop = 1; f.cropBottom = 1; return f; }(), 320, 280},
        {"MBAFF", [] { SpsFields f; f.frameMbsOnly = false; f.mbaff = true; f.heightInMapUnits = 18; return f; }(), 320, 576},
        {"monochrome: crop unit 1", [] { SpsFields f; f.chromaFormat = 0; f.crop = true; f.cropLeft = 3; f.cropBottom = 5; return f; }(), 317, 235},
        {"4:2:2 fields: crop units 2 and 2", [] { SpsFields f; f.profile = 122; f.chromaFormat = 2; f.frameMbsOnly = false; f.heightInMapUnits = 8; f.crop = true; f.cropLeft = 1; f.cropTop = 3; return f; }(), 318, 250},
        {"4:4:4, 12 scaling lists, crop unit 1", [] { SpsFields f; f.profile = 244; f.chromaFormat = 3; f.scalingLists = true; f.crop = true; f.cropRight = 7; f.cropTop = 1; return f; }(), 313, 239},
        {"4:4:4 separate planes: crop unit 1", [] { SpsFields f; f.profile = 244; f.chromaFormat = 3; f.separateColourPlane = true; f.crop = true; f.cropRight = 1; f.cropBottom = 1; return f; }(), 319, 239},
        {"4:2:0 scaling lists, 12 bits", [] { SpsFields f; f.profile = 110; f.scalingLists = true; f.bitDepthLumaMinus8 = 4; f.bitDepthChromaMinus8 = 4; return f; }(), 320, 240},
        {"POC type 1 with a 255-entry cycle", [] { SpsFields f; f.pocType = 1; for (int i = 0; i < 255; ++i) f.pocCycle.push_back(i % 2 ? -2147483647LL : 2147483647LL); return f; }(), 320, 240},
        {"POC type 2, Baseline", [] { SpsFields f; f.profile = 66; f.pocType = 2; return f; }(), 320, 240},
        {"every VUI part, both HRDs of 32 CPBs", [] {
             // 255 makes the writer's explicit ratio, 64:45, part of the comparison with FFmpeg.
             SpsFields f; f.vui = true; f.aspectIdc = 255; f.sarW = 64; f.sarH = 45; f.signal = true; f.fullRange = true;
             f.colour = true; f.primaries = 9; f.transfer = 16; f.matrix = 9; f.chromaLoc = 2; f.timing = true;
             // 32 is the most CPBs an HRD may describe; the refusal test below tries 33.
             f.unitsInTick = 1001; f.timeScale = 60000; f.nalHrdCpbs = 32; f.vclHrdCpbs = 32; f.restriction = true;
             f.reorder = 3; f.buffering = 5; return f; }(), 320, 240},
        {"timing of 1/1: emulation prevention inside", [] { SpsFields f; f.vui = true; f.timing = true; f.unitsInTick = 1; f.timeScale = 1; return f; }(), 320, 240},
        {"the largest level's frame, 8192x4320", [] { SpsFields f; f.level = 62; f.widthInMbs = 512; f.heightInMapUnits = 270; return f; }(), 8192, 4320},
        {"the widest frame any level allows, 16880x16", [] { SpsFields f; f.widthInMbs = 1055; f.heightInMapUnits = 1; return f; }(), 16880, 16},
        {"the tallest, 16x16880 in field pairs", [] { SpsFields f; f.widthInMbs = 1; f.frameMbsOnly = false; f.heightInMapUnits = 527; return f; }(), 16, 16864},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes nal = WithoutStartCode(MakeSps(c.f));
        SequenceParameterSet sps;
        ASSERT_TRUE(Read(nal, &sps));
        EXPECT_EQ(sps.width, c.width);
        EXPECT_EQ(sps.height, c.height);
        // Size alone would not show a misread branch that later fields happen to survive, so the
        // whole record is compared as well.
        ExpectSameAsFfmpeg(sps, FfmpegTrace(nal));
    }
    // The emulation-prevention case really has a 00 00 03 in its bytes.
    SpsFields f;
    // Each of these two values is a 32-bit field, so a 1 is preceded by 31 zero bits. Wherever the
    // field starts within a byte, that covers at least three whole zero bytes, which a NAL unit
    // may not contain without a 03 put in.
    f.vui = f.timing = true;
    f.unitsInTick = f.timeScale = 1;
    const Bytes nal = MakeSps(f);
    bool prevented = false;
    // The start code is still in front here, but it cannot match by itself: 00 00 00 01 has no 03.
    for (size_t i = 2; i < nal.size(); ++i) prevented |= nal[i - 2] == 0 && nal[i - 1] == 0 && nal[i] == 3;
    EXPECT_TRUE(prevented);
}

TEST(SpsReader, RefusesOutOfRangeValues) {
    // Each case puts one limit to the test. The crop cases remove the whole picture: (80 + 80) * 2
    // = 320 columns, or 120 * 2 = 240 rows. H.264 also bounds each side by the square root of 8
    // times the largest frame size, 139264 macroblocks: 1055 squared is 1113025, within 1114112,
    // while 1056 squared is 1115136. At 1015 by 1015 both sides pass and only the area, 1030225
    // macroblocks, is too large.
    const struct {
        const char *what;
        SpsFields f;
    } cases[] = {
        {"sps id 32", [] { SpsFields f; f.id = 32; return f; }()},
        {"chroma_format_idc 4", [] { SpsFields f; f.chromaFormat = 4; return f; }()},
        {"15-bit luma", [] { SpsFields f; f.bitDepthLumaMinus8 = 7; return f; }()},
        {"15-bit chroma", [] { SpsFields f; f.bitDepthChromaMinus8 = 7; return f; }()},
        {"log2_max_frame_num 17", [] { SpsFields f; f.log2MaxFrameNumMinus4 = 13; return f; }()},
        {"POC type 3", [] { SpsFields f; f.pocType = 3; return f; }()},
        {"log2_max_poc_lsb 17", [] { SpsFields f; f.log2PocLsbMinus4 = 13; return f; }()},
        {"POC cycle of 256", [] { SpsFields f; f.pocType = 1; f.pocCycle.assign(256, 1); return f; }()},
        {"POC offset 2^31", [] { SpsFields f; f.pocType = 1; f.pocCycle = {2147483648LL}; return f; }()},
        {"17 reference frames", [] { SpsFields f; f.maxRefFrames = 17; return f; }()},
        {"16240x16240", [] { SpsFields f; f.widthInMbs = f.heightInMapUnits = 1015; return f; }()},
        {"one macroblock past the largest level", [] { SpsFields f; f.widthInMbs = 139265; f.heightInMapUnits = 1; return f; }()},
        {"1056 macroblocks wide", [] { SpsFields f; f.widthInMbs = 1056; f.heightInMapUnits = 1; return f; }()},
        {"1056 macroblocks high in field pairs", [] { SpsFields f; f.widthInMbs = 1; f.frameMbsOnly = false; f.heightInMapUnits = 528; return f; }()},
        {"65536 wide", [] { SpsFields f; f.widthInMbs = 4096; f.heightInMapUnits = 1; return f; }()},
        {"width far past 32 bits", [] { SpsFields f; f.widthInMbs = 0xFFFFFFFFull; return f; }()},
        {"crop that leaves no width", [] { SpsFields f; f.crop = true; f.cropLeft = 80; f.cropRight = 80; return f; }()},
        {"crop that leaves no height", [] { SpsFields f; f.crop = true; f.cropBottom = 120; return f; }()},
        {"crop offset near 2^32", [] { SpsFields f; f.crop = true; f.cropTop = 0xFFFFFFFEull; return f; }()},
        {"chroma sample location 6", [] { SpsFields f; f.vui = true; f.chromaLoc = 6; return f; }()},
        {"33 CPBs", [] { SpsFields f; f.vui = true; f.nalHrdCpbs = 33; return f; }()},
        {"17 reorder frames", [] { SpsFields f; f.vui = true; f.restriction = true; f.reorder = 17; f.buffering = 16; return f; }()},
        {"a DPB of 17 frames", [] { SpsFields f; f.vui = true; f.restriction = true; f.buffering = 17; return f; }()},
    };
    for (const auto &c : cases) {
        SequenceParameterSet sps;
        EXPECT_FALSE(Read(WithoutStartCode(MakeSps(c.f)), &sps)) << c.what;
        // A refusal must also show in the record itself, since ReorderDepth is given nothing else
        // and has to answer 0 for it.
        EXPECT_FALSE(sps.valid) << c.what;
        EXPECT_EQ(ReorderDepth(sps), 0) << c.what;
    }
}

TEST(SpsReader, RefusesWhatIsNotAnSps) {
    const Bytes good = WithoutStartCode(MakeSps(SpsFields{}));
    SequenceParameterSet sps;
    // The unchanged unit has to be accepted first, or the refusals below would prove nothing about
    // the bytes changed.
    ASSERT_TRUE(Read(good, &sps));
    Bytes pps = good;
    // NAL unit type 8, a PPS, with the body of a good SPS behind it: only the header byte can give
    // it away.
    pps[0] = 0x68;
    Bytes forbidden = good;
    // The top bit of a NAL header is the forbidden bit, which has to be zero; the type below it is
    // still 7.
    forbidden[0] |= 0x80;
    // profile, flags, level, then an exp-Golomb code of 32 zeros and more.
    const Bytes longCode = {0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
    for (const Bytes &bad : {Bytes{}, Bytes{0x67}, pps, forbidden, longCode}) EXPECT_FALSE(Read(bad, &sps));
    // A null input with a length, and below it a null record, have to be refused without being
    // touched.
    EXPECT_FALSE(ReadSequenceParameterSet(nullptr, 10, &sps));
    EXPECT_FALSE(ReadSequenceParameterSet(good.data(), good.size(), nullptr));
}

// Every cut of a real SPS: no read past the cut (the sanitizer build sees
// one), refused while the cut lies before the VUI, and read with the same
// fields but a shortened VUI after it.
TEST(SpsReader, TruncatedAtEveryByte) {
    std::vector<Bytes> samples;
    SpsFields full;
    // Everything that can follow the VUI flag is switched on, so the cuts fall inside as many
    // different VUI parts as possible.
    full.vui = full.signal = full.colour = full.timing = full.restriction = true;
    full.aspectIdc = 255;
    full.chromaLoc = 1;
    full.nalHrdCpbs = full.vclHrdCpbs = 3;
    full.crop = true;
    full.cropBottom = 2;
    full.scalingLists = true;
    samples.push_back(WithoutStartCode(MakeSps(full)));
    for (const char *name : {"test-25fps.h264", "MR1_BT_A.h264", "test_scalinglist_jm.264", "CVFC1_Sony_C.jsv"}) {
        // Shared streams that are not there are left out; the made SPS and the fixture are used in
        // every run.
        const std::string path = vtest::SharedStreamPath(name);
        if (!path.empty()) samples.push_back(SpsUnitsOf(vtest::ReadFile(path)).at(0));
    }
    samples.push_back(SpsUnitsOf(vtest::ReadFile(vtest::FixturePath("odd_150x100.264"))).at(0));

    for (const Bytes &nal : samples) {
        SequenceParameterSet whole;
        ASSERT_TRUE(Read(nal, &whole));
        const Trace trace = FfmpegTraceOf(nal);
        ASSERT_TRUE(trace.bitPositions.count("vui_parameters_present_flag"));
        // Bit 0 is the first bit of the NAL header, so this can be compared directly with the
        // length of a cut in bits.
        const size_t vuiFlagBit = size_t(trace.bitPositions.at("vui_parameters_present_flag"));
        // The trace counts bits with the emulation prevention bytes taken out. One of them before
        // the flag would place it 8 bits later in the unit than the trace says, so the samples
        // must have none up to the flag's byte.
        for (size_t i = 2; i <= vuiFlagBit / 8; ++i)
            ASSERT_FALSE(nal[i - 2] == 0 && nal[i - 1] == 0 && nal[i] == 3) << "bit positions would shift";
        for (size_t n = 0; n < nal.size(); ++n) {
            SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(nal.size()) + " bytes");
            SequenceParameterSet cut;
            const bool ok = Read(Bytes(nal.begin(), nal.begin() + n), &cut);
            // The first n bytes hold bits 0 to n * 8 - 1. With the flag at bit 100, 12 bytes end
            // at bit 95 and must be refused, while 13 bytes end at bit 103 and contain it.
            if (n * 8 <= vuiFlagBit) {
                EXPECT_FALSE(ok);
                continue;
            }
            // n is at least 1 here, as a cut of no bytes has been dealt with above. With its zeros
            // dropped, such a cut may end before the flag, so neither outcome is demanded.
            if (nal[n - 1] == 0) continue;  // trailing zeros are not part of the SPS
            ASSERT_TRUE(ok);
            // These fields are all coded before the VUI, and vuiPresent is the flag just shown to
            // be inside the cut, so none may depend on where the cut falls.
            EXPECT_EQ(cut.width, whole.width);
            EXPECT_EQ(cut.height, whole.height);
            EXPECT_EQ(cut.profileIdc, whole.profileIdc);
            EXPECT_EQ(cut.levelIdc, whole.levelIdc);
            EXPECT_EQ(cut.maxNumRefFrames, whole.maxNumRefFrames);
            EXPECT_EQ(cut.vuiPresent, whole.vuiPresent);
            // What was read completely is what the whole SPS says.
            if (cut.videoSignalTypePresent) {
                EXPECT_EQ(cut.matrixCoefficients, whole.matrixCoefficients);
            }
            if (cut.timingInfoPresent) {
                EXPECT_EQ(cut.timeScale, whole.timeScale);
            }
            if (cut.bitstreamRestrictionPresent) {
                EXPECT_EQ(cut.maxDecFrameBuffering, whole.maxDecFrameBuffering);
            }
            // A cut may have lost the VUI's own reorder count, so the depth may differ from the
            // whole SPS's, but it must stay within the 16 frames a DPB can hold.
            EXPECT_LE(ReorderDepth(cut), 16);
        }
        // The last cut inside the VUI reads as a shortened one.
        if (whole.bitstreamRestrictionPresent) {
            SequenceParameterSet cut;
            // Two bytes go because the last one may hold nothing but the stop bit. The bitstream
            // restriction is the final part of the VUI, so it is what such a cut damages, and a
            // half-read one must not be reported as present.
            ASSERT_TRUE(Read(Bytes(nal.begin(), nal.end() - 2), &cut));
            EXPECT_TRUE(cut.vuiTruncated);
            EXPECT_FALSE(cut.bitstreamRestrictionPresent);
        }
    }
}

// A few SPSs whose reorder depth follows from each branch of the rule.
TEST(ReorderDepth, FollowsTheSpsAndTheLevel) {
    const struct {
        const char *what;
        SpsFields f;
        // The level's buffer in macroblocks divided by the frame's, rounded down and capped at 16:
        // 45 * 36 = 1620 and 8100 / 1620 = 5; 900 / 99 gives 9. A VUI count comes before
        // everything else, as the Baseline case with a count of 1 shows. Without one, Baseline,
        // POC type 2 and the intra profiles give 0. 1080p at level 1 would divide to 0, as 396 is
        // less than 8160, so the largest level's buffer is used there.
        int depth;
    } cases[] = {
        {"Main, level 3, 720x576: 8100 / 1620", [] { SpsFields f; f.profile = 77; f.level = 30; f.widthInMbs = 45; f.heightInMapUnits = 36; return f; }(), 5},
        {"Main, level 3.1, 1280x720: 18000 / 3600", [] { SpsFields f; f.profile = 77; f.level = 31; f.widthInMbs = 80; f.heightInMapUnits = 45; return f; }(), 5},
        {"High, level 5.1, 4096x2160: 184320 / 34560", [] { SpsFields f; f.level = 51; f.widthInMbs = 256; f.heightInMapUnits = 135; return f; }(), 5},
        {"High, level 4, 1920x1088: 32768 / 8160", [] { SpsFields f; f.widthInMbs = 120; f.heightInMapUnits = 68; return f; }(), 4},
        {"Main, level 1.1, QCIF: 900 / 99", [] { SpsFields f; f.profile = 77; f.level = 11; f.widthInMbs = 11; f.heightInMapUnits = 9; return f; }(), 9},
        {"Main, level 1b (11 + constraint_set3), QCIF: 396 / 99", [] { SpsFields f; f.profile = 77; f.level = 11; f.constraintFlags = 0x10; f.widthInMbs = 11; f.heightInMapUnits = 9; return f; }(), 4},
        {"High, level 1b (9), QCIF", [] { SpsFields f; f.level = 9; f.widthInMbs = 11; f.heightInMapUnits = 9; return f; }(), 4},
        {"Main, level 5.1, QCIF: capped at 16", [] { SpsFields f; f.profile = 77; f.level = 51; f.widthInMbs = 11; f.heightInMapUnits = 9; return f; }(), 16},
        {"MBAFF, level 3: frame macroblocks count", [] { SpsFields f; f.level = 30; f.frameMbsOnly = false; f.mbaff = true; f.widthInMbs = 45; f.heightInMapUnits = 18; return f; }(), 5},
        {"an unknown level: the largest level's buffer", [] { SpsFields f; f.level = 99; f.widthInMbs = 120; f.heightInMapUnits = 68; return f; }(), 16},
        {"1080p at level 1: the largest level's buffer", [] { SpsFields f; f.level = 10; f.widthInMbs = 120; f.heightInMapUnits = 68; return f; }(), 16},
        {"8192x4320 at level 6.2: 696320 / 138240", [] { SpsFields f; f.level = 62; f.widthInMbs = 512; f.heightInMapUnits = 270; return f; }(), 5},
        {"the VUI's reorder count", [] { SpsFields f; f.vui = f.restriction = true; f.reorder = 3; return f; }(), 3},
        {"the VUI says no reordering", [] { SpsFields f; f.vui = f.restriction = true; f.reorder = 0; return f; }(), 0},
        {"Baseline", [] { SpsFields f; f.profile = 66; f.level = 30; return f; }(), 0},
        {"Main that obeys Baseline (constraint_set0)", [] { SpsFields f; f.profile = 77; f.constraintFlags = 0x80; return f; }(), 0},
        {"Baseline whose VUI says it reorders", [] { SpsFields f; f.profile = 66; f.vui = f.restriction = true; f.reorder = 1; return f; }(), 1},
        {"POC type 2", [] { SpsFields f; f.pocType = 2; return f; }(), 0},
        {"High 10 Intra", [] { SpsFields f; f.profile = 110; f.constraintFlags = 0x10; return f; }(), 0},
        {"CAVLC 4:4:4 Intra", [] { SpsFields f; f.profile = 44; return f; }(), 0},
        {"High 4:2:2 without constraint_set3 reorders", [] { SpsFields f; f.profile = 122; f.chromaFormat = 2; return f; }(), 16},
    };
    for (const auto &c : cases) {
        SequenceParameterSet sps;
        // A refused SPS has depth 0, which several cases expect, so reading must succeed before
        // the depth means anything.
        ASSERT_TRUE(Read(WithoutStartCode(MakeSps(c.f)), &sps)) << c.what;
        EXPECT_EQ(ReorderDepth(sps), c.depth) << c.what;
    }
}

TEST(ReorderDepth, OfTheConformanceStreams) {
    const struct {
        const char *file;
        // Worked out by the same rule from real SPSs: 320x240 is 20 * 15 = 300 macroblocks, and
        // 2376 / 300 rounds down to 7.
        int depth;
    } cases[] = {
        {"Cisco_Men_whisper_640x320_CABAC_Bframe_9.264", 16},  // Main, level 5.2, no VUI
        {"FRExt_MMCO4_Sony_B.264", 16},                        // High, level 3.1, CIF
        {"FRExt1_Panasonic.avc", 12},                          // High, level 2.1: 4752 / 396
        {"VID_1920x1080_cabac_temporal_direct.264", 2},        // the VUI says 2
        {"PPH10I1_Panasonic_A.264", 0},                        // High 10 Intra
        {"BA1_FT_C.264", 0},                                   // Constrained Baseline
        {"SVA_Base_B.264", 0},                                 // POC type 2
        {"test-25fps.h264", 7},                                // Main, level 1.3, 320x240: 2376 / 300
    };
    int checked = 0;
    for (const auto &c : cases) {
        const std::string path = vtest::SharedStreamPath(c.file);
        // Each missing stream is passed over by itself, so a partial set still checks what it has.
        if (path.empty()) continue;
        SequenceParameterSet sps;
        ASSERT_TRUE(Read(SpsUnitsOf(vtest::ReadFile(path)).at(0), &sps)) << c.file;
        EXPECT_EQ(ReorderDepth(sps), c.depth) << c.file;
        ++checked;
    }
    // Only a run that found none of the streams is reported as skipped; otherwise it would pass
    // without having compared anything.
    if (!checked) GTEST_SKIP() << "no shared streams in " << VANTORDEC_SHARED_STREAMS_DIR;
}

} // namespace
