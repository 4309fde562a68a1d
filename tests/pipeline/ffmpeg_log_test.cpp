// FFmpeg's messages stay off the host's standard error unless the host asks
// for them with VANTORDEC_FFMPEG_LOG, and the host's own FFmpeg logging is
// left as the host set it.
#include "pipeline/ffmpeg_log.h"
#include "tests/pipeline/decode_test_util.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

TEST(FFmpegLog, LevelNames) {
    const struct {
        const char *text;
        bool accepted;
        int level;
    } cases[] = {
        {"quiet", true, AV_LOG_QUIET},     {"panic", true, AV_LOG_PANIC},
        {"fatal", true, AV_LOG_FATAL},     {"error", true, AV_LOG_ERROR},
        {"warning", true, AV_LOG_WARNING}, {"info", true, AV_LOG_INFO},
        {"verbose", true, AV_LOG_VERBOSE}, {"debug", true, AV_LOG_DEBUG},
        {"trace", true, AV_LOG_TRACE},     {"Warning", false, 0},
        {"warn", false, 0},                {"info ", false, 0},
        {"", false, 0},                    {"24", false, 0},
    };
    for (const auto &c : cases) {
        int level = -99;
        EXPECT_EQ(ParseFFmpegLogLevel(c.text, &level), c.accepted) << '"' << c.text << '"';
        EXPECT_EQ(level, c.accepted ? c.level : -99) << '"' << c.text << '"';
    }
    int level = -99;
    EXPECT_FALSE(ParseFFmpegLogLevel(nullptr, &level));
    EXPECT_FALSE(ChooseFFmpegLogLevel(25));
    EXPECT_FALSE(ChooseFFmpegLogLevel(1000));
    // The host's member takes FFmpeg's numbers.
    EXPECT_EQ(CVantorDec::SetFFmpegLogLevel(AV_LOG_ERROR), 1);
    EXPECT_EQ(CurrentFFmpegLogLevel(), AV_LOG_ERROR);
    EXPECT_EQ(CVantorDec::SetFFmpegLogLevel(AV_LOG_ERROR + 1), 0);
    EXPECT_EQ(CurrentFFmpegLogLevel(), AV_LOG_ERROR);
    EXPECT_EQ(CVantorDec::SetFFmpegLogLevel(AV_LOG_QUIET), 1);
}

// A message at level L of a context opened with the offset reaches FFmpeg's
// callback at L + offset, which the default callback prints when that is at
// most the process's level, looking only at its low byte.
TEST(FFmpegLog, TheOffsetLetsThroughExactlyTheChosenLevels) {
    const int processLevels[] = {AV_LOG_QUIET, AV_LOG_ERROR, AV_LOG_INFO, AV_LOG_DEBUG, AV_LOG_TRACE};
    const int chosenLevels[] = {AV_LOG_QUIET,   AV_LOG_FATAL,   AV_LOG_ERROR, AV_LOG_WARNING,
                                AV_LOG_INFO,    AV_LOG_VERBOSE, AV_LOG_DEBUG, AV_LOG_TRACE};
    const int hostLevel = av_log_get_level();
    for (int process : processLevels) {
        av_log_set_level(process);
        for (int chosen : chosenLevels) {
            ASSERT_TRUE(ChooseFFmpegLogLevel(chosen));
            const int offset = FFmpegLogOffset();
            for (int level = AV_LOG_FATAL; level <= AV_LOG_TRACE; ++level) {
                const int moved = level + offset;
                const int seen = moved >= 0 ? (moved & 0xff) : moved;
                EXPECT_EQ(seen <= process, level <= chosen)
                    << "process " << process << " chosen " << chosen << " message " << level;
            }
        }
    }
    ChooseFFmpegLogLevel(AV_LOG_QUIET);
    av_log_set_level(hostLevel);
}

// What a host that uses FFmpeg itself has set stays set, and its own messages
// keep their levels; the library's decoder sends nothing the host's level
// admits.
std::string g_admitted;

void HostCallback(void *avcl, int level, const char *fmt, va_list args) {
    if (level > av_log_get_level()) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, args);
    const AVClass *c = avcl ? *static_cast<AVClass **>(avcl) : nullptr;
    g_admitted += std::string(c ? c->class_name : "-") + ": " + line;
}

TEST(FFmpegLog, TheHostsOwnLoggingIsLeftAlone) {
    ASSERT_TRUE(ChooseFFmpegLogLevel(AV_LOG_QUIET));
    av_log_set_level(AV_LOG_DEBUG);
    av_log_set_callback(HostCallback);
    g_admitted.clear();
    {
        vtest::Host host(COLOR_SPACE_BGR24, 320, 240, DEC_FLAG_TOPDOWN);
        std::vector<vtest::Bytes> units = vtest::FixtureUnits("baseline_320x240.264");
        for (size_t i = 1; i < units.size(); ++i)
            for (size_t k = 0; k < 64 && k < units[i].size() / 4; ++k)
                units[i][units[i].size() / 2 + k] = uint8_t(0x5A ^ (k * 13));
        EXPECT_FALSE(host.DecodeAll(units).empty());
    }
    EXPECT_EQ(g_admitted, "");
    av_log(nullptr, AV_LOG_ERROR, "the host's own\n");
    EXPECT_EQ(g_admitted, "-: the host's own\n");
    EXPECT_EQ(av_log_get_level(), AV_LOG_DEBUG);
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_INFO);
}

