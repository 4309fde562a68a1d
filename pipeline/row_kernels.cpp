// The row kernels of the host's packed pixels, compiled once per processor
// target with Highway. They follow the code path that Highway's process-wide
// choice holds, which SelectPlaneOpsCodePath() makes for the whole library.
#include "pipeline/row_kernels.h"

#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pipeline/row_kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace rowkernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

HWY_INLINE void MirrorPixels(const uint8_t *src, uint8_t *dst, size_t from, size_t to, size_t width,
                             size_t bytes) {
    for (size_t x = from; x < to; ++x)
        std::memcpy(dst + x * bytes, src + (width - 1 - x) * bytes, bytes);
}

// Four-byte pixels are 32-bit lanes: whole vectors reversed, the source read
// in increasing order. The last vector starts at the source's first pixel,
// overlapping the one before; overlapping stores write the same bytes.
void MirrorRow4(const uint8_t *src, uint8_t *dst, size_t width) {
    const hn::ScalableTag<uint32_t> d32;
    const size_t N = hn::Lanes(d32);
    const auto *s = reinterpret_cast<const uint32_t *>(src);
    auto *d = reinterpret_cast<uint32_t *>(dst);
    if (width < N) return MirrorPixels(src, dst, 0, width, width, 4);
    // Source pixels i .. i + N - 1 to destination pixels width - i - N ...
    auto vector = [&](size_t i) {
        hn::StoreU(hn::Reverse(d32, hn::LoadU(d32, s + i)), d32, d + (width - i - N));
    };
    size_t i = 0;
    for (; i + N <= width; i += N) vector(i);
    if (i < width) vector(width - N);
}

// Three-byte pixels, five to a 16-byte block, the source read in increasing
// order: one byte shuffle reverses the five pixels at the start of a block and
// puts them one byte into the stored 16, whose first byte is the last byte of
// the destination pixel before them, which the next block (or the pixels after
// the last block) writes again. Blocks run only while that pixel and the byte
// loaded after the five lie inside the row.
void MirrorRow3(const uint8_t *src, uint8_t *dst, size_t width) {
#if HWY_TARGET == HWY_SCALAR
    MirrorPixels(src, dst, 0, width, width, 3);
#else
    const hn::Full128<uint8_t> d8;
    alignas(16) static constexpr uint8_t kReverseFive[16] = {0, 12, 13, 14, 9, 10, 11, 6,
                                                             7, 8,  3,  4,  5, 0, 1,  2};
    const auto shuffle = hn::Load(d8, kReverseFive);
    // Source pixels i .. i + 4 to destination pixels width - i - 5 ...
    auto block = [&](size_t i) {
        hn::StoreU(hn::TableLookupBytes(hn::LoadU(d8, src + 3 * i), shuffle), d8,
                   dst + 3 * (width - i - 5) - 1);
    };
    size_t i = 0;
    for (; i + 11 <= width; i += 10) {
        block(i);
        block(i + 5);
    }
    for (; i + 6 <= width; i += 5) block(i);
    MirrorPixels(src, dst, 0, width - i, width, 3);
#endif
}

// Single bytes, a whole vector at a time: one byte shuffle reverses the bytes
// of each 64-bit lane, and the lanes are then reversed. The last vector starts
// at the source's first byte, overlapping the one before.
void MirrorRow1(const uint8_t *src, uint8_t *dst, size_t width) {
#if HWY_TARGET == HWY_SCALAR
    MirrorPixels(src, dst, 0, width, width, 1);
#else
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<uint64_t, decltype(d8)> d64;
    const size_t N = hn::Lanes(d8);
    if (width < N) return MirrorPixels(src, dst, 0, width, width, 1);
    HWY_ALIGN uint8_t order[HWY_MAX_BYTES];
    for (size_t i = 0; i < N; ++i) order[i] = uint8_t((i & ~size_t(7)) + 7 - (i & 7));
    const auto reverse8 = hn::Load(d8, order);
    auto vector = [&](size_t i) {
        const auto bytes = hn::TableLookupBytes(hn::LoadU(d8, src + i), reverse8);
        hn::StoreU(hn::BitCast(d8, hn::Reverse(d64, hn::BitCast(d64, bytes))), d8, dst + (width - i - N));
    };
    size_t i = 0;
    for (; i + N <= width; i += N) vector(i);
    if (i < width) vector(width - N);
#endif
}

void MirrorRowPixels(const uint8_t *src, uint8_t *dst, size_t width, size_t bytesPerPixel) {
    if (bytesPerPixel == 1)
        MirrorRow1(src, dst, width);
    else if (bytesPerPixel == 4)
        MirrorRow4(src, dst, width);
    else if (bytesPerPixel == 3)
        MirrorRow3(src, dst, width);
    else
        MirrorPixels(src, dst, 0, width, width, bytesPerPixel);
}

int64_t CodePathTarget() {
    return HWY_TARGET;
}

}  // namespace HWY_NAMESPACE
}  // namespace rowkernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace rowkernels {

HWY_EXPORT(MirrorRowPixels);
HWY_EXPORT(CodePathTarget);

namespace {

int CheckMirror(const void *src, const void *dst, int width, int bytesPerPixel) {
    if (!src || !dst) return kRowNullPtr;
    return (width < 1 || bytesPerPixel < 1) ? kRowBadSize : kRowOk;
}

}  // namespace

int64_t RowKernelsCodePath() {
    return HWY_DYNAMIC_DISPATCH(CodePathTarget)();
}

int64_t RowKernelsCompiledTargets() {
    return HWY_TARGETS;
}

int MirrorRow(const uint8_t *src, uint8_t *dst, int width, int bytesPerPixel) {
    if (int st = CheckMirror(src, dst, width, bytesPerPixel)) return st;
    HWY_DYNAMIC_DISPATCH(MirrorRowPixels)(src, dst, size_t(width), size_t(bytesPerPixel));
    return kRowOk;
}

namespace reference {

int MirrorRow(const uint8_t *src, uint8_t *dst, int width, int bytesPerPixel) {
    if (int st = CheckMirror(src, dst, width, bytesPerPixel)) return st;
    const size_t w = size_t(width), b = size_t(bytesPerPixel);
    for (size_t x = 0; x < w; ++x)
        for (size_t c = 0; c < b; ++c) dst[x * b + c] = src[(w - 1 - x) * b + c];
    return kRowOk;
}

}  // namespace reference
}  // namespace rowkernels
#endif  // HWY_ONCE
