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
// every picture of such a copy, as its README says. Such a stream is
// compared in copies the test writes itself instead, each packet given the
// presentation time of its picture in FFmpeg's display order.
#include "tests/tools/program_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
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

// A copy of a stream without timestamps of its own, in the format of dst's
// extension, written here packet for packet with the presentation time its
// picture has in FFmpeg's display order (25 pictures a second; the second
// field of a pair, or a unit without a picture, 1/200 s after the packet
// before it) and decode times that rise and never pass them. "" when made,
// else what failed.
std::string WriteRetimedCopy(const std::string &src, const std::string &dst) {
    constexpr int64_t kPicture = 3600, kAfter = 450; // in 1/90000 s
    std::map<int64_t, int64_t> shownAt;              // packet position: place in display order
    for (const auto &f : Probe(src, "frame=pkt_pos")) {
        const int64_t pos = std::atoll(f.at(0).c_str());
        if (f.at(0) == "N/A" || !shownAt.emplace(pos, int64_t(shownAt.size())).second)
            return "pictures not told apart by their packets";
    }
    AVFormatContext *in = nullptr, *out = nullptr;
    AVPacket *pkt = av_packet_alloc();
    std::vector<AVPacket *> packets;
    std::string error;
    int video = -1;
    if (!pkt || avformat_open_input(&in, src.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0 ||
        (video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) < 0)
        error = "cannot read the source";
    while (error.empty() && av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == video) packets.push_back(av_packet_clone(pkt));
        av_packet_unref(pkt);
    }
    // Decode times: the earliest presentation time still to come, less the
    // packets before it still to come, so they rise and never pass the pts.
    std::vector<int64_t> pts(packets.size()), dts(packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto shown = shownAt.find(packets[i]->pos);
        pts[i] = shown != shownAt.end() ? shown->second * kPicture : i ? pts[i - 1] + kAfter : 0;
    }
    for (size_t i = packets.size(); i-- > 0;) {
        dts[i] = i + 1 < packets.size() ? std::min(pts[i], dts[i + 1] - 1) : pts[i];
    }
    AVStream *st = nullptr;
    if (error.empty() && (avformat_alloc_output_context2(&out, nullptr, nullptr, dst.c_str()) < 0 ||
                          !(st = avformat_new_stream(out, nullptr)) ||
                          avcodec_parameters_copy(st->codecpar, in->streams[video]->codecpar) < 0))
        error = "cannot make the output";
    if (error.empty()) {
        st->codecpar->codec_tag = 0;
        st->time_base = AVRational{1, 90000};
        if (avio_open(&out->pb, dst.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
            error = "the muxer takes no header";
    }
    for (size_t i = 0; error.empty() && i < packets.size(); ++i) {
        AVPacket *p = packets[i];
        p->stream_index = 0;
        p->pts = pts[i];
        p->dts = dts[i];
        p->duration = kPicture; // the last one, too, lies inside an edit list
        p->pos = -1;
        av_packet_rescale_ts(p, AVRational{1, 90000}, st->time_base);
        if (av_write_frame(out, p) < 0) error = "the muxer refused packet " + std::to_string(i);
    }
    if (error.empty() && av_write_trailer(out) < 0) error = "the muxer wrote no trailer";
    for (AVPacket *p : packets) av_packet_free(&p);
    av_packet_free(&pkt);
    if (out && out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return error;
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
    // Without timestamps of its own, the stream is given them.
    for (const std::string &container : untimed ? ContainersFor(s.codec) : std::vector<std::string>{}) {
        const std::string copy = dir / (base + ".retimed." + container);
        const std::string error = WriteRetimedCopy(s.path, copy);
        const std::string diff = error.empty() ? ComparePts(copy, dir) : "no copy: " + error;
        outcomes.push_back({container + " retimed", diff.empty() ? Outcome::kEqual : Outcome::kDiffers, diff});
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
// The same stream without its container has no timestamps: every plain
// copy is left out, for that reason alone, and every copy given them is
// compared.
TEST(ContainerPts, FixtureCopiesAreComparedAndTheRawStreamsRetimed) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "the ffmpeg command line tool is not installed";
    TempDir dir;
    const Source timed{"hevc_bframes_160x96.mp4", vtest::FixturePath("hevc_bframes_160x96.mp4"), "hevc"};
    ASSERT_EQ(Untimed(timed.path), 0);
    const auto outcomes = CompareCopies(timed, false, dir);
    ASSERT_EQ(outcomes.size(), 3u);
    for (const Outcome &o : outcomes) EXPECT_EQ(o.result, Outcome::kEqual) << o.container << ": " << o.detail;
    // The fixture itself, whose edit list takes out the B pictures' delay.
    EXPECT_EQ(ComparePts(timed.path, dir), "");

    const Source raw{"hevc_320x240_bframes.265", vtest::FixturePath("hevc_320x240_bframes.265"), "hevc"};
    ASSERT_EQ(Untimed(raw.path), 1);
    const auto rawOutcomes = CompareCopies(raw, true, dir);
    ASSERT_EQ(rawOutcomes.size(), 6u);
    for (size_t i = 0; i < rawOutcomes.size(); ++i)
        EXPECT_EQ(rawOutcomes[i].result, i < 3 ? Outcome::kExcluded : Outcome::kEqual)
            << rawOutcomes[i].container << ": " << rawOutcomes[i].detail;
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
