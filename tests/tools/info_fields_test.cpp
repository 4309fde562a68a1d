// Every field --info prints, as text and as JSON, against what ffprobe says
// of the same file, for every stream of the shared sets and the fixtures of
// each codec.
#include "tests/support/test_support.h"
#include "tests/tools/program_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#ifndef VANTORDEC_SHARED_STREAMS_MORE_DIR
#error "VANTORDEC_SHARED_STREAMS_MORE_DIR must name the shared camera-codec streams"
#endif

namespace {

using namespace ptest;
using nlohmann::json;

// The files a MANIFEST.tsv of a shared set names (its first column).
std::vector<std::string> ManifestFiles(const std::string &dir) {
    std::vector<std::string> files;
    // A missing or unreadable manifest makes the first getline fail, so the list comes back empty.
    // The tests below take an empty list as "set not installed" and skip.
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::string line;
    for (bool header = true; std::getline(in, line); header = false) {
        // A line without a tab is taken whole, because find gives npos and substr then runs to the
        // end. Blank lines yield an empty name and are dropped below, as is the header line.
        const std::string file = line.substr(0, line.find('\t'));
        if (!header && !file.empty()) files.push_back(dir + "/" + file);
    }
    return files;
}

// Gives ffprobe's report as JSON, null when the pipe cannot be opened. Quote is needed because the
// command goes through a shell.
json Ffprobe(const std::string &file) {
    std::string text;
    std::FILE *pipe = popen(("ffprobe -v error -show_format -show_streams -of json " + Quote(file)).c_str(), "r");
    if (!pipe) return json();
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    // With exceptions turned off, malformed or empty output becomes a discarded value instead of a
    // throw. is_object() is false for it, which is what Differences tests before it reads a
    // member.
    return json::parse(text, nullptr, false);
}

// "name: value" lines of the text output.
std::map<std::string, std::string> TextFields(const std::string &text) {
    std::map<std::string, std::string> fields;
    for (const std::string &line : Lines(text)) {
        // The split is at the first ": ", so a value may itself contain one: "file: a: b" gives
        // "file" and "a: b". Lines without the separator are ignored, and a repeated name keeps
        // its last value.
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

std::string Str(const json &j, const char *name, const std::string &otherwise = "") {
    // Looking up an absent key with [] on a const json is undefined, so contains comes first. A
    // member of another type, such as a number, also gives the fallback.
    return j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : otherwise;
}

// "30000/1001" as [30000, 1001], "0/0" as null.
json Rational(const std::string &text, char separator) {
    const size_t at = text.find(separator);
    // An absent field arrives here as an empty string, has no separator and becomes null. Zero
    // parts do the same further down, so "0/0" and the aspect ratio "0:1" both mean "not known".
    if (at == std::string::npos) return nullptr;
    const int num = std::stoi(text.substr(0, at)), den = std::stoi(text.substr(at + 1));
    if (num <= 0 || den <= 0) return nullptr;
    return json::array({num, den});
}

// FFmpeg's level as the standard writes it, computed apart from the program.
std::string Level(const std::string &codec, int level) {
    // The empty string stands for "no level", and Differences turns it into a JSON null. FFmpeg
    // marks an unknown level with a negative number, so those end here too.
    if (level <= 0) return "";
    char text[16];
    if (codec == "h264") {
        if (level == 9) return "1b";
        // H.264 levels are ten times the written one: 31 gives 31 / 10 = 3 and 31 % 10 = 1, so
        // "3.1". Level 1b has the number 9, which this formula would print as "0.9".
        std::snprintf(text, sizeof text, "%d.%d", level / 10, level % 10);
    } else if (codec == "hevc") {
        // H.265 levels are thirty times the written one, so a tenth is 3: 93 gives 93 / 30 = 3 and
        // (93 % 30) / 3 = 1, so "3.1", and 120 gives "4.0".
        std::snprintf(text, sizeof text, "%d.%d", level / 30, (level % 30) / 3);
    } else if (codec == "mpeg4") {
        std::snprintf(text, sizeof text, "%d", level);
    } else {
        return "";
    }
    return text;
}

// Every difference between the program's two outputs and ffprobe, one a line.
std::string Differences(const std::string &file) {
    // ExpectAllAgree runs several calls at once, so the directory handed to the program runs is
    // local to the call.
    TempDir dir;
    const json probe = Ffprobe(file);
    if (!probe.is_object() || !probe.contains("streams")) {
        // A file FFmpeg cannot read: --info says so too.
        const ProgramRun run = RunProgram({"--info", file}, dir);
        // Both tools refusing the file counts as agreement and gives no difference. --info must
        // then exit with 1 and leave standard output empty.
        return run.exitCode == 1 && run.out.empty() ? "" : "read by --info, not by ffprobe\n";
    }
    const ProgramRun textRun = RunProgram({"--info", file}, dir);
    const std::map<std::string, std::string> t = TextFields(std::string(textRun.out.begin(), textRun.out.end()));
    const ProgramRun jsonRun = RunProgram({"--info", "--json", file}, dir);
    // Parsing must not throw here, since the exit codes are looked at afterwards. A failed run is
    // then reported with its own error text rather than as bad JSON.
    const json j = json::parse(jsonRun.out.begin(), jsonRun.out.end(), nullptr, false);
    if (textRun.exitCode != 0 || jsonRun.exitCode != 0) return "--info failed: " + textRun.err + "\n";
    if (!j.is_object()) return "not JSON: " + std::string(jsonRun.out.begin(), jsonRun.out.end()) + "\n";

    std::string diff;
    // Compares JSON values, so the type counts as well: the number 25 and the string "25" differ.
    // A mismatch is added to the text and the checks go on, so one run lists them together.
    auto check = [&diff](const std::string &what, const json &got, const json &want) {
        if (got != want) diff += what + ": " + got.dump() + ", ffprobe: " + want.dump() + "\n";
    };
    const json &format = probe["format"];
    // The stream the program chose decides which of ffprobe's streams is compared. The -1 for an
    // absent index is caught before the cast to size_t, where it would turn into a huge number.
    const int index = j.value("stream_index", -1);
    if (index < 0 || size_t(index) >= probe["streams"].size()) return "no such stream: " + j.dump() + "\n";
    const json &s = probe["streams"][size_t(index)];
    const std::string codec = Str(s, "codec_name");

    check("file", j["file"], file);
    // at() throws for an absent name, so a missing text line is compared as an empty string and
    // shows up as a difference.
    check("text file", t.count("file") ? t.at("file") : "", file);
    check("container", j["container"], format["format_name"]);
    check("text container", t.count("container") ? t.at("container") : "",
          Str(format, "format_name") + " (" + Str(format, "format_long_name") + ")");
    check("stream_count", j["stream_count"], format["nb_streams"]);
    check("codec", j["codec"], codec);
    // ffprobe gives a profile FFmpeg has no name for as its number.
    const std::string profile = Str(s, "profile", "unknown");
    // A profile made up of digits and minus signs alone, such as "-99", is a bare number and is
    // expected as "unknown". One letter is enough to keep the name, as in "High 10".
    check("profile", j["profile"], profile.find_first_not_of("-0123456789") == std::string::npos ? "unknown" : profile);
    const std::string level = Level(codec, s.value("level", -99));
    check("level", j["level"], level.empty() ? json(nullptr) : json(level));
    // level_idc is FFmpeg's unscaled number beside the written level, 31 beside "3.1" for H.264.
    // The two are null together.
    check("level_idc", j["level_idc"], level.empty() ? json(nullptr) : s["level"]);
    char stream[256];
    // The profile is taken from the program's JSON, which was compared with ffprobe just above, so
    // this checks that text and JSON agree. Without a level the ", level " part disappears as a
    // whole.
    std::snprintf(stream, sizeof stream, "#%d of %d, %s, profile %s%s%s", index, format.value("nb_streams", 0),
                  codec.c_str(), j.value("profile", "").c_str(), level.empty() ? "" : ", level ", level.c_str());
    check("text stream", t.count("stream") ? t.at("stream") : "", stream);
    check("width", j["width"], s["width"]);
    check("height", j["height"], s["height"]);
    check("text stream size", t.count("stream size") ? t.at("stream size") : "",
          std::to_string(s.value("width", 0)) + "x" + std::to_string(s.value("height", 0)));
    check("pixel_format", j["pixel_format"], Str(s, "pix_fmt", "unknown"));
    check("text pixel format", t.count("pixel format") ? t.at("pixel format") : "", Str(s, "pix_fmt", "unknown"));
    const std::string space = Str(s, "color_space", "unknown");
    check("colour_matrix", j["colour_matrix"], space == "unknown" ? "unspecified" : space);
    const std::string range = Str(s, "color_range", "unknown");
    const std::string rangeName = range == "tv" ? "limited" : range == "pc" ? "full" : "unspecified";
    check("colour_range", j["colour_range"], rangeName);
    // The JSON value was held against ffprobe above, so the text need only match the JSON.
    check("text colour matrix", t.count("colour matrix") ? t.at("colour matrix") : "", j["colour_matrix"]);
    check("text colour range", t.count("colour range") ? t.at("colour range") : "", rangeName);
    // Field coding: progressive, or interlaced with the top or bottom field first.
    const std::string order = Str(s, "field_order", "unknown");
    const std::string coding = j.value("field_coding", "");
    if (order == "progressive" && coding.find("progressive") == std::string::npos)
        diff += "field_coding " + coding + ", ffprobe: progressive\n";
    // The first letter alone decides: "tb" asks for "top" just as "tt" does. An unknown order is
    // compared with nothing.
    if ((order == "tt" || order == "tb" || order == "bb" || order == "bt") &&
        (coding.find("interlaced") == std::string::npos ||
         j.value("field_order", "").find(order[0] == 't' ? "top" : "bottom") == std::string::npos))
        diff += "field coding " + coding + " " + j["field_order"].dump() + ", ffprobe: " + order + "\n";
    // The rate FFmpeg's tools give the stream: r_frame_rate, else the average.
    json rate = Rational(Str(s, "r_frame_rate"), '/');
    // A rate of "0/0" became null, which is what sends the choice to the average. The pair is
    // compared as whole numbers, so 30000/1001 is not rounded.
    if (rate.is_null()) rate = Rational(Str(s, "avg_frame_rate"), '/');
    check("frame_rate", j["frame_rate"], rate);
    check("sample_aspect_ratio", j["sample_aspect_ratio"], Rational(Str(s, "sample_aspect_ratio"), ':'));
    check("text sample aspect ratio", t.count("sample aspect ratio") ? t.at("sample aspect ratio") : "",
          s.contains("sample_aspect_ratio") && Str(s, "sample_aspect_ratio") != "0:1"
              ? Str(s, "sample_aspect_ratio") : std::string("unspecified"));
    check("reorder_delay", j["reorder_delay"], s["has_b_frames"]);
    const int delay = s.value("has_b_frames", 0);
    check("text reorder delay", t.count("reorder delay") ? t.at("reorder delay") : "",
          std::to_string(delay) + (delay == 1 ? " picture" : " pictures"));
    // ffprobe writes nb_frames and bit_rate as JSON strings, unlike width or has_b_frames, hence
    // the stoll. Absent and zero both mean that --info should give null.
    const long long frames = s.contains("nb_frames") ? std::stoll(Str(s, "nb_frames", "0")) : 0;
    check("frames", j["frames"], frames > 0 ? json(frames) : json(nullptr));
    const long long bitRate = s.contains("bit_rate") ? std::stoll(Str(s, "bit_rate", "0")) : 0;
    check("bit_rate", j["bit_rate"], bitRate > 0 ? json(bitRate) : json(nullptr));
    // A duration is given where the container knows it; ffprobe also prints
    // the guess from the bit rate, which --info leaves out.
    if (!j["duration_seconds"].is_null() &&
        std::fabs(j["duration_seconds"].get<double>() - std::stod(Str(format, "duration", "-1"))) > 0.0015)
        diff += "duration " + j["duration_seconds"].dump() + ", ffprobe: " + Str(format, "duration") + "\n";
    // Raw streams of NAL units are Annex B; the other codecs are stored as their pictures.
    const std::string stored = j.value("stored_as", "");
    const std::string demuxer = Str(format, "format_name");
    // The codec is asked first because for these two the container makes no difference. In the
    // last branch either Annex B or the codec's length-prefixed form will do, and "?" is a value
    // that cannot match, so that anything else is reported.
    if (codec == "mjpeg" || codec == "mpeg4") check("stored_as", stored, codec == "mjpeg" ? "jpeg" : "mpeg4");
    else if (demuxer == "h264" || demuxer == "hevc" || demuxer == "mpegts") check("stored_as", stored, "annexb");
    else if (stored != "annexb" && stored != (codec == "hevc" ? "hvcC" : "avcC")) check("stored_as", stored, "?");
    // The decoder's size: from its size query (cropping applied as FFmpeg
    // applies it on these streams), or the container's for the codecs without one.
    check("decoder_size", j["decoder_size"], json::array({s["width"], s["height"]}));
    const std::string from = codec == "h264" ? "GetInfo" : codec == "hevc" ? "HEVC_GetInfo" : "container";
    check("decoder_size_from", j["decoder_size_from"], from);
    for (const auto &line : t) {
        // rfind with position 0 tests whether the name starts with the prefix, without searching
        // the rest of it.
        if (line.first.rfind("decoder size (", 0) != 0) continue;
        check("text decoder size", line.second,
              std::to_string(s.value("width", 0)) + "x" + std::to_string(s.value("height", 0)));
        // Codecs sized by the container must not name a size query, and "GetInfo" is also found
        // inside "HEVC_GetInfo". For the other two the name must match exactly, as in "decoder
        // size (GetInfo)".
        if (from == "container" ? line.first.find("GetInfo") != std::string::npos
                                : line.first != "decoder size (" + from + ")")
            diff += "text names the size query '" + line.first + "' for " + codec + "\n";
    }
    return diff;
}

// The files run four at a time; each one's differences are reported with its name.
void ExpectAllAgree(const std::vector<std::string> &files) {
    std::vector<std::future<std::string>> running;
    std::vector<std::string> results(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        running.push_back(std::async(std::launch::async, Differences, files[i]));
        // The second condition flushes a last batch of fewer than four. With 6 files, batches end
        // at i = 3 and i = 5.
        if (running.size() == 4 || i + 1 == files.size()) {
            // The batch's first file is i + 1 - running.size(): for i = 5 and two running, results
            // 4 and 5 are filled. get() waits for its task and rethrows what it threw.
            for (size_t k = 0; k < running.size(); ++k) results[i + 1 - running.size() + k] = running[k].get();
            running.clear();
        }
    }
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(results[i], "") << files[i];
}

TEST(InfoAgainstFfprobe, FixturesOfEveryCodecAndContainer) {
    if (!HaveFfmpegCli()) GTEST_SKIP() << "ffprobe is not installed";
    ExpectAllAgree({vtest::FixturePath("fieldstacked_704x480.264"), vtest::FixturePath("mbaff_ip_176x144.264"),
                    vtest::FixturePath("baseline_320x240.ts"), vtest::FixturePath("crop_left16_304x240.264"),
                    vtest::FixturePath("hevc_320x240_bframes.265"), vtest::FixturePath("mjpeg_176x144_422.mjpeg"),
                    vtest::FixturePath("mpeg4_320x240_bframes.m4v"), vtest::FixturePath("yuv420p10_176x144.264")});
}

TEST(InfoAgainstFfprobe, SharedH264Streams) {
    const std::vector<std::string> files = ManifestFiles(vtest::SharedStreamsDir());
    // Without this skip an empty list would go through ExpectAllAgree and pass with nothing
    // compared.
    if (files.empty()) GTEST_SKIP() << "the shared H.264 streams are not in " << vtest::SharedStreamsDir();
    if (!HaveFfmpegCli()) GTEST_SKIP() << "ffprobe is not installed";
    ExpectAllAgree(files);
}

TEST(InfoAgainstFfprobe, SharedCameraCodecStreams) {
    const std::vector<std::string> files = ManifestFiles(VANTORDEC_SHARED_STREAMS_MORE_DIR);
    // The directory is a string literal from the build, so it joins the message at compile time.
    if (files.empty()) GTEST_SKIP() << "the shared camera-codec streams are not in " VANTORDEC_SHARED_STREAMS_MORE_DIR;
    if (!HaveFfmpegCli()) GTEST_SKIP() << "ffprobe is not installed";
    ExpectAllAgree(files);
}

} // namespace
