// libFuzzer target over the deinterlacing filter: Initialize and a run of
// ProcessFrame calls whose modes, thresholds, sizes, null planes and plane
// contents come from the input. The caller's planes have exactly the sizes
// the filter reads (height rows of width luma bytes, height / 2 rows of
// width / 2 for each chroma plane), fenced by guard bytes. A second filter
// runs the same calls through ProcessFrameReference, the plain per-sample
// definition: results, planes and filter fields must agree after every call.
//
// The input: Initialize's chroma mode, mode, width (2), height (2) and
// threshold; then frames until the input ends, each
//   cfg byte: (cfg & 1) new chroma mode, (cfg & 2) new mode, (cfg & 4) new
//   width (2) and height (2), (cfg & 8) new threshold, (cfg & 16) a byte of
//   null-plane bits, (cfg & 32) a byte whose value mod 4 is the next field
//   layout (stacked, woven top first, woven bottom first, or an unknown one);
//   then the plane contents: a shift byte, a length (2) and
//   that many bytes, repeated over the planes from an offset the shift moves.
// Sizes: a value with the top bit set is negated; otherwise width 0..1100,
// height 0..620. Modes and thresholds now and then take hostile values. At
// most 24 frames and 2 Mi luma samples are run per input.
#include "deinterlace/deinterlace_filter.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <new>

namespace {

using fuzz::GuardedBuffer;
using fuzz::Reader;

// Past a few hundred samples a side a larger picture only runs the same
// loops longer; the bounds keep one input's work small.
constexpr int kMaxWidth = 1100, kMaxHeight = 620;
// One input's frames and luma samples, so that no input runs for seconds.
constexpr int kMaxFrames = 24;
constexpr long long kMaxSamples = 2LL << 20;

int Side(uint16_t v, int max) { return (v & 0x8000) ? -int(v & 0x7FFF) : int(v % (max + 1)); }
int Width(Reader &in) { return Side(in.U16(), kMaxWidth); }
int Height(Reader &in) { return Side(in.U16(), kMaxHeight); }
int Mode(Reader &in) { return fuzz::SmallOrOdd(in.Byte(), 5); } // 0..4: one past each end
int Threshold(Reader &in) {
    const uint8_t b = in.Byte();
    static const int kOdd[8] = {-1, 0, 256, 300, 511, 23, INT32_MIN, INT32_MAX};
    return b < 0xF0 ? b : kOdd[b & 7];
}

struct Params {
    int chromaMode, mode, width, height, threshold;
};

size_t Clamp0(int v) { return v > 0 ? size_t(v) : 0; }

// The caller's three planes at one size, with their content.
struct Planes {
    explicit Planes(const Params &p)
        : luma(Clamp0(p.width) * Clamp0(p.height)),
          cb(Clamp0(p.width >> 1) * Clamp0(p.height >> 1)),
          cr(Clamp0(p.width >> 1) * Clamp0(p.height >> 1)) {}

    void Fill(const uint8_t *pattern, size_t length, uint8_t shift) {
        FillOne(&luma, pattern, length, shift);
        FillOne(&cb, pattern, length, uint8_t(shift + 1));
        FillOne(&cr, pattern, length, uint8_t(shift + 2));
    }
    void CopyFrom(Planes &other) {
        std::memcpy(luma.data(), other.luma.data(), luma.size());
        std::memcpy(cb.data(), other.cb.data(), cb.size());
        std::memcpy(cr.data(), other.cr.data(), cr.size());
    }
    void CheckGuards(const char *what) {
        luma.CheckGuards(what);
        cb.CheckGuards(what);
        cr.CheckGuards(what);
    }

