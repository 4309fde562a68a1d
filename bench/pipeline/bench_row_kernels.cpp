// The row kernels on every Highway target compiled in and runnable here: a
// whole converted picture written row by row into a packed buffer, as the
// row layouts do, reversed by MirrorRow, by the plain definition, and copied
// in order with memcpy, in turn within each iteration. The counters are each
// mirrored copy's time over memcpy's for the same bytes.
#include "deinterlace/plane_ops.h"
#include "pipeline/row_kernels.h"

#include "hwy/targets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void RunMirror(benchmark::State &state, int64_t target, int width, int height, int bytesPerPixel) {
    hwy::SetSupportedTargetsForTest(target);
    planeops::SelectPlaneOpsCodePath();
    const size_t rowBytes = size_t(width) * size_t(bytesPerPixel);
    std::vector<uint8_t> src(rowBytes * size_t(height)), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + (i >> 9));
    double mirror = 0, plain = 0, copy = 0;
    auto timed = [&](auto rowFn) {
        const Clock::time_point start = Clock::now();
        for (int y = 0; y < height; ++y)
            rowFn(src.data() + size_t(y) * rowBytes, dst.data() + size_t(height - 1 - y) * rowBytes);
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        copy += timed([&](const uint8_t *s, uint8_t *d) { std::memcpy(d, s, rowBytes); });
        mirror += timed([&](const uint8_t *s, uint8_t *d) { rowkernels::MirrorRow(s, d, width, bytesPerPixel); });
        plain += timed([&](const uint8_t *s, uint8_t *d) {
            rowkernels::reference::MirrorRow(s, d, width, bytesPerPixel);
        });
    }
    const double n = double(state.iterations());
    state.counters["MirrorRow_ms"] = 1e3 * mirror / n;
    state.counters["memcpy_ms"] = 1e3 * copy / n;
    state.counters["MirrorRow/memcpy"] = mirror / copy;
    state.counters["reference/memcpy"] = plain / copy;
    state.SetLabel(hwy::TargetName(rowkernels::RowKernelsCodePath()));
    hwy::SetSupportedTargetsForTest(0);
    planeops::SelectPlaneOpsCodePath();
}

void RegisterAll() {
    hwy::SetSupportedTargetsForTest(0);
    const int64_t runnable = hwy::SupportedTargets() & rowkernels::RowKernelsCompiledTargets();
    for (int64_t bits = runnable; bits != 0; bits &= bits - 1) {
        const int64_t target = bits & -bits;
        for (const auto &size : {std::pair<int, int>{704, 480}, {1920, 1080}, {3840, 2160}})
            for (int bytes : {1, 3, 4})
                benchmark::RegisterBenchmark(("MirrorRows/" + std::string(hwy::TargetName(target)) + "/" +
                                              std::to_string(size.first) + "x" +
                                              std::to_string(size.second) + "x" + std::to_string(bytes))
                                                 .c_str(),
                                             RunMirror, target, size.first, size.second, bytes)
                    ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char **argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
