// The row kernels of the host's packed pixels, compiled once per processor
// target with Highway. They follow the code path that Highway's process-wide
// choice holds, which SelectPlaneOpsCodePath() makes for the whole library.
#include "pipeline/row_kernels.h"

#include <cstring>
#include <utility>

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

HWY_INLINE void MirrorPixelsInPlace(uint8_t *row, size_t width, size_t bytes) {
    for (size_t x = 0, y = width - 1; x < y; ++x, --y)
        for (size_t c = 0; c < bytes; ++c) std::swap(row[x * bytes + c], row[y * bytes + c]);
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

// In place: the vectors at both ends are loaded before either is stored back
// reversed at the other end, moving inwards. A middle of one to two vectors
// is two overlapping vectors, both loaded first. Returns how many lanes at
// each end are done; the middle between is left as it was.
template <class D, class Rev>
HWY_INLINE size_t ReverseLanesInPlace(D d, hn::TFromD<D> *p, size_t n, Rev rev) {
    const size_t N = hn::Lanes(d);
    size_t i = 0;
    for (; n - 2 * i >= 2 * N; i += N) {
        const auto left = hn::LoadU(d, p + i), right = hn::LoadU(d, p + n - i - N);
        hn::StoreU(rev(d, right), d, p + i);
        hn::StoreU(rev(d, left), d, p + n - i - N);
    }
    if (n - 2 * i >= N) {
        const auto left = hn::LoadU(d, p + i), right = hn::LoadU(d, p + n - i - N);
        hn::StoreU(rev(d, right), d, p + i);
        hn::StoreU(rev(d, left), d, p + n - i - N);
        return n / 2;
    }
    return i;
}

struct ReverseLanes {
    template <class D, class V>
    HWY_INLINE V operator()(D d, V v) const {
        return hn::Reverse(d, v);
    }
};

// Bytes reversed within each 64-bit lane, and the lanes reversed.
struct ReverseByteLanes {
    template <class D, class V>
    HWY_INLINE V operator()(D d, V v) const {
        const hn::Repartition<uint64_t, D> d64;
        HWY_ALIGN static constexpr uint8_t kOrder[16] = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};
        const auto order = hn::LoadDup128(d, kOrder);
        return hn::BitCast(d, hn::Reverse(d64, hn::BitCast(d64, hn::TableLookupBytes(v, order))));
    }
};

// Whole vectors, then 128-bit ones for a middle shorter than one, then lanes.
template <typename T, class Rev>
HWY_INLINE void ReverseInPlace(T *p, size_t n, Rev rev) {
    size_t i = ReverseLanesInPlace(hn::ScalableTag<T>(), p, n, rev);
    if (n - 2 * i >= 16 / sizeof(T))
        i += ReverseLanesInPlace(hn::CappedTag<T, 16 / sizeof(T)>(), p + i, n - 2 * i, rev);
    // (lanes by their bytes: a host's row need not be aligned to its lanes)
    uint8_t *bytes = reinterpret_cast<uint8_t *>(p);
    for (size_t j = n - 1 - i; i < j; ++i, --j) {
        T a, b;
        std::memcpy(&a, bytes + i * sizeof(T), sizeof(T));
        std::memcpy(&b, bytes + j * sizeof(T), sizeof(T));
        std::memcpy(bytes + i * sizeof(T), &b, sizeof(T));
        std::memcpy(bytes + j * sizeof(T), &a, sizeof(T));
    }
}

// Rows a and b exchanged, each mirrored: b's last lanes go first into a and
// a's into the end of b. The vectors at a's end and b's start are loaded
// before anything is stored, and stored last, so that a row of a whole
// number of vectors or not is read before it is written.
template <typename T, class Rev>
HWY_INLINE void ExchangeReversed(T *a, T *b, size_t n, Rev rev) {
    const hn::ScalableTag<T> d;
    const size_t N = hn::Lanes(d);
    size_t i = 0;
    if (n >= N) {
        const auto aEnd = hn::LoadU(d, a + n - N), bStart = hn::LoadU(d, b);
        for (; i + N <= n; i += N) {
            const auto fromA = hn::LoadU(d, a + i), fromB = hn::LoadU(d, b + n - i - N);
            hn::StoreU(rev(d, fromB), d, a + i);
            hn::StoreU(rev(d, fromA), d, b + n - i - N);
        }
        hn::StoreU(rev(d, bStart), d, a + n - N);
        hn::StoreU(rev(d, aEnd), d, b);
        return;
    }
    uint8_t *ab = reinterpret_cast<uint8_t *>(a), *bb = reinterpret_cast<uint8_t *>(b);
    for (; i < n; ++i) {
        T x, y;
        std::memcpy(&x, ab + i * sizeof(T), sizeof(T));
        std::memcpy(&y, bb + (n - 1 - i) * sizeof(T), sizeof(T));
        std::memcpy(ab + i * sizeof(T), &y, sizeof(T));
        std::memcpy(bb + (n - 1 - i) * sizeof(T), &x, sizeof(T));
    }
}

