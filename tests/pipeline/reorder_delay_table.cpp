// How soon the library writes each stream's pictures: a host over the public
// header, one call per access unit, then AVC_Flush until nothing is left. For
// every stream of a folder it prints the first call that wrote a picture, the
// largest number of pictures held back behind the calls (the delay in calls),
// the pictures that came only from the flush, and whether every picture
// arrived, equal to an independent FFmpeg decode that loses nothing (the
// delay counts a picture that never came as gone once a picture after it in
// display order has been written); with one
// decoder thread, then the first call, largest delay and lost pictures with
// 4 frame threads, and with one thread under least delay (SetLatencyMode(1)).
//
// Usage: reorder_delay_table [folder]   (default: the shared streams folder)
// Linked against the shared library, so LD_LIBRARY_PATH can point it at
// another build of the library to compare.
#include "codecs/h264/h264_reorder_tracker.h"
#include "vantordec.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
extern "C" {
#include <libavutil/log.h>
}
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 96, kHeight = 64;

struct Row {
    size_t units = 0;
    int firstCall = -1;   // 1-based, among the calls the SPS gate let through
    int largestDelay = 0;
    int fromFlush = 0;
    size_t written = 0;
    size_t reference = 0;
    size_t equal = 0;
};

Row Measure(const std::vector<vtest::Bytes> &units, const std::vector<vtest::ReferencePicture> &reference,
            int frameThreads, int latencyMode) {
    Row row;
    row.units = units.size();
    row.reference = reference.size();
    void *object = nullptr;
    CVantorDec::SetDecoderThreads(frameThreads, frameThreads > 1 ? 1 : 0);
    const int made = CVantorDec::Create(&object);
    CVantorDec::SetDecoderThreads(1, 0);
    if (made != 1 || !object) return row;
    CVantorDec *dec = static_cast<CVantorDec *>(object);
    dec->SetLatencyMode(latencyMode);
    std::vector<unsigned char> buffer(size_t(kWidth) * kHeight * 3);
    std::vector<vtest::Bytes> pictures;
    // Which calls complete a picture (a frame, or the second field of a
    // pair): the delay counts pictures, not the calls of first fields.
    ReorderTracker *classifier = CreateReorderTracker();
    int calls = 0, completed = 0;
    size_t passed = 0;
    for (vtest::Bytes u : units) {
        const bool completes = PlanAccessUnit(classifier, u.data(), u.size()).delay >= 0;
        AccessUnitDecoded(classifier, true, 16, -1);
        unsigned short w = kWidth, h = kHeight;
        const int r = dec->AVC_Decoder(COLOR_SPACE_BGR24, u.data(), u.size(), buffer.data(), &w, &h, DEC_FLAG_TOPDOWN);
        if (r == 0 && calls == 0) continue;  // before the gate opened
        ++calls;
        if (completes) ++completed;
        if (dec->PictureWritten() == 1) {
            if (row.firstCall < 0) row.firstCall = calls;
            pictures.emplace_back(buffer.begin(), buffer.end());
            // Where the picture stands in display order: pictures before it
            // that never came (dropped under least delay) are passed over.
            size_t at = passed;
            while (at < reference.size() && reference[at].pixels != pictures.back()) ++at;
            passed = at < reference.size() ? at + 1 : passed + 1;
        }
        // Pictures completed so far that have been neither written nor
        // passed over.
        row.largestDelay = std::max(row.largestDelay, completed - int(passed));
    }
    FreeReorderTracker(&classifier);
    for (int i = 0; i < 64; ++i) {
        unsigned short w = kWidth, h = kHeight;
        if (dec->AVC_Flush(COLOR_SPACE_BGR24, buffer.data(), &w, &h, DEC_FLAG_TOPDOWN) != 1) break;
        pictures.emplace_back(buffer.begin(), buffer.end());
        ++row.fromFlush;
    }
    CVantorDec::Delete(&object);
    row.written = pictures.size();
    // Pictures equal to the reference's, in order (under least delay with
    // the dropped ones passed over).
    size_t at = 0;
    for (const vtest::Bytes &p : pictures) {
        size_t i = at;
        while (i < reference.size() && reference[i].pixels != p) ++i;
        if (i < reference.size()) {
            ++row.equal;
            at = i + 1;
        }
    }
    return row;
}

bool IsStream(const std::string &name) {
    for (const char *ext : {".264", ".h264", ".jsv", ".avc", ".26l", ".jvt"})
        if (name.size() > std::string(ext).size() && name.compare(name.size() - std::string(ext).size(), std::string::npos, ext) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    av_log_set_level(AV_LOG_QUIET);
    const std::string dir = argc > 1 ? argv[1] : vtest::SharedStreamsDir();
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (IsStream(e->d_name)) names.push_back(e->d_name);
        closedir(d);
    }
    if (names.empty()) {
        std::fprintf(stderr, "no streams in %s\n", dir.c_str());
        return 1;
    }
    std::sort(names.begin(), names.end());
    std::printf("| stream | units | first call with a picture | largest delay (pictures held) | from flush | pictures / reference | lost | equal "
                "| 4 frame threads: first call | largest delay | lost | equal "
                "| least delay: first call | largest delay | dropped | equal |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    auto first = [](const Row &r) { return r.firstCall < 0 ? std::string("none") : std::to_string(r.firstCall); };
    auto lost = [](const Row &r) { return long(r.reference) > long(r.written) ? long(r.reference) - long(r.written) : 0L; };
    for (const std::string &name : names) {
        const auto units = vtest::ReadAccessUnits(dir + "/" + name);
        const auto reference = vtest::ReferenceDecodeAll(units, AV_PIX_FMT_BGR24, kWidth, kHeight);
        const Row r = Measure(units, reference, 1, 0);
        const Row f = Measure(units, reference, 4, 0);
        const Row l = Measure(units, reference, 1, 1);
        std::printf("| %s | %zu | %s | %d | %d | %zu / %zu | %ld | %zu | %s | %d | %ld | %zu | %s | %d | %ld | %zu |\n", name.c_str(),
                    r.units, first(r).c_str(), r.largestDelay, r.fromFlush, r.written, r.reference, lost(r), r.equal,
                    first(f).c_str(), f.largestDelay, lost(f), f.equal, first(l).c_str(), l.largestDelay, lost(l),
                    l.equal);
        std::fflush(stdout);
    }
    return 0;
}
