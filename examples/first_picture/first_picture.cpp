// Decodes a raw H.264 (.264/.h264), H.265 (.265/.hevc), Motion JPEG
// (.mjpeg/.mjpg/.jpg) or MPEG-4 Part 2 (.m4v) stream from start to end, and
// writes its first picture, at half the stream's size, as PPM:
//   first_picture IN OUT.ppm
// It shows the whole decoding loop a host runs: units in, PictureWritten to
// tell whether a call wrote a picture, AVC_Flush at the end until it returns 0.
#include <vantordec.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

enum Codec { kH264, kH265, kJpeg, kMpeg4 };

// ---- Cutting a raw stream into the units the members take -----------------

// Offsets of the 00 00 01 start codes (a four-byte one's leading zero not included).
std::vector<size_t> StartCodes(const Bytes &s) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (!s[i] && !s[i + 1] && s[i + 2] == 1) at.push_back(i), i += 2;
    return at;
}

// Whether the NAL unit whose header is at h begins a new access unit, given
// that the current one has picture data: delimiters, parameter sets and SEI
// come before their picture's slices, and a slice that is the first of its
// picture starts the next one.
bool BeginsAccessUnit(Codec codec, const Bytes &s, size_t h) {
    if (h + 2 >= s.size()) return false;
    if (codec == kH264) {
        const int type = s[h] & 0x1F;
        if (type == 1 || type == 5) return s[h + 1] & 0x80; // first_mb_in_slice ue(v) 0 is the single bit 1
        return type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
    }
    const int type = (s[h] >> 1) & 0x3F; // H.265: two header bytes
    if (type <= 31) return s[h + 2] & 0x80; // first_slice_segment_in_pic_flag
    return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44);
}

bool IsPictureData(Codec codec, const Bytes &s, size_t h) {
    if (codec == kH264) return (s[h] & 0x1F) >= 1 && (s[h] & 0x1F) <= 5;
    return ((s[h] >> 1) & 0x3F) <= 31;
}

// H.264 and H.265: access units, each beginning with 00 00 00 01.
std::vector<Bytes> NalAccessUnits(Codec codec, const Bytes &s) {
    std::vector<Bytes> units;
    const std::vector<size_t> at = StartCodes(s);
    bool pictureData = false;
    for (size_t k = 0; k < at.size(); ++k) {
        const size_t header = at[k] + 3;
        if (units.empty() || (pictureData && BeginsAccessUnit(codec, s, header))) {
            units.push_back({0, 0, 0, 1});
            pictureData = false;
        }
        const size_t end = k + 1 < at.size() ? at[k + 1] : s.size();
        if (units.back().size() > 4) units.back().insert(units.back().end(), {0, 0, 1});
        units.back().insert(units.back().end(), s.begin() + long(header), s.begin() + long(end));
        pictureData = pictureData || IsPictureData(codec, s, header);
    }
    return units;
}

// MPEG-4 Part 2: one unit per VOP (00 00 01 B6); the headers before a VOP
// (visual object sequence, VOL, group of VOPs) go with it.
std::vector<Bytes> VopUnits(const Bytes &s) {
    std::vector<Bytes> units;
    size_t begin = 0;
    bool vop = false;
    for (const size_t at : StartCodes(s)) {
        if (vop && at > begin) {
            units.emplace_back(s.begin() + long(begin), s.begin() + long(at));
            begin = at;
            vop = false;
        }
        vop = vop || s[at + 3] == 0xB6;
    }
    if (begin < s.size()) units.emplace_back(s.begin() + long(begin), s.end());
    return units;
}

// Motion JPEG: one unit per picture, SOI (FF D8) to EOI (FF D9).
std::vector<Bytes> JpegUnits(const Bytes &s) {
    std::vector<Bytes> units;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != 0xFF || s[i + 1] != 0xD8) continue;
        size_t end = i + 2;
        while (end + 1 < s.size() && !(s[end] == 0xFF && s[end + 1] == 0xD9)) ++end;
        end = end + 1 < s.size() ? end + 2 : s.size();
        units.emplace_back(s.begin() + long(i), s.begin() + long(end));
        i = end - 1;
    }
    return units;
}

// ---- The picture size ------------------------------------------------------

// The size in a JPEG's frame header (SOF0..SOF3).
bool JpegSize(const Bytes &p, unsigned short *w, unsigned short *h) {
    for (size_t i = 2; i + 8 < p.size(); ++i) {
        if (p[i] != 0xFF || p[i + 1] < 0xC0 || p[i + 1] > 0xC3) continue;
        *h = static_cast<unsigned short>(p[i + 5] << 8 | p[i + 6]);
        *w = static_cast<unsigned short>(p[i + 7] << 8 | p[i + 8]);
        return true;
    }
    return false;
}

struct Bits {
    const Bytes &s;
    size_t bit;
    unsigned Read(int n) {
        unsigned v = 0;
        for (; n > 0; --n, ++bit) v = v << 1 | (bit / 8 < s.size() ? (s[bit / 8] >> (7 - bit % 8)) & 1 : 0);
        return v;
    }
};