HWY_INLINE void ExchangeMirroredPixels(uint8_t *a, uint8_t *b, size_t width, size_t bytes) {
    for (size_t x = 0; x < width; ++x)
        for (size_t c = 0; c < bytes; ++c) std::swap(a[x * bytes + c], b[(width - 1 - x) * bytes + c]);
}

void ExchangeMirroredRowsPixels(uint8_t *a, uint8_t *b, size_t width, size_t bytesPerPixel) {
#if HWY_TARGET == HWY_SCALAR
    ExchangeMirroredPixels(a, b, width, bytesPerPixel);
#else
    if (bytesPerPixel == 1)
        ExchangeReversed(a, b, width, ReverseByteLanes());
    else if (bytesPerPixel == 4)
        ExchangeReversed(reinterpret_cast<uint32_t *>(a), reinterpret_cast<uint32_t *>(b), width, ReverseLanes());
    else if (bytesPerPixel == 2)
        ExchangeReversed(reinterpret_cast<uint16_t *>(a), reinterpret_cast<uint16_t *>(b), width, ReverseLanes());
    else
        ExchangeMirroredPixels(a, b, width, bytesPerPixel);
#endif
}

void MirrorRowInPlacePixels(uint8_t *row, size_t width, size_t bytesPerPixel) {
#if HWY_TARGET == HWY_SCALAR
    MirrorPixelsInPlace(row, width, bytesPerPixel);
#else
    if (bytesPerPixel == 1)
        ReverseInPlace(row, width, ReverseByteLanes());
    else if (bytesPerPixel == 4)
        ReverseInPlace(reinterpret_cast<uint32_t *>(row), width, ReverseLanes());
    else if (bytesPerPixel == 2)
        ReverseInPlace(reinterpret_cast<uint16_t *>(row), width, ReverseLanes());
    else
        MirrorPixelsInPlace(row, width, bytesPerPixel);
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
HWY_EXPORT(MirrorRowInPlacePixels);
HWY_EXPORT(ExchangeMirroredRowsPixels);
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

int MirrorRowInPlace(uint8_t *row, int width, int bytesPerPixel) {
    if (int st = CheckMirror(row, row, width, bytesPerPixel)) return st;
    HWY_DYNAMIC_DISPATCH(MirrorRowInPlacePixels)(row, size_t(width), size_t(bytesPerPixel));
    return kRowOk;
}

int ExchangeMirroredRows(uint8_t *a, uint8_t *b, int width, int bytesPerPixel) {
    if (int st = CheckMirror(a, b, width, bytesPerPixel)) return st;
    if (a == b) return MirrorRowInPlace(a, width, bytesPerPixel);
    HWY_DYNAMIC_DISPATCH(ExchangeMirroredRowsPixels)(a, b, size_t(width), size_t(bytesPerPixel));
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

int MirrorRowInPlace(uint8_t *row, int width, int bytesPerPixel) {
    if (int st = CheckMirror(row, row, width, bytesPerPixel)) return st;
    const size_t w = size_t(width), b = size_t(bytesPerPixel);
    for (size_t x = 0; x < w / 2; ++x)
        for (size_t c = 0; c < b; ++c) std::swap(row[x * b + c], row[(w - 1 - x) * b + c]);
    return kRowOk;
}

int ExchangeMirroredRows(uint8_t *a, uint8_t *b, int width, int bytesPerPixel) {
    if (int st = CheckMirror(a, b, width, bytesPerPixel)) return st;
    if (a == b) return MirrorRowInPlace(a, width, bytesPerPixel);
    const size_t w = size_t(width), bp = size_t(bytesPerPixel);
    for (size_t x = 0; x < w; ++x)
        for (size_t c = 0; c < bp; ++c) std::swap(a[x * bp + c], b[(w - 1 - x) * bp + c]);
    return kRowOk;
}

}  // namespace reference
}  // namespace rowkernels
#endif  // HWY_ONCE
