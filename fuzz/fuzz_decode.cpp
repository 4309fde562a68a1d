// libFuzzer target over the exported class: the input is a script of calls on
// one decoder object, as a host might make them, careless hosts included.
// Data, lengths, requested sizes (0..2048), colour spaces (invalid ones too),
// flags, GetInfo calls, null pointers and Delete/Create all come from the
// input. Every buffer the library gets has the exact size the interface
// promises, fenced by guard bytes checked after each call; every result must
// be 1, 0 or -1, and the access unit must come back unchanged.
//
// The script, one operation after another until the input ends:
//   op = byte % 8
//   0, 1  decode: length (3 bytes), data; the current request
//   2     decode with a new request: cfg byte, then (cfg & 1) colour space,
//         width (2), height (2), flags; (cfg & 4) a byte of null/zero bits;
//         length (3), data. (cfg & 2) asks for the size the last call wrote
//         back, as a host that forgets to reset it does.
//   3     GetInfo: a byte of null/zero bits, length (3), data
//   4     Delete the object and Create a new one (also Create onto a live
//         pointer and Delete of a null one, which must refuse)
//   5     AVC_Flush: cfg byte, then (cfg & 1) a new request as for op 2,
//         (cfg & 4) a byte of null bits; (cfg & 8) flushes until it returns 0
//   6     PictureWritten, checked against the last decode or flush result,
//         and GetPictureInfo: 1 exactly when a picture was written (then
//         facts that fit the request and the damage policy), else 0 with the
//         struct untouched; -1 for a null pointer or too small a cbSize
//   7     codec: a byte; byte % 4 picks the member of the decode calls and
//         size queries that follow: AVC_Decoder/GetInfo, HEVC_Decoder/
//         HEVC_GetInfo, MJPEG_Decoder/GetInfo, MPEG4_Decoder/GetInfo (H.264
//         until the first such op). With (byte & 0x04), a byte m more:
//         SetSkipMode(m & 3) and SetLatencyMode((m >> 2) & 3) (skip mode 3
//         and latency modes 2, 3 are refused with 0). Once a decode call of one codec returned
//         1, calls of another must return -1 until a flush has returned 0.
//         (byte & 0x10) then SetUnitTag with the next 3 bytes as the tag (a
//         written picture then carries a tag the script gave, or a call
//         number); (byte & 0x20) SetDamagePolicy(byte >> 6), which takes 0
//         and 1 only.
//         (byte >> 2) % 4 then sets reduced-size decoding: 0 leaves it, 1
//         off, 2 on, 3 an invalid value, which must be refused.
// fuzz/make_seeds.cpp writes inputs in this form from the test fixtures.
#include "vantordec.h"
#include "fuzz/fuzz_support.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using fuzz::GuardedBuffer;
using fuzz::Reader;

enum NullBits : uint8_t {
    kNullData = 0x01,
    kNullOutput = 0x02,
    kNullWidth = 0x04,
    kNullHeight = 0x08,
    kZeroLength = 0x10,
    kNullReserved = 0x20,
};

constexpr int kMaxSide = 2048;

struct Request {
    int colorSpace = COLOR_SPACE_BGR24;
    unsigned short width = 176, height = 144;
    unsigned char flags = DEC_FLAG_TOPDOWN;
};

// Bytes per pixel the interface promises for a colour space; 0 for a value it
// refuses, whose output may not be written at all.
size_t BytesPerPixel(int colorSpace) {
    switch (colorSpace) {
    case COLOR_SPACE_BGR24:
    case COLOR_SPACE_RGB24: return 3;
    case COLOR_SPACE_RGBA:
    case COLOR_SPACE_BGRA: return 4;
    default: return 0;
    }
}

void CheckResult(int result, const char *call) {
    FUZZ_CHECK(result == 1 || result == 0 || result == -1, "%s returned %d", call, result);
}

// The access unit in a buffer of its own exact size.
struct Unit {
    explicit Unit(Reader &in) {
        size_t got = 0;
        const uint8_t *bytes = in.Take(in.U24(), &got);
        buffer = new GuardedBuffer(got);
        if (got) std::memcpy(buffer->data(), bytes, got);
        source = bytes;
    }
    ~Unit() { delete buffer; }
    Unit(const Unit &) = delete;
    Unit &operator=(const Unit &) = delete;

    // The library only reads the host's data.
    void CheckUnchanged(const char *call) {
        buffer->CheckGuards(call);
        FUZZ_CHECK(buffer->size() == 0 || std::memcmp(buffer->data(), source, buffer->size()) == 0,
                   "%s changed its %zu-byte input", call, buffer->size());
    }

