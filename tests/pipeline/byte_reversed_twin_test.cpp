// The twin formats the mirrored layouts convert three-byte rows into.
#include "pipeline/byte_reversed_twin.h"
#include "pipeline/conversion_colours.h"
#include "pipeline/row_kernels.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

SourcePicture Source(AVPixelFormat format, AVColorSpace space, AVColorRange range) {
    SourcePicture s{};
    s.format = format;
    s.colorSpace = space;
    s.colorRange = range;
    return s;
}

// libswscale's converter into `format` for a picture of w x h with src's colours.
std::vector<uint8_t> Convert(const SourcePicture &colours, AVPixelFormat format, const std::vector<uint8_t> &y,
                             const std::vector<uint8_t> &u, const std::vector<uint8_t> &v, int w, int h) {
    SwsContext *sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, format, SWS_FAST_BILINEAR, nullptr,
                                     nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    std::vector<uint8_t> out(size_t(w) * h * 3);
    if (!sws) return out;
    FollowSignalledColours(sws, colours.colorSpace, colours.colorRange);
    const uint8_t *planes[4] = {y.data(), u.data(), v.data(), nullptr};
    const int steps[4] = {w, w / 2, w / 2, 0};
    uint8_t *dst[4] = {out.data()};
    const int dstSteps[4] = {w * 3};
    EXPECT_EQ(sws_scale(sws, planes, steps, 0, h, dst, dstSteps), h);
    sws_freeContext(sws);
    return out;
}

// Only BGR24 and RGB24 from 4:2:0 have a twin. Where one is given, a random
// picture of another size and other colours than the check's, converted into
// it and each row's bytes reversed, is the picture converted as asked and
// mirrored. On x86-64 Linux libswscale's converters are known to agree.
TEST(ByteReversedTwin, IsGivenOnlyWhereItsRowsReversedAreTheMirroredRows) {
    const struct {
        AVPixelFormat src, format, twin;
        AVColorSpace space;
        AVColorRange range;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR24, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, AV_PIX_FMT_NONE, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, AV_PIX_FMT_NONE, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG},
        {AV_PIX_FMT_YUV422P, AV_PIX_FMT_BGR24, AV_PIX_FMT_NONE, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG},
    };
    constexpr int w = 1920, h = 34;
    std::mt19937 rng(3);
    std::vector<uint8_t> y(size_t(w) * h), u(y.size() / 4), v(y.size() / 4);
    for (auto *plane : {&y, &u, &v})
        for (uint8_t &b : *plane) b = uint8_t(rng());
    for (const auto &c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + " from " + std::to_string(c.src) + ", space " +
                     std::to_string(c.space) + ", range " + std::to_string(c.range));
        const SourcePicture src = Source(c.src, c.space, c.range);
        const AVPixelFormat twin = ByteReversedTwin(src, c.format, SWS_FAST_BILINEAR);
#if defined(__x86_64__) && defined(__linux__)
        EXPECT_EQ(twin, c.twin);
#else
        if (twin != c.twin) {
            EXPECT_EQ(twin, AV_PIX_FMT_NONE);
        }
#endif
        if (twin == AV_PIX_FMT_NONE) continue;
        // Asked again, the kept verdict.
        EXPECT_EQ(ByteReversedTwin(src, c.format, SWS_FAST_BILINEAR), twin);
        const std::vector<uint8_t> direct = Convert(src, c.format, y, u, v, w, h);
        const std::vector<uint8_t> twinned = Convert(src, twin, y, u, v, w, h);
        std::vector<uint8_t> mirrored(size_t(w) * 3), reversed(mirrored.size());
        for (int r = 0; r < h; ++r) {
            rowkernels::reference::MirrorRow(direct.data() + size_t(r) * w * 3, mirrored.data(), w, 3);
            rowkernels::reference::MirrorRow(twinned.data() + size_t(r) * w * 3, reversed.data(), w * 3, 1);
            ASSERT_EQ(mirrored, reversed) << "row " << r;
        }
    }
}

} // namespace
