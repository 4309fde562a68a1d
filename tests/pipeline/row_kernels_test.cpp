// The row kernels on every Highway target compiled in, against their plain
// definitions.
#include "pipeline/row_kernels.h"
#include "tests/deinterlace/code_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// The plane operations' code-path switch moves the row kernels too: the
// library has one choice of code path.
class RowKernelsTest : public CodePathTest {
protected:
    void SetUp() override {
        CodePathTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(rowkernels::RowKernelsCodePath(), GetParam());
    }
};

TEST(RowKernels, CompileTheTargetsOfThePlaneOperations) {
    EXPECT_EQ(rowkernels::RowKernelsCompiledTargets(), planeops::PlaneOpsCompiledTargets());
}

// Random rows of 1 .. 300 pixels, reversed on the code path and by the
// definition, at destinations of every alignment. The source is exactly one
// row long (a read past it shows under AddressSanitizer) and the destination
// sits between guard bytes that must keep their values.
TEST_P(RowKernelsTest, MirroredRowsMatchTheirDefinition) {
    std::mt19937 rng(18);
    constexpr size_t kGuard = 64;
    for (int bytesPerPixel : {3, 4, 1, 2}) {
        for (int w = 1; w <= 300; ++w) {
            const size_t rowBytes = size_t(w) * size_t(bytesPerPixel);
            const size_t front = kGuard + size_t(rng() % 64);
            std::vector<uint8_t> src(rowBytes);
            for (uint8_t &b : src) b = uint8_t(rng());
            std::vector<uint8_t> fast(front + rowBytes + kGuard), ref(rowBytes);
            for (uint8_t &b : fast) b = uint8_t(rng());
            const std::vector<uint8_t> before = fast;
            ASSERT_EQ(rowkernels::MirrorRow(src.data(), fast.data() + front, w, bytesPerPixel),
                      rowkernels::kRowOk);
            ASSERT_EQ(rowkernels::reference::MirrorRow(src.data(), ref.data(), w, bytesPerPixel),
                      rowkernels::kRowOk);
            const std::string what = "width " + std::to_string(w) + ", " +
                                     std::to_string(bytesPerPixel) + " bytes, offset " +
                                     std::to_string(front);
            ASSERT_TRUE(std::equal(ref.begin(), ref.end(), fast.begin() + ptrdiff_t(front)))
                << what;
            ASSERT_TRUE(std::equal(before.begin(), before.begin() + ptrdiff_t(front), fast.begin()))
                << what;
            ASSERT_TRUE(std::equal(before.end() - kGuard, before.end(), fast.end() - kGuard))
                << what;
            // The definition itself: the last source pixel comes first.
            ASSERT_TRUE(std::equal(ref.begin(), ref.begin() + bytesPerPixel,
                                   src.end() - bytesPerPixel))
                << what;
        }
    }
}

