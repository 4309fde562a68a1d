// Every stream of the shared camera-codec set (H.265, Motion JPEG, MPEG-4
// Part 2), decoded by a host over the public header (decode calls, then
// AVC_Flush), against FFmpeg's own BGR24 output from the set's MANIFEST: the
// frame count and the md5 of every frame's bytes. Skips, saying why, when
// the set is not there.
#include "tests/codecs/codec_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

namespace {

using codectest::CodecHost;
using vtest::Bytes;

struct Row {
    std::string file, codec, size;
    int frames = 0;
    std::string md5;
    bool damaged = false;
};

// The columns the comparison needs. The library converts with fast bilinear
// scaling, and every picture the decoder gives counts once: the passthrough
// columns at one thread.
std::vector<Row> ReadManifest(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::vector<Row> rows;
    if (!std::getline(in, line)) return rows;
    std::vector<std::string> names;
    for (std::stringstream ss(line); std::getline(ss, line, '\t');) names.push_back(line);
    auto column = [&](const char *name) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        return names.size();
    };
    const size_t file = column("file"), codec = column("codec"), size = column("width_x_height"),
                 frames = column("passthrough_frames"),
                 md5 = column("rgb_bgr24_md5_threads1_passthrough_fast_bilinear");
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        for (std::stringstream ss(line); std::getline(ss, line, '\t');) f.push_back(line);
        if (f.size() < names.size()) continue;
        Row r{f[file], f[codec], f[size], std::atoi(f[frames].c_str()), f[md5]};
        r.damaged = r.file.rfind("dmg_", 0) == 0;
        rows.push_back(r);
    }
    return rows;
}

AVCodecID CodecOf(const std::string &name) {
    if (name == "hevc") return AV_CODEC_ID_HEVC;
    if (name == "mjpeg") return AV_CODEC_ID_MJPEG;
    if (name == "mpeg4") return AV_CODEC_ID_MPEG4;
    return AV_CODEC_ID_NONE;
}

bool IsContainer(const std::string &file) {
    return file.size() > 4 && file.compare(file.size() - 4, 4, ".avi") == 0;
}

struct Outcome {
    int frames = 0, failures = 0;
    std::string md5;
};

Outcome Summarize(const std::vector<Bytes> &pictures) {
    AVMD5 *md5 = av_md5_alloc();
    av_md5_init(md5);
    Outcome o;
    for (const Bytes &p : pictures) av_md5_update(md5, p.data(), p.size());
    o.frames = int(pictures.size());
    uint8_t sum[16];
    av_md5_final(md5, sum);
    av_free(md5);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    o.md5 = hex;
    return o;
}

Outcome DecodeThroughTheLibrary(const std::vector<Bytes> &units, AVCodecID codec, int w, int h) {
    CodecHost host(codec, COLOR_SPACE_BGR24, w, h, DEC_FLAG_TOPDOWN);
    int failures = 0;
    Outcome o = Summarize(host.DecodeAllAndFlush(units, &failures));
    o.failures = failures;
    return o;
}

// The MANIFEST's md5s come from a 64-bit FFmpeg. The inverse DCT of Motion
// JPEG and MPEG-4 Part 2 is not bit-exact from one FFmpeg build to another
// (the 32-bit Windows build picks other code), so there the library is held
// to the FFmpeg it runs on, decoding in the same process.
bool IdctVariesByBuild(AVCodecID codec) {
#ifdef _WIN32
    return codec == AV_CODEC_ID_MJPEG || codec == AV_CODEC_ID_MPEG4;
#else
    (void)codec;
    return false;
#endif
}

Outcome DecodeThroughFFmpeg(const std::vector<Bytes> &units, AVCodecID codec, int w, int h) {
    std::vector<Bytes> pictures;
    for (auto &p : vtest::ReferenceDecodeCodec(units, codec, AV_PIX_FMT_BGR24, w, h))
        pictures.push_back(std::move(p.pixels));
    return Summarize(pictures);
}

TEST(SharedCameraStreams, EveryStreamEqualsFFmpegsBgr24Output) {
    const std::string dir = VANTORDEC_SHARED_STREAMS_MORE_DIR;
    const auto rows = ReadManifest(dir + "/MANIFEST.tsv");
    if (rows.empty()) GTEST_SKIP() << "the shared camera-codec streams are not in " << dir;
    for (const Row &r : rows) {
        const AVCodecID codec = CodecOf(r.codec);
        ASSERT_NE(codec, AV_CODEC_ID_NONE) << r.file;
        const std::string path = dir + "/" + r.file;
        AVCodecID found = codec;
        const auto units = IsContainer(r.file) ? vtest::ReadContainerUnits(path, &found)
                                               : vtest::ReadCodecUnits(path, codec);
        ASSERT_FALSE(units.empty()) << r.file;
        EXPECT_EQ(found, codec) << r.file;
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(r.size.c_str(), "%dx%d", &w, &h), 2) << r.file;
        const Outcome o = DecodeThroughTheLibrary(units, codec, w, h);
        Row expected = r;
        if (IdctVariesByBuild(codec) && !r.damaged) {
            const Outcome here = DecodeThroughFFmpeg(units, codec, w, h);
            expected.frames = here.frames;
            expected.md5 = here.md5;
        }
        const bool same = o.frames == expected.frames && o.md5 == expected.md5;
        std::printf("%-52s %4d/%4d frames  %s  failed calls %d\n", r.file.c_str(), o.frames, r.frames,
                    same ? "md5 equal" : "md5 DIFFERS", o.failures);
        // Damaged streams need only come through: their reference is
        // FFmpeg's concealment, not something to equal.
        if (r.damaged) continue;
        EXPECT_EQ(o.frames, expected.frames) << r.file;
        EXPECT_EQ(o.md5, expected.md5) << r.file;
    }
}

} // namespace