// The size in an MPEG-4 VOL header (00 00 01 20..2F) of a rectangular VOL.
bool VolSize(const Bytes &u, unsigned short *w, unsigned short *h) {
    for (const size_t at : StartCodes(u)) {
        if (u[at + 3] < 0x20 || u[at + 3] > 0x2F) continue;
        Bits b{u, (at + 4) * 8};
        b.Read(1 + 8);                        // random_accessible_vol, video_object_type_indication
        if (b.Read(1)) b.Read(4 + 3);         // is_object_layer_identifier: verid, priority
        if (b.Read(4) == 15) b.Read(16);      // aspect_ratio_info: extended PAR
        if (b.Read(1)) {                      // vol_control_parameters
            b.Read(2 + 1);                    // chroma_format, low_delay
            if (b.Read(1)) b.Read(79);        // vbv_parameters
        }
        if (b.Read(2) != 0) return false;     // video_object_layer_shape: rectangular only
        b.Read(1);
        const unsigned resolution = b.Read(16);
        b.Read(1);
        if (b.Read(1)) {                      // fixed_vop_rate: fixed_vop_time_increment
            int bits = 1;
            while ((1u << bits) < resolution) ++bits;
            b.Read(bits);
        }
        b.Read(1);
        *w = static_cast<unsigned short>(b.Read(13));
        b.Read(1);
        *h = static_cast<unsigned short>(b.Read(13));
        return *w > 0 && *h > 0;
    }
    return false;
}

// H.264 and H.265 have a size query; it also tells the decoder the parameter
// sets of the unit. The other two codecs' headers are read here.
bool StreamSize(CVantorDec *dec, Codec codec, std::vector<Bytes> &units, unsigned short *w, unsigned short *h) {
    unsigned long reserved = 0;
    for (Bytes &u : units) {
        if (codec == kH264 && dec->GetInfo(u.data(), u.size(), w, h, &reserved) == 1) return true;
        if (codec == kH265 && dec->HEVC_GetInfo(u.data(), u.size(), w, h, &reserved) == 1) return true;
        if (codec == kJpeg && JpegSize(u, w, h)) return true;
        if (codec == kMpeg4 && VolSize(u, w, h)) return true;
    }
    return false;
}

// ---- Decoding --------------------------------------------------------------

using DecodeMember = int (CVantorDec::*)(enum _COLOR_SPACE, unsigned char *, unsigned long, unsigned char *,
                                         unsigned short *, unsigned short *, unsigned char);

DecodeMember MemberFor(Codec codec) {
    switch (codec) {
    case kH265: return &CVantorDec::HEVC_Decoder;
    case kJpeg: return &CVantorDec::MJPEG_Decoder;
    case kMpeg4: return &CVantorDec::MPEG4_Decoder;
    default: return &CVantorDec::AVC_Decoder;
    }
}

bool EndsWith(const std::string &s, const char *tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool CodecOf(const std::string &path, Codec *codec) {
    if (EndsWith(path, ".264") || EndsWith(path, ".h264")) *codec = kH264;
    else if (EndsWith(path, ".265") || EndsWith(path, ".h265") || EndsWith(path, ".hevc")) *codec = kH265;
    else if (EndsWith(path, ".mjpeg") || EndsWith(path, ".mjpg") || EndsWith(path, ".jpg")) *codec = kJpeg;
    else if (EndsWith(path, ".m4v")) *codec = kMpeg4;
    else return false;
    return true;
}

int WritePpm(const char *path, const Bytes &rgb, unsigned w, unsigned h) {
    std::FILE *out = std::fopen(path, "wb");
    const bool ok = out && std::fprintf(out, "P6\n%u %u\n255\n", w, h) > 0 &&
                    std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    if (!out || std::fclose(out) != 0 || !ok) return std::perror(path), 1;
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Codec codec = kH264;
    if (argc != 3 || !CodecOf(argv[1], &codec))
        return std::fprintf(stderr, "usage: first_picture IN.{264,h264,265,hevc,mjpeg,jpg,m4v} OUT.ppm\n"), 2;
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return std::perror(argv[1]), 1;
    const Bytes stream{std::istreambuf_iterator<char>(in), {}};
    std::vector<Bytes> units = codec == kJpeg    ? JpegUnits(stream)
                               : codec == kMpeg4 ? VopUnits(stream)
                                                 : NalAccessUnits(codec, stream);

    void *handle = nullptr;
    if (CVantorDec::Create(&handle) != 1 || !handle) return 1;
    CVantorDec *dec = static_cast<CVantorDec *>(handle);
    unsigned short width = 0, height = 0;
    if (!StreamSize(dec, codec, units, &width, &height) || width < 2 || height < 2) {
        CVantorDec::Delete(&handle);
        return std::fprintf(stderr, "no picture size found\n"), 1;
    }
    const unsigned short w = width / 2, h = height / 2;
    Bytes picture(size_t(w) * h * 3), first;
    const DecodeMember decode = MemberFor(codec);
    long pictures = 0, failed = 0;
    for (Bytes &unit : units) {
        unsigned short cw = w, ch = h; // the requested size, put back before every call
        const int r = (dec->*decode)(COLOR_SPACE_RGB24, unit.data(), unit.size(), picture.data(), &cw, &ch,
                                     DEC_FLAG_TOPDOWN);
        if (r < 0) ++failed; // a damaged unit: the decoder goes on with the next
        // 1 means a picture was written or the decoder kept the unit back
        // (reordering, frame threads): PictureWritten tells which.
        if (r == 1 && dec->PictureWritten() == 1 && pictures++ == 0) first = picture;
    }
    // The end of the stream: the pictures still held come out one a call.
    for (;;) {
        unsigned short cw = w, ch = h;
        const int r = dec->AVC_Flush(COLOR_SPACE_RGB24, picture.data(), &cw, &ch, DEC_FLAG_TOPDOWN);
        if (r == 0) break;   // none left: the object waits for a new stream
        if (r < 0) break;    // a failure: what is still held stays there
        if (pictures++ == 0) first = picture;
    }
    CVantorDec::Delete(&handle);
    if (first.empty()) return std::fprintf(stderr, "no picture decoded\n"), 1;
    if (WritePpm(argv[2], first, w, h) != 0) return 1;
    std::printf("%ld pictures (%ld units refused) of %ux%u; the first written as %ux%u to %s\n", pictures, failed,
                width, height, w, h, argv[2]);
    return 0;
}