    GuardedBuffer *buffer;
    const uint8_t *source;
};

enum Codec { kH264, kH265, kMjpeg, kMpeg4, kNoCodec };

using Member = int (CVantorDec::*)(enum _COLOR_SPACE, unsigned char *, unsigned long,
                                   unsigned char *, unsigned short *, unsigned short *,
                                   unsigned char);

Member MemberOf(int codec) {
    switch (codec) {
    case kH265: return &CVantorDec::HEVC_Decoder;
    case kMjpeg: return &CVantorDec::MJPEG_Decoder;
    case kMpeg4: return &CVantorDec::MPEG4_Decoder;
    default: return &CVantorDec::AVC_Decoder;
    }
}

const char *NameOf(int codec) {
    static const char *const names[] = {"AVC_Decoder", "HEVC_Decoder", "MJPEG_Decoder", "MPEG4_Decoder"};
    return names[codec & 3];
}

struct Session {
    void *object = nullptr;
    Request request;
    int codec = kH264;
    // The codec a decode call that returned 1 bound the object to, until a
    // flush returns 0 (kNoCodec: not known to be bound).
    int bound = kNoCodec;
    unsigned short lastWidth = 0, lastHeight = 0; // what the last decode wrote back
    // What the last AVC_Decoder or AVC_Flush result says of PictureWritten:
    // nothing written (0 or -1), maybe (a decode's 1), a picture (a flush's 1).
    enum { kNothingWritten, kDecoded, kFlushWritten } lastCall = kNothingWritten;

    std::unique_ptr<GuardedBuffer> kept; // the output buffer, kept while its size stays
    int policy = 0;                      // the damage policy set on the object
    int writtenPolicy = 0;               // the policy in force at the last decode or flush
    Request written;                     // the request of the last decode or flush

    CVantorDec *Decoder() { return static_cast<CVantorDec *>(object); }

    GuardedBuffer &Output(size_t size) {
        if (!kept || kept->size() != size) kept.reset(new GuardedBuffer(size));
        return *kept;
    }

    void Decode(Reader &in, uint8_t nulls) {
        Unit unit(in);
        GuardedBuffer &output = Output(size_t(request.width) * request.height *
                                       BytesPerPixel(request.colorSpace));
        unsigned short width = request.width, height = request.height;
        const int result = (Decoder()->*MemberOf(codec))(
            static_cast<_COLOR_SPACE>(request.colorSpace),
            (nulls & kNullData) ? nullptr : unit.buffer->data(),
            (nulls & kZeroLength) ? 0 : unit.buffer->size(),
            (nulls & kNullOutput) ? nullptr : output.data(), (nulls & kNullWidth) ? nullptr : &width,
            (nulls & kNullHeight) ? nullptr : &height, request.flags);
        CheckResult(result, NameOf(codec));
        output.CheckGuards(NameOf(codec));
        unit.CheckUnchanged(NameOf(codec));
        if (bound != kNoCodec && bound != codec)
            FUZZ_CHECK(result == -1, "%s returned %d on an object bound to %s", NameOf(codec), result,
                       NameOf(bound));
        if (result == 1) bound = codec;
        lastWidth = width;
        lastHeight = height;
        lastCall = result == 1 ? kDecoded : kNothingWritten;
        written = request;
        writtenPolicy = policy;
    }

    // One AVC_Flush call; its result.
    int FlushOnce(uint8_t nulls) {
        GuardedBuffer &output = Output(size_t(request.width) * request.height *
                                       BytesPerPixel(request.colorSpace));
        unsigned short width = request.width, height = request.height;
        const int result = Decoder()->AVC_Flush(
            static_cast<_COLOR_SPACE>(request.colorSpace),
            (nulls & kNullOutput) ? nullptr : output.data(), (nulls & kNullWidth) ? nullptr : &width,
            (nulls & kNullHeight) ? nullptr : &height, request.flags);
        CheckResult(result, "AVC_Flush");
        output.CheckGuards("AVC_Flush output");
        lastWidth = width;
        lastHeight = height;
        lastCall = result == 1 ? kFlushWritten : kNothingWritten;
        written = request;
        writtenPolicy = policy;
        if (result == 0) bound = kNoCodec;
        return result;
    }

