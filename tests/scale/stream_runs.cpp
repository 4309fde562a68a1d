/*
 * Feeds a stream's access units to a decoder object and turns the calls into records that can be
 * compared. LoadStream supplies the units and the output size, DecodeStream sends the units in
 * order, and FlushStream, run afterwards on the same object, collects pictures still held back.
 * Both refill the output buffer with a marker byte before a call, so a picture is detected from
 * the buffer itself and not from the returned result.
 */
#include "tests/scale/stream_runs.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>

namespace scaletest {

namespace {

// A byte that rarely starts a run in a picture; the whole buffer staying at
// it means nothing was written.
constexpr unsigned char kUntouched = 0xA5;

uint64_t Fnv1a(const std::vector<unsigned char> &bytes) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ULL;
    return h;
}

// An empty buffer counts as untouched, so a 0 x 0 stream yields records without a picture.
bool Untouched(const std::vector<unsigned char> &bytes) {
    for (unsigned char b : bytes)
        if (b != kUntouched) return false;
    return true;
}

} // namespace

Stream LoadStream(const std::string &fixture) {
    Stream s;
    s.name = fixture;
    s.units = vtest::ReadAccessUnits(vtest::FixturePath(fixture));
    // Returning false stops decoding at the first frame. If no frame comes out, the size stays 0 x
    // 0.
    vtest::DecodeFrames(s.units, [&](const AVFrame &f, size_t) {
        s.width = static_cast<unsigned short>(f.width);
        s.height = static_cast<unsigned short>(f.height);
        return false;
    });
    return s;
}

CVantorDec *NewDecoder() {
    void *p = nullptr;
    CVantorDec::Create(&p);
    return static_cast<CVantorDec *>(p);
}

void DeleteDecoder(CVantorDec *d) {
    // Delete gets the address of a local copy, so the caller's own pointer keeps its old value.
    void *p = d;
    CVantorDec::Delete(&p);
}

std::vector<CallRecord> DecodeStream(CVantorDec *d, const Stream &s, unsigned char flags) {
    std::vector<CallRecord> calls;
    // The cast makes the product size_t: 65535 x 65535 x 3 would not fit an int.
    std::vector<unsigned char> out(size_t(s.width) * s.height * 3);
    for (const vtest::Bytes &unit : s.units) {
        // The call takes a writable pointer; a copy keeps the stream unchanged for the next run.
        std::vector<unsigned char> data = unit;
        std::memset(out.data(), kUntouched, out.size());
        CallRecord r;
        // Set again for each call, because the call gets their addresses and may change them.
        r.width = s.width;
        r.height = s.height;
        r.result = d->AVC_Decoder(COLOR_SPACE_BGR24, data.data(), data.size(), out.data(), &r.width,
                                  &r.height, flags);
        r.wrote = !Untouched(out);
        if (r.wrote) r.hash = Fnv1a(out);
        calls.push_back(r);
    }
    return calls;
}

std::vector<CallRecord> FlushStream(CVantorDec *d, const Stream &s, unsigned char flags) {
    std::vector<CallRecord> calls;
    std::vector<unsigned char> out(size_t(s.width) * s.height * 3);
    for (int i = 0; i < 64; ++i) {
        std::memset(out.data(), kUntouched, out.size());
        CallRecord r;
        r.width = s.width;
        r.height = s.height;
        r.result = d->AVC_Flush(COLOR_SPACE_BGR24, out.data(), &r.width, &r.height, flags);
        // The call that ends the loop leaves no record.
        if (r.result != 1) break;
        r.wrote = !Untouched(out);
        if (r.wrote) r.hash = Fnv1a(out);
        calls.push_back(r);
    }
    return calls;
}

std::vector<CallRecord> DecodeStreamOnNewObject(const Stream &s, unsigned char flags) {
    CVantorDec *d = NewDecoder();
    if (!d) return {};
    std::vector<CallRecord> calls = DecodeStream(d, s, flags);
    DeleteDecoder(d);
    return calls;
}

std::vector<CallRecord> Pictures(const std::vector<CallRecord> &calls) {
    std::vector<CallRecord> pictures;
    for (const CallRecord &c : calls)
        if (c.wrote) pictures.push_back(c);
    return pictures;
}

} // namespace scaletest
