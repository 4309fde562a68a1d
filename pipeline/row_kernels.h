// Kernels over rows of the host's packed pixels. Each exists twice: the one
// in `rowkernels` runs on the processor's code path (Highway; the library's
// choice of it is SelectPlaneOpsCodePath()'s), the one in
// `rowkernels::reference` is the plain loop that defines the result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rowkernels {

enum RowStatus : int {
    kRowOk = 0,
    kRowNullPtr = -1,  // a row pointer is null
    kRowBadSize = -2,  // a width or pixel size below 1
};

// dst pixel x = src pixel width - 1 - x, for a row of `width` pixels of
// `bytesPerPixel` bytes each (whole vectors of pixels reversed for 1, 3 and
// 4 bytes, any other size pixel by pixel). Writes exactly width * bytesPerPixel
// bytes at dst and reads exactly as many at src; the two must not overlap.
int MirrorRow(const uint8_t *src, uint8_t *dst, int width, int bytesPerPixel);

// The row of `width` pixels of `bytesPerPixel` bytes at row mirrored where it
// lies (whole vectors of lanes reversed for 1, 2 and 4 bytes, any other size
// pixel by pixel). Reads and writes exactly width * bytesPerPixel bytes.
int MirrorRowInPlace(uint8_t *row, int width, int bytesPerPixel);

// Rows a and b of `width` pixels of `bytesPerPixel` bytes exchanged, each
// mirrored: a becomes b mirrored and b becomes a mirrored (vectors as
// MirrorRowInPlace's). The same row twice is that row mirrored in place;
// other rows must not overlap.
int ExchangeMirroredRows(uint8_t *a, uint8_t *b, int width, int bytesPerPixel);

// The Highway target the kernels run on now, and the targets compiled in.
int64_t RowKernelsCodePath();
int64_t RowKernelsCompiledTargets();

namespace reference {

int MirrorRow(const uint8_t *src, uint8_t *dst, int width, int bytesPerPixel);
int MirrorRowInPlace(uint8_t *row, int width, int bytesPerPixel);
int ExchangeMirroredRows(uint8_t *a, uint8_t *b, int width, int bytesPerPixel);

}  // namespace reference
}  // namespace rowkernels
