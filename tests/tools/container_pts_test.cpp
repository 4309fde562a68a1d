// The pts --picture-info gives each written picture, against ffprobe's frames,
// on copies of a stream in every container that carries timestamps (made at
// test time with `ffmpeg -c copy`).
//
// A copy is left out of the comparison when it carries no presentation
// times: the source states a reorder delay (B pictures) and has no
// timestamps of its own (raw H.264 and H.265 with B pictures, MPEG-4 packed
// in AVI). FFmpeg cannot time such packets, so Matroska and MPEG-TS refuse
// them and MP4 writes pts = dts. In those MP4 copies the "pts" of the
// pictures in display order are decode times out of order, and ffprobe leaves
// pictures out: the muxer shifts the start by the reorder delay with an edit
// list that drops the first packets (H.265), or FFmpeg's H.264 decoder, told
// of no reorder depth, drops each picture it sees late. vantor-decode writes
// every picture of such a copy, as its README says.
#include "tests/tools/program_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef VANTORDEC_SHARED_STREAMS_MORE_DIR
#define VANTORDEC_SHARED_STREAMS_MORE_DIR ""
#endif

namespace {

using namespace ptest;

std::string Capture(const std::string &command) {
    std::string text;
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    return text;
}

// ffprobe's entries of one kind for the first video stream, one line each,
// fields split at commas.
std::vector<std::vector<std::string>> Probe(const std::string &file, const std::string &entries,
                                            const std::string &options = "") {
    std::vector<std::vector<std::string>> rows;
    const std::string text = Capture("ffprobe -v error " + options + " -select_streams v:0 -show_entries " + entries +
                                     " -of csv=p=0 " + Quote(file) + " 2>/dev/null");
    for (const std::string &line : Lines(text)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

struct Source {
    std::string name, path, codec;
};

// -1 when FFmpeg finds no video stream in the file; 1 when the file carries
// no presentation times FFmpeg could copy: it states a reorder delay (B
// pictures) and packets come without a pts; 0 otherwise.
int Untimed(const std::string &file) {
    const auto stream = Probe(file, "stream=has_b_frames");
    if (stream.empty() || stream[0].empty()) return -1;
    if (std::atoi(stream[0][0].c_str()) == 0) return 0;
    for (const auto &p : Probe(file, "packet=pts"))
        if (p.empty() || p[0] == "N/A") return 1;
    return 0;
}

// Every packet's pts is its dts.
bool PtsAreDts(const std::string &file) {
    for (const auto &p : Probe(file, "packet=pts,dts"))
        if (p.size() < 2 || p[0] != p[1]) return false;
    return true;
}

std::vector<std::string> ContainersFor(const std::string &codec) {
    if (codec == "mjpeg") return {"mkv", "mp4", "mov"};
    return {"mkv", "mp4", "ts"};
}

struct Outcome {
    std::string container;
    enum { kEqual, kExcluded, kDiffers } result;
    std::string detail;
};

// A message when the pts of the pictures vantor-decode writes from file are
// not ffprobe's frames', in order; "" when they are.
std::string ComparePts(const std::string &file, const TempDir &dir) {
    const std::string info = dir / (fs::path(file).filename().string() + ".jsonl");
    const ProgramRun run = RunProgram({file, "--picture-info", info}, dir);
    if (run.exitCode != 0) return "vantor-decode exit " + std::to_string(run.exitCode) + ": " + run.err;
    std::vector<nlohmann::json> lines;
    for (const std::string &line : Lines(ReadText(info)))
        if (!line.empty() && line[0] == '{') lines.push_back(nlohmann::json::parse(line));
    const auto frames = Probe(file, "frame=pts_time");
    if (lines.size() != frames.size())
        return std::to_string(lines.size()) + " pictures written, ffprobe " + std::to_string(frames.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const nlohmann::json &pts = lines[i]["pts"];
        const std::string &want = frames[i].at(0);
        if (want == "N/A" || !pts.is_number())
            return "picture " + std::to_string(i) + ": pts " + pts.dump() + ", ffprobe " + want;
        if (std::fabs(pts.get<double>() - std::atof(want.c_str())) > 1e-6)
            return "picture " + std::to_string(i) + ": pts " + pts.dump() + ", ffprobe " + want;
    }
    return "";
}

std::vector<Outcome> CompareCopies(const Source &s, bool untimed, const TempDir &dir) {
    std::vector<Outcome> outcomes;
    std::string base;
    for (char c : s.name) base += std::isalnum((unsigned char)c) ? c : '_';
    for (const std::string &container : ContainersFor(s.codec)) {
        const std::string copy = dir / (base + "." + container);
        const std::string log = copy + ".log";
        if (!Ffmpeg("-i " + Quote(s.path) + " -map 0:v:0 -c copy " + Quote(copy) + " 2>" + Quote(log))) {
            if (untimed) outcomes.push_back({container, Outcome::kExcluded, "packets without timestamps refused"});
            else outcomes.push_back({container, Outcome::kDiffers, "ffmpeg made no copy: " + ReadText(log)});
            continue;
        }
        if (untimed && PtsAreDts(copy)) {
            outcomes.push_back({container, Outcome::kExcluded, "pts = dts, decode times only"});
            continue;
        }
        const std::string diff = ComparePts(copy, dir);
        outcomes.push_back({container, diff.empty() ? Outcome::kEqual : Outcome::kDiffers, diff});
    }
    return outcomes;
}

std::string Describe(const std::vector<Outcome> &outcomes) {
    std::string text;
    for (const Outcome &o : outcomes)
        text += " | " + o.container + " " +
                (o.result == Outcome::kEqual ? "equal" : o.result == Outcome::kExcluded ? "excluded (" + o.detail + ")"
                                                                                         : "DIFFERS: " + o.detail);
    return text;
}

// A committed file with timestamps and B pictures: every copy is compared.
// The same stream without its container has no timestamps: every copy is
// left out, for that reason alone.
TEST(ContainerPts, FixtureCopiesAreComparedAndTheRawStreamsLeftOut) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    const Source timed{"hevc_bframes_160x96.mp4", vtest::FixturePath("hevc_bframes_160x96.mp4"), "hevc"};
    ASSERT_EQ(Untimed(timed.path), 0);
    const auto outcomes = CompareCopies(timed, false, dir);
    ASSERT_EQ(outcomes.size(), 3u);
    for (const Outcome &o : outcomes) EXPECT_EQ(o.result, Outcome::kEqual) << o.container << ": " << o.detail;
    // The fixture itself, whose edit list starts the pictures after 0.
    EXPECT_EQ(ComparePts(timed.path, dir), "");

    const Source raw{"hevc_320x240_bframes.265", vtest::FixturePath("hevc_320x240_bframes.265"), "hevc"};
    ASSERT_EQ(Untimed(raw.path), 1);
    for (const Outcome &o : CompareCopies(raw, true, dir))
        EXPECT_EQ(o.result, Outcome::kExcluded) << o.container << ": " << o.detail;
}

std::vector<Source> SharedSources() {
    std::vector<Source> sources;
    const std::pair<std::string, int> sets[] = {{vtest::SharedStreamsDir(), -1},
                                                {VANTORDEC_SHARED_STREAMS_MORE_DIR, 6}};
    for (const auto &[dir, codecColumn] : sets) {
        std::ifstream in(dir + "/MANIFEST.tsv");
        std::string line;
        for (bool header = true; std::getline(in, line); header = false) {
            if (header) continue;
            std::vector<std::string> fields;
            std::stringstream row(line);
            for (std::string f; std::getline(row, f, '\t');) fields.push_back(f);
            if (fields.empty() || fields[0].empty()) continue;
            const std::string codec = codecColumn < 0 ? "h264" : codecColumn < (int)fields.size() ? fields[codecColumn] : "";
            if (!codec.empty()) sources.push_back({fields[0], dir + "/" + fields[0], codec});
        }
    }
    // Without the shared sets: one entry that says so when it runs.
    if (sources.empty()) sources.push_back({"none", "", ""});
    return sources;
}

void PrintTo(const Source &s, std::ostream *os) { *os << s.name; }

class SharedContainerPts : public ::testing::TestWithParam<Source> {};

TEST_P(SharedContainerPts, EqualFfprobesInEveryCopyWithTimestamps) {
    const Source &s = GetParam();
    if (s.path.empty())
        GTEST_SKIP() << "no shared streams in " << vtest::SharedStreamsDir() << " or "
                     << VANTORDEC_SHARED_STREAMS_MORE_DIR;
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    const int untimed = Untimed(s.path);
    if (untimed < 0) GTEST_SKIP() << s.name << ": FFmpeg finds no video stream in it";
    TempDir dir;
    const auto outcomes = CompareCopies(s, untimed == 1, dir);
    std::printf("%s%s\n", s.name.c_str(), Describe(outcomes).c_str());
    for (const Outcome &o : outcomes) EXPECT_NE(o.result, Outcome::kDiffers) << s.name << "." << o.container << ": " << o.detail;
}

std::string NameOf(const ::testing::TestParamInfo<Source> &info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum((unsigned char)c) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shared, SharedContainerPts, ::testing::ValuesIn(SharedSources()), NameOf);

} // namespace
