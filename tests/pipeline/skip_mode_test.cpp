// Skip modes per object: which pictures are written (those FFmpeg's own
// skip_frame decodes), that a skipped unit's call writes nothing, what is
// counted as not shown, and how the choice lives with the object.
#include "codecs/h264/h264_unit_kind.h"
#include "pipeline/decode_context.h"
#include "tests/codecs/codec_host.h"
#include "tests/decoder_fields.h"
#include "tests/pipeline/units_not_shown.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <ostream>

namespace {

using vtest::Bytes;

constexpr int kW = 176, kH = 144;

struct Stream {
    const char *fixture;
    AVCodecID codec;
};

void PrintTo(const Stream &s, std::ostream *os) { *os << s.fixture; }

const std::vector<Bytes> &UnitsOf(const Stream &s) {
    static std::map<std::string, std::vector<Bytes>> cache;
    auto &u = cache[s.fixture];
    if (u.empty()) u = vtest::ReadCodecUnits(vtest::FixturePath(s.fixture), s.codec);
    return u;
}

// Every picture FFmpeg's decoder gives with skip_frame set to discard, in its
// output order: one thread, every frame taken after every packet, drained
// at the end; nothing of the library.
std::vector<Bytes> FFmpegPictures(const std::vector<Bytes> &units, AVCodecID id, AVDiscard discard) {
    std::vector<Bytes> pictures;
    const AVCodec *codec = avcodec_find_decoder(id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->skip_frame = discard;
    ctx->thread_count = 1;
    if (id == AV_CODEC_ID_H264) ctx->flags |= AV_CODEC_FLAG_UNALIGNED;
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    auto take = [&] {
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            pictures.push_back(vtest::ConvertFrame(*frame, AV_PIX_FMT_BGR24, kW, kH).pixels);
            av_frame_unref(frame);
        }
    };
    for (const Bytes &u : units) {
        Bytes padded(u);
        padded.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = padded.data();
        pkt->size = int(u.size());
        avcodec_send_packet(ctx, pkt);
        take();
    }
    avcodec_send_packet(ctx, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return pictures;
}

struct HostRun {
    std::vector<vtest::CallResult> calls;
    std::vector<Bytes> pictures; // of the calls, then of the flush
    int64_t notShown = 0;        // units not shown over the run
};

HostRun Decode(codectest::CodecHost &host, const std::vector<Bytes> &units) {
    HostRun run;
    vtest::NotShownCount count;
    for (const Bytes &u : units) {
        run.calls.push_back(host.Call(u));
        count.AfterCall(host.dec, run.calls.back().wrote);
        if (run.calls.back().wrote) run.pictures.push_back(run.calls.back().picture);
    }
    for (int i = 0; i < 64; ++i) {
        vtest::CallResult r = host.Flush();
        count.AfterCall(host.dec, r.wrote);
        if (r.result != 1) break;
        if (r.wrote) run.pictures.push_back(std::move(r.picture));
    }
    run.notShown = count.Total(host.dec);
    return run;
}

class SkipModes : public ::testing::TestWithParam<Stream> {};

// Mode 1 and 2 give the pictures FFmpeg's nonref and nonkey (nointra for
// H.265) give, all of them and no others; the calls of the units skipped
// return 1 and write nothing, and each skipped unit is counted.
TEST_P(SkipModes, WritesThePicturesTheDecodersOwnSkippingGives) {
    const Stream &s = GetParam();
    const auto &units = UnitsOf(s);
    ASSERT_FALSE(units.empty());
    const auto all = FFmpegPictures(units, s.codec, AVDISCARD_DEFAULT);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const AVDiscard discard = mode == 1 ? AVDISCARD_NONREF
                                  : s.codec == AV_CODEC_ID_HEVC ? AVDISCARD_NONINTRA
                                                                : AVDISCARD_NONKEY;
        const auto expected = FFmpegPictures(units, s.codec, discard);
        codectest::CodecHost host(s.codec, COLOR_SPACE_BGR24, kW, kH, DEC_FLAG_TOPDOWN);
        ASSERT_EQ(host.dec.SetSkipMode(mode), 1);
        const HostRun run = Decode(host, units);
        ASSERT_EQ(run.pictures.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(run.pictures[i] == expected[i]) << i;
        for (const auto &c : run.calls) EXPECT_EQ(c.result, 1);
        // JPEG pictures are all key pictures; the others' modes skip some.
        if (s.codec == AV_CODEC_ID_MJPEG) EXPECT_EQ(expected.size(), all.size());
        else EXPECT_LT(expected.size(), all.size());
        EXPECT_EQ(run.notShown, int64_t(all.size() - expected.size()));
    }
}

// Under mode 2 with one thread, each key picture is written on its own
// unit's call (key pictures follow each other in display order as they are
// decoded, so none waits behind the stream's reorder delay), and it is the
// full decode's picture of that unit.
TEST_P(SkipModes, KeyPicturesComeOutOnTheirOwnCalls) {
    const Stream &s = GetParam();
    const auto &units = UnitsOf(s);
    const auto keys = FFmpegPictures(units, s.codec, s.codec == AV_CODEC_ID_HEVC ? AVDISCARD_NONINTRA : AVDISCARD_NONKEY);
    const auto all = FFmpegPictures(units, s.codec, AVDISCARD_DEFAULT);
    codectest::CodecHost host(s.codec, COLOR_SPACE_BGR24, kW, kH, DEC_FLAG_TOPDOWN);
    ASSERT_EQ(host.dec.SetSkipMode(2), 1);
    size_t written = 0;
    for (const Bytes &u : units) {
        const vtest::CallResult r = host.Call(u);
        if (!r.wrote) continue;
        ASSERT_LT(written, keys.size());
        EXPECT_TRUE(r.picture == keys[written]) << written;
        bool inFullDecode = false;
        for (const Bytes &q : all) inFullDecode = inFullDecode || q == r.picture;
        EXPECT_TRUE(inFullDecode) << written;
        ++written;
    }
    EXPECT_EQ(written, keys.size());
    EXPECT_EQ(host.Flush().result, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SkipModes,
                         ::testing::Values(Stream{"gop10_bframes_176x144.264", AV_CODEC_ID_H264},
                                           Stream{"hevc_gop10_bframes_176x144.265", AV_CODEC_ID_HEVC},
                                           Stream{"mpeg4_gop10_bframes_176x144.m4v", AV_CODEC_ID_MPEG4},
                                           Stream{"mjpeg_320x240_420.mjpeg", AV_CODEC_ID_MJPEG}));

// Leaving mode 2 in the middle of a GOP: nothing is written until the next
// key picture (the pictures before it would be predicted from pictures never
// decoded), and from there every picture is the full decode's.
TEST(SkipMode, LeavingKeyPicturesOnlyWaitsForTheNextKeyPicture) {
    const Stream s{"hevc_gop10_bframes_176x144.265", AV_CODEC_ID_HEVC};
    const auto &units = UnitsOf(s);
    const auto all = FFmpegPictures(units, s.codec, AVDISCARD_DEFAULT);
    ASSERT_EQ(all.size(), 30u);
    codectest::CodecHost host(s.codec, COLOR_SPACE_BGR24, kW, kH, DEC_FLAG_TOPDOWN);
    ASSERT_EQ(host.dec.SetSkipMode(2), 1);
    std::vector<Bytes> pictures;
    for (size_t k = 0; k < units.size(); ++k) {
        if (k == 4) {
            ASSERT_EQ(host.dec.SetSkipMode(0), 1);
        }
        vtest::CallResult r = host.Call(units[k]);
        EXPECT_EQ(r.result, 1) << k;
        if (r.wrote) pictures.push_back(std::move(r.picture));
    }
    for (int i = 0; i < 16; ++i) {
        vtest::CallResult r = host.Flush();
        if (r.result != 1) break;
        pictures.push_back(std::move(r.picture));
    }
    // The first key picture, then the second GOP on: 1 + 20 pictures.
    ASSERT_EQ(pictures.size(), 21u);
    EXPECT_TRUE(pictures[0] == all[0]);
    for (size_t i = 1; i < pictures.size(); ++i) EXPECT_TRUE(pictures[i] == all[9 + i]) << i;
}

// The choice is the decoder state's: a copy shares it, AVC_Flush keeps it,
// values outside 0..2 are refused and change nothing.
TEST(SkipMode, LivesWithTheDecoderState) {
    const Stream s{"mpeg4_gop10_bframes_176x144.m4v", AV_CODEC_ID_MPEG4};
    const auto &units = UnitsOf(s);
    const size_t keys = FFmpegPictures(units, s.codec, AVDISCARD_NONKEY).size();
    codectest::CodecHost host(s.codec, COLOR_SPACE_BGR24, kW, kH, DEC_FLAG_TOPDOWN);
    EXPECT_EQ(host.dec.SetSkipMode(3), 0);
    EXPECT_EQ(host.dec.SetSkipMode(-1), 0);
    EXPECT_EQ(host.dec.SetLatencyMode(2), 0);
    ASSERT_EQ(host.dec.SetSkipMode(2), 1);
    EXPECT_EQ(host.dec.SetSkipMode(7), 0);
    EXPECT_EQ(Decode(host, units).pictures.size(), keys);
    // After the flush, a second pass over the stream: still key pictures only.
    EXPECT_EQ(Decode(host, units).pictures.size(), keys);

    // A copy made with operator= shares the decoder state and its choice.
    CVantorDec copy;
    copy = host.dec;
    ASSERT_EQ(copy.SetSkipMode(0), 1);
    EXPECT_EQ(Decode(host, units).pictures.size(), 30u);
}

// With frame threads the skipped units still go to the decoder (its threads
// hand a picture out only as further units come in), which skips them by
// its own setting: the same pictures, and the key pictures are not kept
// waiting for the next one.
TEST(SkipMode, FrameThreadsWriteTheSamePictures) {
    const Stream s{"gop10_bframes_176x144.264", AV_CODEC_ID_H264};
    const auto &units = UnitsOf(s);
    codectest::CodecHost one(s.codec, COLOR_SPACE_BGR24, kW, kH, DEC_FLAG_TOPDOWN);
    ASSERT_EQ(one.dec.SetSkipMode(1), 1);
    const HostRun single = Decode(one, units);
    ASSERT_EQ(CVantorDec::SetDecoderThreads(4, 1), 1);
    codectest::CodecHost threaded(s.codec, COLOR_SPACE_BGR24, kW, kH, DEC_FLAG_TOPDOWN);
    ASSERT_EQ(CVantorDec::SetDecoderThreads(1, 0), 1);
    ASSERT_EQ(threaded.dec.SetSkipMode(1), 1);
    const HostRun run = Decode(threaded, units);
    ASSERT_EQ(run.pictures.size(), single.pictures.size());
    for (size_t i = 0; i < run.pictures.size(); ++i) EXPECT_TRUE(run.pictures[i] == single.pictures[i]) << i;
    EXPECT_EQ(run.notShown, single.notShown);
}

} // namespace

namespace {

// Field-coded key pictures: an IDR first field and its second field, which
// is no IDR field itself. Mode 2 decodes the pair whole (FFmpeg's own nonkey
// decodes the first field alone), so each picture is the full decode's.
TEST(SkipMode, KeyFieldPairsAreDecodedWhole) {
    for (const char *name : {"freh4.264", "HCAFF1_HHI.264", "CVFC1_Sony_C.jsv"}) {
        SCOPED_TRACE(name);
        const std::string path = vtest::SharedStreamPath(name);
        if (path.empty()) {
            std::printf("shared stream %s is not in %s: skipped\n", name, vtest::SharedStreamsDir().c_str());
            continue;
        }
        const auto units = vtest::ReadAccessUnits(path);
        codectest::CodecHost full(AV_CODEC_ID_H264, COLOR_SPACE_BGR24, kW, kH, DEC_FLAG_TOPDOWN);
        const HostRun every = Decode(full, units);
        for (int threads : {1, 4}) {
            if (threads > 1) {
                ASSERT_EQ(CVantorDec::SetDecoderThreads(threads, 1), 1);
            }
            codectest::CodecHost keys(AV_CODEC_ID_H264, COLOR_SPACE_BGR24, kW, kH, DEC_FLAG_TOPDOWN);
            ASSERT_EQ(CVantorDec::SetDecoderThreads(1, 0), 1);
            ASSERT_EQ(keys.dec.SetSkipMode(2), 1);
            const HostRun run = Decode(keys, units);
            ASSERT_GE(run.pictures.size(), 1u) << threads;
            for (const Bytes &p : run.pictures) {
                bool found = false;
                for (const Bytes &q : every.pictures) found = found || p == q;
                EXPECT_TRUE(found) << threads;
            }
        }
    }
}

} // namespace

namespace {

// Switching a running H.264 stream to key pictures only: the pictures of
// the units decoded before are all written (on the calls of the units skipped
// next), none lost, and from the next key picture after them each key
// picture comes out on its own call.
TEST(SkipMode, SwitchingToKeyPicturesMidStreamLosesNothingAndCatchesUp) {
    const Stream s{"gop10_bframes_176x144.264", AV_CODEC_ID_H264};
    const auto &units = UnitsOf(s);
    const auto all = FFmpegPictures(units, s.codec, AVDISCARD_DEFAULT);
    std::vector<size_t> keyUnits;
    for (size_t k = 0; k < units.size(); ++k)
        if (H264UnitSkipped(units[k].data(), units[k].size(), 2) == 0) keyUnits.push_back(k);
    ASSERT_EQ(keyUnits.size(), 3u);
    const size_t switchAt = keyUnits[1] - 3;  // a few units into the first GOP's end
    codectest::CodecHost host(s.codec, COLOR_SPACE_BGR24, kW, kH, DEC_FLAG_TOPDOWN);
    std::vector<Bytes> pictures;
    std::vector<size_t> wroteOn;
    vtest::NotShownCount count;
    for (size_t k = 0; k < units.size(); ++k) {
        if (k == switchAt) {
            ASSERT_EQ(host.dec.SetSkipMode(2), 1);
        }
        vtest::CallResult r = host.Call(units[k]);
        count.AfterCall(host.dec, r.wrote);
        if (r.wrote) {
            pictures.push_back(std::move(r.picture));
            wroteOn.push_back(k);
        }
    }
    for (int i = 0; i < 32; ++i) {
        vtest::CallResult r = host.Flush();
        count.AfterCall(host.dec, r.wrote);
        if (r.result != 1) break;
        pictures.push_back(std::move(r.picture));
        wroteOn.push_back(units.size());
    }
    // Every picture is the full decode's, in its order, and the last two
    // key pictures are written on their own calls.
    size_t at = 0;
    for (const Bytes &p : pictures) {
        while (at < all.size() && all[at] != p) ++at;
        ASSERT_LT(at, all.size()) << "a picture not in the full decode, or out of order";
        ++at;
    }
    EXPECT_EQ(int64_t(pictures.size()) + count.Total(host.dec), int64_t(units.size()));
    ASSERT_GE(wroteOn.size(), 2u);
    EXPECT_EQ(wroteOn[wroteOn.size() - 1], keyUnits[2]);
    EXPECT_EQ(wroteOn[wroteOn.size() - 2], keyUnits[1]);
}

} // namespace

namespace {

struct Threads {
    int count, mode;
    const char *name;
};

struct SwitchCase {
    Stream stream;
    Threads threads;
};

void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.stream.fixture << ", " << c.threads.name; }

// The tag of the picture each call wrote (-1: none), every unit tagged with
// its index; the skip mode switched to 2 before unit switchAt (never when
// past the end; from the start when 0); the flush's pictures after the
// units' calls, tagged as their units.
struct TaggedRun {
    std::vector<long long> perCall;
    std::vector<long long> flushed;
};

TaggedRun DecodeSwitching(const SwitchCase &c, const std::vector<Bytes> &units, size_t switchAt) {
    EXPECT_EQ(CVantorDec::SetDecoderThreads(c.threads.count, c.threads.mode), 1);
    codectest::CodecHost host(c.stream.codec, COLOR_SPACE_BGR24, kW, kH, DEC_FLAG_TOPDOWN);
    EXPECT_EQ(CVantorDec::SetDecoderThreads(1, 0), 1);
    auto tagOf = [&](bool wrote) {
        VANTORDEC_PICTURE_INFO info{};
        info.cbSize = sizeof info;
        return wrote && host.dec.GetPictureInfo(&info) == 1 ? info.llTag : -1;
    };
    TaggedRun run;
    for (size_t k = 0; k < units.size(); ++k) {
        if (k == switchAt) {
            EXPECT_EQ(host.dec.SetSkipMode(2), 1);
        }
        host.dec.SetUnitTag((long long)k);
        const vtest::CallResult r = host.Call(units[k]);
        EXPECT_EQ(r.result, 1) << k;
        run.perCall.push_back(tagOf(r.wrote));
    }
    for (int i = 0; i < 64; ++i) {
        const vtest::CallResult r = host.Flush();
        if (r.result != 1) break;
        if (r.wrote) run.flushed.push_back(tagOf(true));
    }
    return run;
}

std::vector<long long> AllWritten(const TaggedRun &run) {
    std::vector<long long> tags;
    for (long long t : run.perCall)
        if (t >= 0) tags.push_back(t);
    tags.insert(tags.end(), run.flushed.begin(), run.flushed.end());
    return tags;
}

class SwitchToKeyPictures : public ::testing::TestWithParam<SwitchCase> {};

// Switching a running stream to key pictures only, with any threads: every
// picture of the units decoded before the switch is written, in display
// order, on the calls right after it (those of the units skipped next), and
// from there each key picture on its own unit's call, nothing left for the
// flush. Without the decoder drained at the switch, H.265 and MPEG-4 wrote
// each key picture behind what the decoder held from before, to the end of
// the stream; frame threads held key pictures back for many calls even from
// the first unit.
TEST_P(SwitchToKeyPictures, WritesWhatWasHeldThenEachKeyPictureOnItsCall) {
    const SwitchCase &c = GetParam();
    const auto &units = UnitsOf(c.stream);
    const std::vector<long long> full = AllWritten(DecodeSwitching(c, units, units.size()));
    ASSERT_EQ(full.size(), units.size());
    const std::vector<long long> keys = AllWritten(DecodeSwitching(c, units, 0));
    ASSERT_GE(keys.size(), 3u);
    for (size_t switchAt : {size_t(5), size_t(13)}) {
        SCOPED_TRACE("switched before unit " + std::to_string(switchAt));
        const TaggedRun run = DecodeSwitching(c, units, switchAt);
        const std::vector<long long> written = AllWritten(run);
        // The full decode's pictures, in its order, none twice.
        size_t at = 0;
        for (long long t : written) {
            while (at < full.size() && full[at] != t) ++at;
            ASSERT_LT(at, full.size()) << "picture of unit " << t << " not in the full decode's order";
            ++at;
        }
        // Each unit decoded before the switch is written, the last of them
        // on call lastHeld.
        size_t lastHeld = 0;
        for (long long t = 0; t < (long long)switchAt; ++t) {
            bool found = false;
            for (size_t k = 0; k < run.perCall.size(); ++k)
                if (run.perCall[k] == t) {
                    found = true;
                    lastHeld = std::max(lastHeld, k);
                }
            EXPECT_TRUE(found) << "picture of unit " << t << " not written by a unit's call";
        }
        // Pictures held from before come out on the calls right after the
        // switch, not one key picture at a time.
        EXPECT_LE(lastHeld, switchAt + 5);
        for (long long k : keys) {
            if (k < (long long)switchAt) continue;
            if (size_t(k) > lastHeld) {
                EXPECT_EQ(run.perCall[size_t(k)], k) << "key picture of unit " << k;
            } else {
                EXPECT_NE(std::find(written.begin(), written.end(), k), written.end()) << k;
            }
        }
        EXPECT_TRUE(run.flushed.empty()) << run.flushed.size() << " pictures left for the flush";
    }
}

std::vector<SwitchCase> SwitchCases() {
    std::vector<SwitchCase> cases;
    for (const Stream &s : {Stream{"gop10_bframes_176x144.264", AV_CODEC_ID_H264},
                            Stream{"hevc_gop10_bframes_176x144.265", AV_CODEC_ID_HEVC},
                            Stream{"mpeg4_gop10_bframes_176x144.m4v", AV_CODEC_ID_MPEG4}})
        for (const Threads &t : {Threads{1, 0, "one thread"}, Threads{4, 0, "4 slice threads"},
                                 Threads{4, 1, "4 frame threads"}})
            cases.push_back({s, t});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SwitchToKeyPictures, ::testing::ValuesIn(SwitchCases()));

// 16 frame threads on a stream that reorders by 2 can hold more pictures
// than the library's line keeps: the decoder is not drained at the switch,
// and what it held and the key pictures come out later, none lost.
TEST(SkipMode, SwitchingWithMoreFrameThreadsThanTheLineHoldsLosesNothing) {
    const SwitchCase c{Stream{"hevc_gop10_bframes_176x144.265", AV_CODEC_ID_HEVC}, Threads{16, 1, "16 frame threads"}};
    const auto &units = UnitsOf(c.stream);
    const std::vector<long long> full = AllWritten(DecodeSwitching(c, units, units.size()));
    const std::vector<long long> keys = AllWritten(DecodeSwitching(c, units, 0));
    const std::vector<long long> written = AllWritten(DecodeSwitching(c, units, 5));
    std::vector<long long> expected;
    for (long long t : full)
        if (t < 5 || std::find(keys.begin(), keys.end(), t) != keys.end()) expected.push_back(t);
    EXPECT_EQ(written, expected);
}

} // namespace