    GuardedBuffer luma, cb, cr;

private:
    // The pattern repeated over the plane, entered at an offset that moves
    // with the shift, so consecutive frames differ where the pattern does.
    static void FillOne(GuardedBuffer *plane, const uint8_t *pattern, size_t length, uint8_t shift) {
        uint8_t *at = plane->data();
        const size_t size = plane->size();
        if (!size) return;
        if (!length) {
            std::memset(at, shift, size);
            return;
        }
        const size_t first = std::min(length, size);
        for (size_t i = 0; i < first; ++i) at[i] = pattern[(i + size_t(shift) * 13) % length];
        for (size_t done = first; done < size;) {
            const size_t n = std::min(done, size - done);
            std::memcpy(at + done, at, n);
            done += n;
        }
    }
};

bool SamePlane(GuardedBuffer &a, GuardedBuffer &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// The filter's own rules, after every call.
void CheckInvariants(const DeinterlaceFilter &f, const char *who) {
    FUZZ_CHECK(f.width >= 1 && f.height >= 2, "%s: size %d x %d", who, f.width, f.height);
    const long long luma = static_cast<long long>(f.width) * f.height;
    FUZZ_CHECK(f.lumaSize == luma || f.lumaSize == 0, "%s: lumaSize %d for %d x %d", who,
               f.lumaSize, f.width, f.height);
    FUZZ_CHECK(f.chromaSize == f.lumaSize >> 2, "%s: chromaSize %d", who, f.chromaSize);
}

bool SameBytes(const unsigned char *a, const unsigned char *b, int32_t size) {
    return size <= 0 || std::memcmp(a, b, size_t(size)) == 0;
}

// The two filters must agree on every field and on the history the next call
// builds on. The working planes (diff, avgDiff, motionMask) only after a
// completed call: a call that fails in the mask stage may leave them in any
// state, and the two paths do stop at different points.
void CheckSameState(const DeinterlaceFilter &a, const DeinterlaceFilter &b, bool completed) {
    FUZZ_CHECK(a.lumaSize == b.lumaSize && a.chromaSize == b.chromaSize && a.mode == b.mode &&
                   a.chromaMode == b.chromaMode && a.threshold == b.threshold &&
                   a.width == b.width && a.height == b.height && a.firstFrame == b.firstFrame,
               "fast and reference filters disagree on their fields");
    FUZZ_CHECK((a.prevLuma == nullptr) == (b.prevLuma == nullptr),
               "fast and reference filters disagree on having planes");
    if (!a.prevLuma) return;
    FUZZ_CHECK(SameBytes(a.prevLuma, b.prevLuma, a.lumaSize) &&
                   SameBytes(a.prevCb, b.prevCb, a.chromaSize) &&
                   SameBytes(a.prevCr, b.prevCr, a.chromaSize) &&
                   SameBytes(a.prevDiff, b.prevDiff, a.lumaSize) &&
                   SameBytes(a.prevAvgDiff, b.prevAvgDiff, a.lumaSize),
               "fast and reference filters disagree on their history");
    if (completed && a.mode == MotionAdaptive)
        FUZZ_CHECK(SameBytes(a.motionMask, b.motionMask, a.lumaSize),
                   "fast and reference filters built different motion masks");
}

struct FilterPair {
    FilterPair() : fast(new (std::nothrow) DeinterlaceFilter()), reference(new (std::nothrow) DeinterlaceFilter()) {
        FUZZ_CHECK(fast && reference, "no memory for the filters");
    }
    ~FilterPair() {
        fast->ReleaseBuffers();
        reference->ReleaseBuffers();
        delete fast;
        delete reference;
    }
    FilterPair(const FilterPair &) = delete;
    FilterPair &operator=(const FilterPair &) = delete;

    DeinterlaceFilter *fast;
    DeinterlaceFilter *reference;
};

void RunFrame(FilterPair &pair, Reader &in, Params *p) {
    const uint8_t cfg = in.Byte();
    if (cfg & 1) p->chromaMode = Mode(in);
    if (cfg & 2) p->mode = Mode(in);
    if (cfg & 4) {
        p->width = Width(in);
        p->height = Height(in);
    }
    if (cfg & 8) p->threshold = Threshold(in);
    const uint8_t nulls = (cfg & 16) ? in.Byte() : 0;
    if (cfg & 32) {
        const int layout = in.Byte() % 4;
        const bool fastSet = pair.fast->SetFieldLayout(layout);
        const bool refSet = pair.reference->SetFieldLayout(layout);
        FUZZ_CHECK(fastSet == refSet && fastSet == (layout < 3), "SetFieldLayout(%d): %d and %d", layout,
                   fastSet, refSet);
        FUZZ_CHECK(pair.fast->layout == pair.reference->layout, "layouts %d and %d", pair.fast->layout,
                   pair.reference->layout);
    }
    const uint8_t shift = in.Byte();
    size_t length = 0;
    const uint8_t *pattern = in.Take(in.U16(), &length);

    Planes fastPlanes(*p), refPlanes(*p);
    fastPlanes.Fill(pattern, length, shift);
    refPlanes.CopyFrom(fastPlanes);
    auto plane = [nulls](GuardedBuffer &b, int bit) { return (nulls & bit) ? nullptr : b.data(); };

    const bool fastOk =
        pair.fast->ProcessFrame(p->chromaMode, p->mode, p->width, p->height,
                                plane(fastPlanes.luma, 1), plane(fastPlanes.cb, 2),
                                plane(fastPlanes.cr, 4), p->threshold);
    fastPlanes.CheckGuards("ProcessFrame planes");
    const bool refOk = ProcessFrameReference(pair.reference, p->chromaMode, p->mode, p->width,
                                             p->height, plane(refPlanes.luma, 1),
                                             plane(refPlanes.cb, 2), plane(refPlanes.cr, 4),
                                             p->threshold);
    refPlanes.CheckGuards("ProcessFrameReference planes");

    FUZZ_CHECK(fastOk == refOk, "ProcessFrame %d, reference %d (mode %d, chroma %d, %d x %d)",
               fastOk, refOk, p->mode, p->chromaMode, p->width, p->height);
    FUZZ_CHECK(SamePlane(fastPlanes.luma, refPlanes.luma) && SamePlane(fastPlanes.cb, refPlanes.cb) &&
                   SamePlane(fastPlanes.cr, refPlanes.cr),
               "ProcessFrame and the reference wrote different planes (mode %d, chroma %d, %d x %d)",
               p->mode, p->chromaMode, p->width, p->height);
    CheckInvariants(*pair.fast, "ProcessFrame");
    CheckSameState(*pair.fast, *pair.reference, fastOk);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    Params p;
    p.chromaMode = Mode(in);
    p.mode = Mode(in);
    p.width = Width(in);
    p.height = Height(in);
    p.threshold = Threshold(in);

    FilterPair pair;
    pair.fast->Initialize(p.chromaMode, p.mode, p.width, p.height, p.threshold);
    pair.reference->Initialize(p.chromaMode, p.mode, p.width, p.height, p.threshold);
    CheckInvariants(*pair.fast, "Initialize");
    CheckSameState(*pair.fast, *pair.reference, false);
    long long samples = 0;
    for (int frame = 0; frame < kMaxFrames && samples < kMaxSamples && !in.Empty(); ++frame) {
        RunFrame(pair, in, &p);
        samples += static_cast<long long>(std::max(p.width, 0)) * std::max(p.height, 0);
    }
    return 0;
}