// In place: random rows of 1 .. 300 pixels mirrored where they lie, and pairs
// of rows exchanged mirrored, both apart and side by side in one buffer, on
// the code path and by the definition, at every alignment, between guard
// bytes that must keep their values. The definition of both is the copying
// mirror's.
TEST_P(RowKernelsTest, InPlaceMirrorsMatchTheirDefinition) {
    std::mt19937 rng(28);
    constexpr size_t kGuard = 64;
    auto randomBytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (uint8_t &b : v) b = uint8_t(rng());
        return v;
    };
    for (int bytesPerPixel : {1, 3, 4, 2}) {
        for (int w = 1; w <= 300; ++w) {
            const size_t rowBytes = size_t(w) * size_t(bytesPerPixel);
            const size_t front = kGuard + size_t(rng() % 64);
            const std::string what = "width " + std::to_string(w) + ", " + std::to_string(bytesPerPixel) +
                                     " bytes, offset " + std::to_string(front);
            // One row in place.
            std::vector<uint8_t> fast = randomBytes(front + rowBytes + kGuard), ref = fast, copied(rowBytes);
            ASSERT_EQ(rowkernels::MirrorRow(fast.data() + front, copied.data(), w, bytesPerPixel), rowkernels::kRowOk);
            ASSERT_EQ(rowkernels::MirrorRowInPlace(fast.data() + front, w, bytesPerPixel), rowkernels::kRowOk);
            ASSERT_EQ(rowkernels::reference::MirrorRowInPlace(ref.data() + front, w, bytesPerPixel),
                      rowkernels::kRowOk);
            ASSERT_EQ(fast, ref) << what;
            ASSERT_TRUE(std::equal(copied.begin(), copied.end(), ref.begin() + ptrdiff_t(front))) << what;
            // Two rows exchanged: side by side (gap 0) or apart.
            for (size_t gap : {size_t(0), size_t(1 + rng() % 40)}) {
                std::vector<uint8_t> pair = randomBytes(front + 2 * rowBytes + gap + kGuard), pairRef = pair;
                std::vector<uint8_t> aMirrored(rowBytes), bMirrored(rowBytes);
                uint8_t *a = pair.data() + front, *b = a + rowBytes + gap;
                rowkernels::reference::MirrorRow(a, aMirrored.data(), w, bytesPerPixel);
                rowkernels::reference::MirrorRow(b, bMirrored.data(), w, bytesPerPixel);
                ASSERT_EQ(rowkernels::ExchangeMirroredRows(a, b, w, bytesPerPixel), rowkernels::kRowOk);
                uint8_t *ra = pairRef.data() + front;
                ASSERT_EQ(rowkernels::reference::ExchangeMirroredRows(ra, ra + rowBytes + gap, w, bytesPerPixel),
                          rowkernels::kRowOk);
                ASSERT_EQ(pair, pairRef) << what << ", gap " << gap;
                ASSERT_TRUE(std::equal(bMirrored.begin(), bMirrored.end(), a)) << what << ", gap " << gap;
                ASSERT_TRUE(std::equal(aMirrored.begin(), aMirrored.end(), b)) << what << ", gap " << gap;
            }
            // The same row twice is that row mirrored in place.
            std::vector<uint8_t> twice = randomBytes(rowBytes), once = twice;
            ASSERT_EQ(rowkernels::ExchangeMirroredRows(twice.data(), twice.data(), w, bytesPerPixel),
                      rowkernels::kRowOk);
            rowkernels::reference::MirrorRowInPlace(once.data(), w, bytesPerPixel);
            ASSERT_EQ(twice, once) << what;
        }
    }
}

// Both versions refuse the same arguments with the same status and write nothing.
TEST_P(RowKernelsTest, BadArgumentsAreRefusedAlike) {
    const struct {
        const char *what;
        int expected;
        bool nullDst;
        int width, bytesPerPixel;
    } cases[] = {
        {"width 0", rowkernels::kRowBadSize, false, 0, 3},
        {"pixel size 0", rowkernels::kRowBadSize, false, 8, 0},
        {"null destination", rowkernels::kRowNullPtr, true, 2, 4},
    };
    for (const auto &c : cases) {
        for (auto mirror : {rowkernels::MirrorRow, rowkernels::reference::MirrorRow}) {
            const std::vector<uint8_t> src(64, 7);
            std::vector<uint8_t> dst(64, 9);
            EXPECT_EQ(mirror(src.data(), c.nullDst ? nullptr : dst.data(), c.width, c.bytesPerPixel),
                      c.expected)
                << c.what;
            EXPECT_EQ(std::count(dst.begin(), dst.end(), 9), 64) << c.what;
        }
        for (auto exchange : {rowkernels::ExchangeMirroredRows, rowkernels::reference::ExchangeMirroredRows}) {
            std::vector<uint8_t> a(64, 7), b(64, 9);
            EXPECT_EQ(exchange(a.data(), c.nullDst ? nullptr : b.data(), c.width, c.bytesPerPixel), c.expected)
                << c.what;
            EXPECT_EQ(std::count(a.begin(), a.end(), 7) + std::count(b.begin(), b.end(), 9), 128) << c.what;
        }
        for (auto inPlace : {rowkernels::MirrorRowInPlace, rowkernels::reference::MirrorRowInPlace}) {
            std::vector<uint8_t> row(64, 9);
            EXPECT_EQ(inPlace(c.nullDst ? nullptr : row.data(), c.width, c.bytesPerPixel), c.expected) << c.what;
            EXPECT_EQ(std::count(row.begin(), row.end(), 9), 64) << c.what;
        }
    }
}

INSTANTIATE_FOR_CODE_PATHS(RowKernelsTest);

} // namespace
