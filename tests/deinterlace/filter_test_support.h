// Pictures, filter ownership and state snapshots for the filter tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "deinterlace/deinterlace_filter.h"

// A field-stacked 4:2:0 picture as the filter takes it: luma of height rows of
// width bytes, chroma of height >> 1 rows of width >> 1 bytes, each plane
// exactly that large.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> luma, cb, cr;

    Picture() = default;
    // The planes are sized from the parameters, not from the members. An odd size rounds down for
    // chroma: 5 x 5 gives 2 x 2 chroma samples.
    Picture(int w, int h, uint8_t lumaValue = 0, uint8_t chromaValue = 128)
        : width(w),
          height(h),
          luma(size_t(w) * size_t(h), lumaValue),
          cb(size_t(w >> 1) * size_t(h >> 1), chromaValue),
          cr(size_t(w >> 1) * size_t(h >> 1), chromaValue) {}

    // No range check: x must be below width and y below height.
    uint8_t &Y(int x, int y) { return luma[size_t(y) * size_t(width) + size_t(x)]; }
    // Both indices count chroma samples, so the row stride is width >> 1.
    uint8_t &Cb(int j, int y) { return cb[size_t(y) * size_t(width >> 1) + size_t(j)]; }
    uint8_t &Cr(int j, int y) { return cr[size_t(y) * size_t(width >> 1) + size_t(j)]; }
    void FillLumaRow(int y, uint8_t v) {
        for (int x = 0; x < width; ++x) Y(x, y) = v;
    }
    void FillChromaRow(int y, uint8_t v) {
        for (int j = 0; j < (width >> 1); ++j) Cb(j, y) = Cr(j, y) = v;
    }
    // Sizes are compared too, because a 4 x 2 and a 2 x 4 picture have planes of equal length.
    bool operator==(const Picture &o) const {
        return width == o.width && height == o.height && luma == o.luma && cb == o.cb && cr == o.cr;
    }
};

// A filter made and released the way the decoder does it.
class OwnedFilter {
public:
    // The pointer Initialize returns is the one kept and later deleted, and it is used without a
    // null check.
    OwnedFilter(int chromaMode, int mode, int width, int height, int threshold)
        : f_((new DeinterlaceFilter())->Initialize(chromaMode, mode, width, height, threshold)) {}
    ~OwnedFilter() {
        // Must come before delete, since it is a call on the live object.
        f_->ReleaseBuffers();
        delete f_;
    }
    // A copy would release and delete the same filter a second time.
    OwnedFilter(const OwnedFilter &) = delete;
    OwnedFilter &operator=(const OwnedFilter &) = delete;
    DeinterlaceFilter *operator->() { return f_; }
    DeinterlaceFilter *get() { return f_; }

    // Hands over the picture's own plane memory, so whatever the filter writes there shows in p.
    bool Process(Picture &p, int chromaMode = ChromaAdaptive, int mode = MotionAdaptive,
                 int threshold = 23) {
        return f_->ProcessFrame(chromaMode, mode, p.width, p.height, p.luma.data(), p.cb.data(),
                                p.cr.data(), threshold);
    }

private:
    DeinterlaceFilter *f_;
};

// Everything of a filter a caller can see: its scalar fields, its plane
// pointers and the planes' bytes.
struct FilterSnapshot {
    int32_t fields[8];
    std::vector<const unsigned char *> pointers;
    std::vector<std::vector<uint8_t>> planes;

    // IsQuarter depends on this order; a plane added or moved here needs its indices adjusted.
    static std::vector<unsigned char * DeinterlaceFilter::*> Planes() {
        return {&DeinterlaceFilter::prevLuma,    &DeinterlaceFilter::prevCb,
                &DeinterlaceFilter::prevCr,      &DeinterlaceFilter::diff,
                &DeinterlaceFilter::prevDiff,    &DeinterlaceFilter::avgDiff,
                &DeinterlaceFilter::prevAvgDiff, &DeinterlaceFilter::outLuma,
                &DeinterlaceFilter::outCb,       &DeinterlaceFilter::outCr,
                &DeinterlaceFilter::motionMask};
    }
    // Indices 1, 2, 8 and 9 are prevCb, prevCr, outCb and outCr, which hold chromaSize bytes
    // instead of lumaSize.
    static bool IsQuarter(size_t i) { return i == 1 || i == 2 || i == 8 || i == 9; }

    explicit FilterSnapshot(DeinterlaceFilter *f) {
        const int32_t values[8] = {f->lumaSize,  f->chromaSize, f->mode,   f->chromaMode,
                                   f->threshold, f->width,      f->height, f->firstFrame};
        std::copy(values, values + 8, fields);
        const auto slots = Planes();
        for (size_t i = 0; i < slots.size(); ++i) {
            const unsigned char *p = f->*slots[i];
            pointers.push_back(p);
            const size_t size = size_t(IsQuarter(i) ? f->chromaSize : f->lumaSize);
            // A null plane is stored as an empty vector.
            planes.emplace_back(p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>());
        }
    }
    bool operator==(const FilterSnapshot &o) const {
        // Comparing addresses as well reveals a reallocated plane whose bytes happen to match.
        return std::equal(fields, fields + 8, o.fields) && pointers == o.pointers &&
               planes == o.planes;
    }
};