#ifdef VANTORDEC_FFMPEG_LOG_PROBE

using ProbeRun = vtest::ProgramRun;

// The probe host started with VANTORDEC_FFMPEG_LOG and VANTORDEC_THREADS
// (null: unset).
ProbeRun RunProbe(const char *value, const char *fixture, const char *size, bool damaged,
                  const char *threads = nullptr) {
    return vtest::RunWithEnvironment({{"VANTORDEC_FFMPEG_LOG", value}, {"VANTORDEC_THREADS", threads}},
                                     std::string("'") + VANTORDEC_FFMPEG_LOG_PROBE + "' '" +
                                         vtest::FixturePath(fixture) + "' " + size +
                                         (damaged ? " damaged" : " intact"));
}

bool Holds(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

// The damaged stream makes the decoder report errors ("error while decoding
// MB"), what it conceals (info) and, at debug, every unit it reads; the
// full-range stream used to make libswscale warn about a "deprecated pixel
// format" once per conversion context, whatever the host chose.
TEST(FFmpegLog, TheHostsStandardErrorGetsOnlyWhatItAskedFor) {
    const char *fullRange = "colour_bt709_pc_320x180.264";
    const char *damaged = "baseline_320x240.264";
    const struct {
        const char *value; // null: unset
        const char *fixture, *size;
        bool damaged;
        const char *shown;  // null: nothing at all
        const char *hidden; // a message of the next level up
    } cases[] = {
        {nullptr, fullRange, "320x180", false, nullptr, nullptr},
        {nullptr, damaged, "320x240", true, nullptr, nullptr},
        {"quiet", damaged, "320x240", true, nullptr, nullptr},
        {"error", damaged, "320x240", true, "error while decoding MB", "concealing"},
        {"info", damaged, "320x240", true, "concealing", "nal_unit_type"},
        {"debug", damaged, "320x240", true, "nal_unit_type", nullptr},
        {"warning", fullRange, "320x180", false, nullptr, nullptr},
        {"debug", fullRange, "320x180", false, "nal_unit_type", nullptr},
    };
    for (const auto &c : cases) {
        const std::string what = std::string(c.value ? c.value : "(unset)") + " " + c.fixture;
        const ProbeRun r = RunProbe(c.value, c.fixture, c.size, c.damaged);
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_TRUE(Holds(r.out, "failures 0") && !Holds(r.out, "pictures 0 ")) << what << ": " << r.out;
        EXPECT_FALSE(Holds(r.err, "deprecated pixel format")) << what << ":\n" << r.err;
        if (!c.shown) {
            EXPECT_EQ(r.err, "") << what;
            continue;
        }
        EXPECT_TRUE(Holds(r.err, c.shown)) << what << ":\n" << r.err;
        if (c.hidden) {
            EXPECT_FALSE(Holds(r.err, c.hidden)) << what << ":\n" << r.err;
        }
    }
}

// With frame threads, a stream whose SPS asks for a deeper reorder buffer
// gets a fresh decoder before its first slice; it is as quiet, or as loud.
TEST(FFmpegLog, ARestartedDecoderKeepsTheChoice) {
    const char *fixture = "progressive_352x288_bframes.264";
    const ProbeRun quiet = RunProbe(nullptr, fixture, "352x288", true, "4:frame");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(Holds(quiet.out, "pictures 30 failures 0")) << quiet.out;
    EXPECT_EQ(quiet.err, "");
    const ProbeRun loud = RunProbe("error", fixture, "352x288", true, "4:frame");
    EXPECT_TRUE(Holds(loud.err, "error while decoding MB")) << loud.err;
}

// The library measures the host's output size with FFmpeg, which refuses a
// size of nothing with a line of its own, outside any decoder.
TEST(FFmpegLog, AnOutputSizeFFmpegRefusesIsRefusedQuietly) {
    const ProbeRun quiet = RunProbe(nullptr, "baseline_320x240.264", "0x100", false);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(Holds(quiet.out, "pictures 0 ")) << quiet.out;
    EXPECT_EQ(quiet.err, "");
    const ProbeRun loud = RunProbe("error", "baseline_320x240.264", "0x100", false);
    EXPECT_TRUE(Holds(loud.err, "Picture size 0x100 is invalid")) << loud.err;
}

TEST(FFmpegLog, AnUnknownValueIsRefusedLoudlyAndFFmpegStaysQuiet) {
    const ProbeRun r = RunProbe("loud", "baseline_320x240.264", "320x240", true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "vantordec: VANTORDEC_FFMPEG_LOG=\"loud\" is not quiet, panic, fatal, error, "
                     "warning, info, verbose, debug or trace; FFmpeg stays quiet\n");
}

#endif

} // namespace