    void Flush(Reader &in) {
        const uint8_t cfg = in.Byte();
        if (cfg & 1) ReadRequest(in);
        const uint8_t nulls = (cfg & 4) ? in.Byte() : 0;
        // Held pictures are bounded (reordering, threads, the filter's one),
        // so a drain that keeps writing pictures is a fault. A refused call
        // (-1) keeps them for the next one.
        int calls = (cfg & 8) ? 64 : 1;
        int result = 1;
        while (calls-- > 0 && result == 1) result = FlushOnce(nulls);
        FUZZ_CHECK(result != 1 || !(cfg & 8), "AVC_Flush still writes pictures after 64 calls");
    }

    // There is always a decoder here (the lock is never contended and
    // allocations succeed), so 1 or 0, as the last decode or flush says.
    void CheckPictureWritten() {
        const int written = Decoder()->PictureWritten();
        FUZZ_CHECK(written == 0 || written == 1, "PictureWritten returned %d", written);
        if (lastCall == kNothingWritten)
            FUZZ_CHECK(written == 0, "PictureWritten %d after a call that wrote nothing", written);
        // Under damage policy 1 a flush's 1 may stand for a withheld picture.
        if (lastCall == kFlushWritten && writtenPolicy == 0)
            FUZZ_CHECK(written == 1, "PictureWritten %d after AVC_Flush wrote a picture", written);
        CheckPictureInfo(written == 1);
    }

    void CheckPictureInfo(bool pictureWritten) {
        FUZZ_CHECK(Decoder()->GetPictureInfo(nullptr) == -1, "GetPictureInfo(null) did not refuse");
        VANTORDEC_PICTURE_INFO info;
        std::memset(&info, 0xA5, sizeof info);
        info.cbSize = 15;
        FUZZ_CHECK(Decoder()->GetPictureInfo(&info) == -1, "GetPictureInfo took a cbSize of 15");
        info.cbSize = sizeof info;
        const int result = Decoder()->GetPictureInfo(&info);
        FUZZ_CHECK(result == (pictureWritten ? 1 : 0), "GetPictureInfo returned %d, PictureWritten %d", result,
                   pictureWritten);
        if (result != 1) {
            FUZZ_CHECK(info.nCodec == int(0xA5A5A5A5) && info.nUnitsNotShown == int(0xA5A5A5A5),
                       "GetPictureInfo wrote without a picture");
            return;
        }
        FUZZ_CHECK(info.cbSize == sizeof info, "GetPictureInfo changed cbSize");
        FUZZ_CHECK(info.nCodec >= VANTORDEC_CODEC_MPEG4 && info.nCodec <= VANTORDEC_CODEC_H265, "codec %d",
                   info.nCodec);
        FUZZ_CHECK(info.nPictureType >= 0 && info.nPictureType <= VANTORDEC_PICTURE_OTHER, "picture type %d",
                   info.nPictureType);
        FUZZ_CHECK((info.nDamage & ~0x3F) == 0, "damage bits %x", unsigned(info.nDamage));
        FUZZ_CHECK(writtenPolicy == 0 || info.nDamage == 0, "policy 1 wrote a picture with damage %x",
                   unsigned(info.nDamage));
        FUZZ_CHECK(info.nWrittenWidth == written.width && info.nWrittenHeight == written.height,
                   "written %d x %d for a request of %u x %u", info.nWrittenWidth, info.nWrittenHeight,
                   written.width, written.height);
        FUZZ_CHECK(info.nUnitsNotShown >= 0 && info.bFiltered >= 0 && info.bFiltered <= 1, "facts out of range");
    }

    void ChooseCodec(Reader &in) {
        const uint8_t b = in.Byte();
        codec = b % 4;
        if (b & 0x10) {
            const long long tag = (long long)in.U24() - 0x800000;
            FUZZ_CHECK(Decoder()->SetUnitTag(tag) == 1, "SetUnitTag refused");
        }
        if (b & 0x04) {
            // A byte more: the skip mode (its low two bits, 3 refused) and
            // the latency mode (the next two, 2 and 3 refused).
            const uint8_t m = in.Byte();
            const int skip = m & 3, latency = (m >> 2) & 3;
            const int skipResult = Decoder()->SetSkipMode(skip);
            FUZZ_CHECK(skipResult == (skip <= 2 ? 1 : 0), "SetSkipMode(%d) returned %d", skip, skipResult);
            const int latencyResult = Decoder()->SetLatencyMode(latency);
            FUZZ_CHECK(latencyResult == (latency <= 1 ? 1 : 0), "SetLatencyMode(%d) returned %d", latency,
                       latencyResult);
        }
        if (b & 0x20) {
            const int asked = b >> 6;
            const int result = Decoder()->SetDamagePolicy(asked);
            FUZZ_CHECK(result == (asked <= 1 ? 1 : 0), "SetDamagePolicy(%d) returned %d", asked, result);
            if (result == 1) policy = asked;
        }
        ChooseReducedDecoding(b);
    }

