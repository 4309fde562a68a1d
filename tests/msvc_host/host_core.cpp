#include "host_core.h"

#include <stddef.h>

// The facts struct is laid out alike by every compiler a host may use: this
// file is built as a 32-bit MSVC-ABI program and as a 64-bit Linux one.
static_assert(offsetof(VANTORDEC_PICTURE_INFO, cbSize) == 0, "cbSize first");
static_assert(offsetof(VANTORDEC_PICTURE_INFO, llTag) == 8, "the tag at 8");
static_assert(offsetof(VANTORDEC_PICTURE_INFO, nCodec) == 16, "the facts from 16");
static_assert(offsetof(VANTORDEC_PICTURE_INFO, nDamage) == 32, "damage at 32");
static_assert(offsetof(VANTORDEC_PICTURE_INFO, nUnitsNotShown) == 88, "units not shown at 88");
static_assert(sizeof(VANTORDEC_PICTURE_INFO) == 96, "96 bytes");

namespace {

// Where each access unit of an Annex B stream starts: at a parameter set, an
// SEI or a delimiter that follows a slice, or at a slice that begins a new
// picture (first_mb_in_slice 0) after one.
struct Units {
    unsigned long *start; // offsets, count + 1 entries (the last is the end)
    unsigned long count;
    bool hevc;            // an H.265 stream (it begins with a VPS)
};

unsigned long NextStartCode(const unsigned char *s, unsigned long size, unsigned long from) {
    for (unsigned long i = from; i + 3 <= size; ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return i > 0 && s[i - 1] == 0 ? i - 1 : i;
    return size;
}

unsigned long PayloadAt(const unsigned char *s, unsigned long at) {
    return s[at + 2] == 1 ? at + 3 : at + 4;
}

// H.265: a slice segment (types 0-31) begins a picture when its
// first_slice_segment_in_pic_flag is set; VPS, SPS, PPS, AUD and prefix SEI
// (32-35, 39) after a slice begin the next access unit.
Units SplitAccessUnits(const HostIo &io, const unsigned char *s, unsigned long size) {
    Units u{static_cast<unsigned long *>(io.allocate((size / 4 + 2) * sizeof(unsigned long))), 0, false};
    if (!u.start) return u;
    const unsigned long first = NextStartCode(s, size, 0);
    u.hevc = first < size && PayloadAt(s, first) < size && ((s[PayloadAt(s, first)] >> 1) & 0x3F) == 32;
    bool sliceSeen = false;
    for (unsigned long at = first; at < size;) {
        const unsigned long p = PayloadAt(s, at);
        if (p + 2 >= size) break;
        const int type = u.hevc ? (s[p] >> 1) & 0x3F : s[p] & 0x1F;
        const bool slice = u.hevc ? type <= 31 : type == 1 || type == 5;
        const bool firstSlice = slice && (s[p + (u.hevc ? 2 : 1)] & 0x80);
        const bool opensUnit = u.hevc ? (type >= 32 && type <= 35) || type == 39 : type >= 6 && type <= 9;
        if (u.count == 0 || (sliceSeen && (firstSlice || opensUnit))) {
            u.start[u.count++] = at;
            sliceSeen = false;
        }
        if (slice) sliceSeen = true;
        at = NextStartCode(s, size, p);
    }
    u.start[u.count] = size;
    return u;
}

// FNV-1a over 32 bits: nothing here may need the C runtime's 64-bit helpers.
struct Checksum {
    unsigned int hash = 2166136261u;
    unsigned int pictures = 0;
    void Add(const unsigned char *p, unsigned long n) {
        for (unsigned long i = 0; i < n; ++i) hash = (hash ^ p[i]) * 16777619u;
        ++pictures;
    }
    void AddWord(unsigned int v) {
        for (int i = 0; i < 4; ++i) hash = (hash ^ ((v >> (8 * i)) & 0xFF)) * 16777619u;
    }
};

void AppendText(char *&out, const char *text) {
    while (*text) *out++ = *text++;
}

void AppendNumber(char *&out, unsigned int v, unsigned int base = 10) {
    char digits[12];
    int n = 0;
    do {
        const unsigned int d = v % base;
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        v /= base;
    } while (v);
    while (n) *out++ = digits[--n];
}

void PrintStep(const HostIo &io, const char *name, unsigned short w, unsigned short h,
               const Checksum &c, const Checksum *facts) {
    char line[160];
    char *out = line;
    AppendText(out, name);
    AppendText(out, " ");
    AppendNumber(out, w);
    AppendText(out, "x");
    AppendNumber(out, h);
    AppendText(out, " pictures ");
    AppendNumber(out, c.pictures);
    AppendText(out, " fnv1a ");
    AppendNumber(out, c.hash, 16);
    if (facts) {
        AppendText(out, " facts fnv1a ");
        AppendNumber(out, facts->hash, 16);
    }
    *out = 0;
    io.print(line);
}

int BytesPerPixel(_COLOR_SPACE cs) {
    return cs == COLOR_SPACE_BGR24 || cs == COLOR_SPACE_RGB24 ? 3 : 4;
}

struct Step {
    const char *name;
    _COLOR_SPACE colorSpace;
    unsigned char flags;
    unsigned short width, height; // 0: the stream's own size
    unsigned long first, end;     // access units [first, end)
    bool flush;                   // then AVC_Flush until nothing is left
    // Tag unit i with 1000 + i, withhold damaged pictures, and checksum
    // every written picture's facts too.
    bool facts;
};

// Decodes the step's access units on dec, a host asking for the same size on
// every call, then takes out what the decoder still holds with AVC_Flush.
// Checksums every picture PictureWritten reports, in the order they came.
int DecodeStep(const HostIo &io, CVantorDec &dec, const unsigned char *s, const Units &u,
               const Step &step, unsigned short streamW, unsigned short streamH) {
    const unsigned short reqW = step.width ? step.width : streamW;
    const unsigned short reqH = step.height ? step.height : streamH;
    const unsigned long bytes = static_cast<unsigned long>(reqW) * reqH * BytesPerPixel(step.colorSpace);
    auto *picture = static_cast<unsigned char *>(io.allocate(bytes));
    if (!picture) return 1;
    Checksum c, facts;
    int failed = 0;
    if (step.facts && dec.SetDamagePolicy(1) != 1) failed = 1;
    unsigned short outW = 0, outH = 0;
    auto take = [&](int r, unsigned short w, unsigned short h) {
        if (r < 0) failed = 1;
        if (dec.PictureWritten() == 1) {
            c.Add(picture, bytes);
            outW = w;
            outH = h;
            if (!step.facts) return;
            VANTORDEC_PICTURE_INFO info;
            info.cbSize = sizeof info;
            if (dec.GetPictureInfo(&info) != 1) failed = 1;
            const unsigned int words[] = {
                static_cast<unsigned int>(info.llTag), static_cast<unsigned int>(info.llTag >> 32),
                static_cast<unsigned int>(info.nCodec), static_cast<unsigned int>(info.nPictureType),
                static_cast<unsigned int>(info.bKeyPicture), static_cast<unsigned int>(info.nDamage),
                static_cast<unsigned int>(info.nWrittenWidth), static_cast<unsigned int>(info.nDecodedHeight),
                static_cast<unsigned int>(info.bFiltered), static_cast<unsigned int>(info.nUnitsNotShown)};
            for (unsigned int word : words) facts.AddWord(word);
        }
    };
    for (unsigned long i = step.first; i < step.end && i < u.count; ++i) {
        unsigned short w = reqW, h = reqH;
        const auto decode = u.hevc ? &CVantorDec::HEVC_Decoder : &CVantorDec::AVC_Decoder;
        if (step.facts && dec.SetUnitTag(1000 + static_cast<long long>(i)) != 1) failed = 1;
        const int r = (dec.*decode)(step.colorSpace, const_cast<unsigned char *>(s + u.start[i]),
                                    u.start[i + 1] - u.start[i], picture, &w, &h, step.flags);
        take(r, w, h);
    }
    if (step.flush) {
        for (int r = 1, n = 0; r == 1 && n < 64; ++n) {
            unsigned short w = reqW, h = reqH;
            r = dec.AVC_Flush(step.colorSpace, picture, &w, &h, step.flags);
            take(r, w, h);
        }
    }
    io.release(picture);
    PrintStep(io, step.name, outW, outH, c, step.facts ? &facts : nullptr);
    return failed;
}

// The same stream through the C functions, as a host that imports them from
// vantordec.lib (or P/Invokes them) does: every picture, then the flush.
int DecodeStepC(const HostIo &io, const unsigned char *s, const Units &u, unsigned short w,
                unsigned short h) {
    vantordec *dec = nullptr;
    if (vantordec_create(&dec) != 1 || !dec) return 1;
    const unsigned long bytes = static_cast<unsigned long>(w) * h * 3;
    auto *picture = static_cast<unsigned char *>(io.allocate(bytes));
    if (!picture) return 1;
    Checksum c;
    int failed = 0;
    for (unsigned long i = 0; i <= u.count + 64; ++i) {
        unsigned short cw = w, ch = h;
        const int r = i < u.count
                          ? (u.hevc ? vantordec_hevc_decode : vantordec_avc_decode)(
                                dec, VANTORDEC_BGR24, s + u.start[i], u.start[i + 1] - u.start[i],
                                picture, &cw, &ch, VANTORDEC_FLAG_TOPDOWN)
                          : vantordec_flush(dec, VANTORDEC_BGR24, picture, &cw, &ch,
                                            VANTORDEC_FLAG_TOPDOWN);
        if (r < 0) failed = 1;
        if (vantordec_picture_written(dec) == 1) c.Add(picture, bytes);
        if (i >= u.count && r != 1) break;
    }
    if (vantordec_destroy(&dec) != 1 || dec) failed = 1;
    io.release(picture);
    char name[64];
    char *out = name;
    AppendText(out, "c-interface-");
    AppendText(out, vantordec_version());
    AppendText(out, "-bgr24-topdown");
    *out = 0;
    PrintStep(io, name, w, h, c, nullptr);
    return failed;
}

} // namespace

int RunHostScenario(const HostIo &io, const unsigned char *stream, unsigned long size) {
    Units u = SplitAccessUnits(io, stream, size);
    if (!u.start || u.count < 4) {
        io.print("the stream has too few access units");
        return 1;
    }
    const unsigned long half = u.count / 2;
    int failed = 0;

    CVantorDec onStack;
    unsigned short w = 0, h = 0;
    unsigned long reserved = 1;
    const auto getInfo = u.hevc ? &CVantorDec::HEVC_GetInfo : &CVantorDec::GetInfo;
    const int info = (onStack.*getInfo)(const_cast<unsigned char *>(stream + u.start[0]),
                                        u.start[1] - u.start[0], &w, &h, &reserved);
    {
        char line[64];
        char *out = line;
        AppendText(out, "GetInfo ");
        AppendNumber(out, static_cast<unsigned int>(info));
        AppendText(out, " ");
        AppendNumber(out, w);
        AppendText(out, "x");
        AppendNumber(out, h);
        AppendText(out, " reserved ");
        AppendNumber(out, static_cast<unsigned int>(reserved));
        *out = 0;
        io.print(line);
    }
    if (info != 1 || !w || !h) return 1;

    // The first half on the stack object; the second half on a copy of it,
    // which carries on the same decoder.
    failed |= DecodeStep(io, onStack, stream, u,
                         {"stack-bgr24-bottomup-1st-half", COLOR_SPACE_BGR24, 0, 0, 0, 0, half, false, false}, w, h);
    alignas(CVantorDec) static unsigned char raw[sizeof(CVantorDec)];
    CVantorDec *copy = io.copyInto(raw, onStack);
    failed |= DecodeStep(io, *copy, stream, u,
                         {"copy-bgr24-bottomup-2nd-half", COLOR_SPACE_BGR24, 0, 0, 0, half, u.count, true, false}, w, h);

    void *created = nullptr;
    if (CVantorDec::Create(&created) != 1 || !created) return 1;
    CVantorDec &made = *static_cast<CVantorDec *>(created);
    failed |= DecodeStep(io, made, stream, u,
                         {"create-rgba-topdown-tagged", COLOR_SPACE_RGBA, DEC_FLAG_TOPDOWN, 0, 0, 0, u.count, true, true}, w, h);

    // operator=: the copy now shares the created object's decoder; a new
    // colour space restarts it at the first access unit.
    *copy = made;
    failed |= DecodeStep(io, *copy, stream, u,
                         {"assigned-rgb24-mirror-fields", COLOR_SPACE_RGB24,
                          DEC_FLAG_MIRROR | DEC_FLAG_FIELDS, 0, 0, 0, u.count, false, false}, w, h);
    if (CVantorDec::Delete(&created) != 1 || created) failed = 1;

    // The per-object choices: key pictures only under least delay, on a
    // created object; an unknown mode is refused and changes nothing.
    void *keys = nullptr;
    if (CVantorDec::Create(&keys) != 1 || !keys) return 1;
    CVantorDec &keysOnly = *static_cast<CVantorDec *>(keys);
    {
        const int skip = keysOnly.SetSkipMode(2), refused = keysOnly.SetSkipMode(9);
        const int latency = keysOnly.SetLatencyMode(1), latencyRefused = keysOnly.SetLatencyMode(-1);
        char line[64];
        char *out = line;
        AppendText(out, "SetSkipMode ");
        AppendNumber(out, static_cast<unsigned int>(skip));
        AppendText(out, " ");
        AppendNumber(out, static_cast<unsigned int>(refused));
        AppendText(out, " SetLatencyMode ");
        AppendNumber(out, static_cast<unsigned int>(latency));
        AppendText(out, " ");
        AppendNumber(out, static_cast<unsigned int>(latencyRefused));
        *out = 0;
        io.print(line);
        if (skip != 1 || refused != 0 || latency != 1 || latencyRefused != 0) failed = 1;
    }
    failed |= DecodeStep(io, keysOnly, stream, u,
                         {"create-bgr24-keyframes-leastdelay", COLOR_SPACE_BGR24, DEC_FLAG_TOPDOWN, 0, 0, 0, u.count,
                          true, false},
                         w, h);
    // Back to every picture: from the next key picture on.
    if (keysOnly.SetSkipMode(0) != 1) failed = 1;
    failed |= DecodeStep(io, keysOnly, stream, u,
                         {"create-bgr24-every-picture-again", COLOR_SPACE_BGR24, DEC_FLAG_TOPDOWN, 0, 0, 0, u.count,
                          true, true},
                         w, h);
    CVantorDec::Delete(&keys);

    void *scaled = nullptr;
    if (CVantorDec::Create(&scaled) != 1 || !scaled) return 1;
    // Reduced-size decoding is for JPEG and MPEG-4 Part 2: these pictures
    // stay as they are. An invalid value is refused.
    {
        CVantorDec &dec = *static_cast<CVantorDec *>(scaled);
        const int on = dec.SetReducedDecoding(1);
        const int refused = dec.SetReducedDecoding(7);
        char line[64];
        char *out = line;
        AppendText(out, "SetReducedDecoding ");
        AppendText(out, on == 1 ? "1" : "?");
        AppendText(out, refused == 0 ? " 0" : " ?");
        *out = 0;
        io.print(line);
        if (on != 1 || refused != 0) failed = 1;
    }
    failed |= DecodeStep(io, *static_cast<CVantorDec *>(scaled), stream, u,
                         {"create-bgra-topdownmirror-deinterlace-352x240", COLOR_SPACE_BGRA,
                          DEC_FLAG_TOPDOWN_MIRROR | DEC_FLAG_DEINTERLACE, 352, 240, 0, u.count, true, true}, w, h);
    CVantorDec::Delete(&scaled);
    failed |= DecodeStepC(io, stream, u, w, h);
    io.release(u.start);
    io.print(failed ? "a call failed" : "done");
    return failed;
}