    void ChooseReducedDecoding(uint8_t byte) {
        const int reduced = (byte >> 2) % 4;
        if (reduced == 0) return;
        const int value = reduced == 3 ? 2 + (byte >> 4) : reduced - 1;
        const int result = Decoder()->SetReducedDecoding(value);
        CheckResult(result, "SetReducedDecoding");
        FUZZ_CHECK(result == (reduced == 3 ? 0 : 1), "SetReducedDecoding(%d) returned %d", value, result);
    }

    void ReadRequest(Reader &in) {
        request.colorSpace = fuzz::SmallOrOdd(in.Byte(), 4);
        request.width = static_cast<unsigned short>(in.U16() % (kMaxSide + 1));
        request.height = static_cast<unsigned short>(in.U16() % (kMaxSide + 1));
        request.flags = in.Byte();
    }

    void NewRequest(Reader &in) {
        const uint8_t cfg = in.Byte();
        if (cfg & 1) ReadRequest(in);
        // Only sizes the library wrote back; they stay within what it decodes.
        if ((cfg & 2) && lastWidth <= kMaxSide && lastHeight <= kMaxSide) {
            request.width = lastWidth;
            request.height = lastHeight;
        }
        const uint8_t nulls = (cfg & 4) ? in.Byte() : 0;
        Decode(in, nulls);
    }

    void GetInfo(Reader &in) {
        const uint8_t nulls = in.Byte();
        Unit unit(in);
        unsigned short width = 0xBEEF, height = 0xBEEF;
        unsigned long reserved = 0xBEEF;
        const bool hevc = codec == kH265;
        const int result =
            (Decoder()->*(hevc ? &CVantorDec::HEVC_GetInfo : &CVantorDec::GetInfo))(
                               (nulls & kNullData) ? nullptr : unit.buffer->data(),
                               (nulls & kZeroLength) ? 0 : unit.buffer->size(),
                               (nulls & kNullWidth) ? nullptr : &width,
                               (nulls & kNullHeight) ? nullptr : &height,
                               (nulls & kNullReserved) ? nullptr : &reserved);
        CheckResult(result, "GetInfo");
        unit.CheckUnchanged("GetInfo");
        if (bound != kNoCodec && (bound == kH265) != hevc)
            FUZZ_CHECK(result == -1, "size query returned %d on an object bound to %s", result, NameOf(bound));
        // Sizes are written together or not at all, and always with a 1.
        // (0xBEEF lies past the widest picture any level allows.)
        if (!(nulls & (kNullWidth | kNullHeight)))
            FUZZ_CHECK((width == 0xBEEF) == (height == 0xBEEF), "GetInfo wrote %u x %u", width,
                       height);
        if (result == 1 && !(nulls & kNullWidth))
            FUZZ_CHECK(width != 0xBEEF && width >= 1, "GetInfo returned 1 with width %u", width);
        if (result == 1 && !(nulls & kNullHeight))
            FUZZ_CHECK(height != 0xBEEF && height >= 1, "GetInfo returned 1 with height %u", height);
    }

    void Recreate() {
        void *other = object;
        FUZZ_CHECK(CVantorDec::Create(&other) == 0 && other == object,
                   "Create onto a live pointer did not refuse");
        FUZZ_CHECK(CVantorDec::Delete(&object) == 1 && object == nullptr, "Delete failed");
        FUZZ_CHECK(CVantorDec::Delete(&object) == 0, "Delete of a null pointer did not refuse");
        FUZZ_CHECK(CVantorDec::Create(&object) == 1, "Create failed");
        lastWidth = lastHeight = 0;
        lastCall = kNothingWritten;
        bound = kNoCodec;
        policy = writtenPolicy = 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    av_log_set_level(AV_LOG_QUIET); // FFmpeg's complaints about damaged data only slow the run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    Session s;
    FUZZ_CHECK(CVantorDec::Create(&s.object) == 1, "Create failed");
    while (!in.Empty() && s.object) {
        switch (in.Byte() % 8) {
        case 0:
        case 1: s.Decode(in, 0); break;
        case 2: s.NewRequest(in); break;
        case 3: s.GetInfo(in); break;
        case 4: s.Recreate(); break;
        case 5: s.Flush(in); break;
        case 6: s.CheckPictureWritten(); break;
        default: s.ChooseCodec(in); break;
        }
    }
    CVantorDec::Delete(&s.object);
    return 0;
}
