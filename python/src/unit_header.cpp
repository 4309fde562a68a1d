/*
 * Works out, from the raw bytes of one unit, the picture size its header declares, and words a
 * reason when the decoder has refused it. ReadUnitHeader hands the bytes to the codec's header
 * reader and folds the outcome into one UnitHeader, while ForeignCodec looks for the opening marks
 * of another codec. RefusalReason joins the two, going from the most specific finding to a general
 * sentence. Nothing is kept between calls, so an answer rests on the bytes passed in.
 */
#include "unit_header.h"

#include "codecs/h264/h264_sps.h"
#include "codecs/h264/h264_start.h"
#include "codecs/h264/h264_unit_bounds.h"
#include "codecs/h265/h265_sps.h"
#include "codecs/jpeg/jpeg_header.h"
#include "codecs/mpeg4/mpeg4_vol.h"
#include "codecs/start_code.h"

#include <cstdio>

namespace {

// The result says that an SPS was found, not that it could be read: true with h->readable false is
// a damaged or refused SPS. sps is left filled for callers that need more than the size.
bool ReadH264(const unsigned char *data, unsigned long length, SequenceParameterSet *sps,
              UnitHeader *h) {
    const long start = FindAcceptedStartCode(data, length);
    if (start < 0) return false;
    NalUnitSpan span;
    const unsigned char *from = data + start;
    // The search runs from the accepted start code, so span.offset counts from there and must be
    // added to from, not to data.
    if (!FindOpeningSps(from, length - static_cast<unsigned long>(start), &span)) return false;
    h->present = true;
    h->readable = ReadSequenceParameterSet(from + span.offset, span.size, sps);
    // Copied even when the read failed, so that a too large picture can be told from a damaged
    // header.
    h->oversized = sps->oversized;
    if (h->readable) {
        h->width = sps->width;
        h->height = sps->height;
    }
    return true;
}

// The payload of the first VOL header (00 00 01 20 .. 2F) in data, or -1.
long FindVol(const unsigned char *data, unsigned long length) {
    // The sum i + 4 cannot wrap for short input as length - 4 would, and it asks for at least one
    // payload byte: 00 00 01 20 alone gives -1, with one more byte it gives 4.
    for (unsigned long i = 0; i + 4 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0xF0) == 0x20)
            return static_cast<long>(i + 4);
    return -1;
}

// The first byte behind the data's first start code (00 00 01), or -1.
int FirstUnitByte(const unsigned char *data, unsigned long length, int *second) {
    for (unsigned long i = 0; i + 3 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            *second = i + 4 < length ? data[i + 4] : -1;
            return data[i + 3];
        }
        // For 00 00 00 01 67 the first pass finds no start code but a zero byte, the second
        // matches at i = 1, and 0x67 is returned.
        if (data[i] != 0) return -1; // only zero bytes may stand before a start code
    }
    return -1;
}

} // namespace

const char *PyCodecName(int codec) {
    switch (codec) {
    case PyCodecH264: return "h264";
    case PyCodecH265: return "hevc";
    case PyCodecMjpeg: return "mjpeg";
    case PyCodecMpeg4: return "mpeg4";
    }
    return "?";
}

UnitHeader ReadUnitHeader(int codec, const unsigned char *data, unsigned long length) {
    UnitHeader h;
    if (!data || length == 0) return h;
    switch (codec) {
    case PyCodecH264: {
        SequenceParameterSet sps;
        // The return value is not needed here, since h.present carries the same answer.
        ReadH264(data, length, &sps, &h);
        break;
    }
    case PyCodecH265: {
        long start = -1;
        H265PictureSize size{};
        const bool ok = ReadOpeningH265Sps(data, length, &start, &size);
        // The H.265 reader reports one success flag, so an SPS that fails for a reason other than
        // its size leaves present false and ends in RefusalReason's general sentence.
        h.present = ok || size.oversized;
        h.readable = ok;
        h.oversized = size.oversized;
        if (ok) {
            h.width = size.width;
            h.height = size.height;
        }
        break;
    }
    case PyCodecMjpeg: {
        const long start = FindJpegStart(data, length);
        if (start < 0) break;
        const JpegPictureSize size = ReadJpegPictureSize(data + start, length - static_cast<unsigned long>(start));
        h.present = size.found;
        h.oversized = size.oversized;
        // A header with a zero side is present but not readable, which keeps width and height at
        // 0.
        h.readable = size.found && !size.oversized && size.width > 0 && size.height > 0;
        if (h.readable) {
            h.width = size.width;
            h.height = size.height;
        }
        break;
    }
    case PyCodecMpeg4: {
        const long vol = FindVol(data, length);
        if (vol < 0) break;
        const Mpeg4PictureSize size = ReadMpeg4VolSize(data + vol, length - static_cast<unsigned long>(vol));
        // Set as soon as the start code is found, so a VOL whose fields cannot be parsed counts as
        // present and unreadable.
        h.present = true;
        h.oversized = size.oversized;
        h.readable = size.valid && !size.oversized && size.width > 0 && size.height > 0;
        if (h.readable) {
            h.width = size.width;
            h.height = size.height;
        }
        break;
    }
    }
    // A side must fit 16 bits. A width of 65536 clears readable but stays in h.width, so callers
    // have to test readable before they use the size.
    if (h.width > 65535 || h.height > 65535) h.readable = false;
    return h;
}

const char *ForeignCodec(int codec, const unsigned char *data, unsigned long length) {
    // Four bytes are the least that hold a start code and one header byte; the JPEG test below
    // reads three.
    if (!data || length < 4) return nullptr;
    const bool jpeg = data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
    if (codec != PyCodecMjpeg && jpeg) return "a JPEG picture (mjpeg)";
    int second = -1;
    const int first = FirstUnitByte(data, length, &second);
    if (codec == PyCodecMjpeg) {
        // Both signs must agree: a start code at the front and no JPEG picture found in the data.
        if (first >= 0 && FindJpegStart(data, length) < 0) return "start-code data (h264, hevc or mpeg4)";
        return nullptr;
    }
    if (first < 0) return nullptr;
    // MPEG-4's visual object sequence, visual object and VOP start codes have
    // the top bit set, which no H.264 or H.265 NAL unit header may have.
    const bool mpeg4 = first == 0xB0 || first == 0xB5 || first == 0xB6;
    // H.265's VPS header (40 01) is an H.264 unit of the unspecified type 0.
    const bool h265 = first == 0x40 && second == 0x01;
    // An H.264 SPS header (x7 with nal_ref_idc 3, 1 or 2) read as H.265 is a
    // reserved or unspecified unit type.
    const bool h264 = (first & 0x9F) == 0x07 && ((first >> 1) & 0x3F) >= 41;
    // h264 holds for 0x67 alone, which read as H.265 is type 51. 0x27 and 0x47 give types 19 and
    // 35, which H.265 itself uses, so they prove nothing there.
    switch (codec) {
    case PyCodecH264:
        if (mpeg4) return "MPEG-4 Part 2 data (mpeg4)";
        if (h265) return "H.265 data (hevc)";
        break;
    case PyCodecH265:
        if (mpeg4) return "MPEG-4 Part 2 data (mpeg4)";
        if (h264) return "H.264 data (h264)";
        break;
    case PyCodecMpeg4:
        if (h264 || first == 0x67 || first == 0x27 || first == 0x47) return "H.264 data (h264)";
        if (h265) return "H.265 data (hevc)";
        break;
    }
    return nullptr;
}

std::string RefusalReason(int codec, const unsigned char *data, unsigned long length) {
    // Asked first, because the header readers below would search another codec's bytes for a
    // header that is not theirs.
    if (const char *other = ForeignCodec(codec, data, length))
        return std::string("the unit is ") + other + ", not " + PyCodecName(codec) +
               " as this decoder was made for";
    const UnitHeader h = ReadUnitHeader(codec, data, length);
    const char *header = codec == PyCodecMjpeg   ? "frame header (SOF)"
                         : codec == PyCodecMpeg4 ? "VOL header"
                                                 : "sequence parameter set";
    // Has to come before the unreadable test: an oversized JPEG or VOL header also has readable
    // false and would be reported as damaged.
    if (h.present && h.oversized)
        return std::string("the unit's ") + header +
               " asks for a picture larger than the codec allows (more than 35,651,584 samples "
               "or a side too long); it was refused before anything was allocated for it";
    if (h.present && !h.readable) return std::string("the unit's ") + header + " cannot be read";
    // ReadUnitHeader drops the parsed SPS, so it is read a second time to check its other limits.
    // The header is known to be readable by now, which leaves the bounds as the open question.
    if (codec == PyCodecH264 && h.present) {
        SequenceParameterSet sps;
        UnitHeader again;
        if (ReadH264(data, length, &sps, &again) && again.readable && !SpsWithinBounds(sps, 1, false))
            return "the unit's sequence parameter set asks for more than the decoder may hold "
                   "(reference frames, reordering buffer or bit depth past its level's)";
    }
    return "the decoder refused the unit (damaged data, a unit past the decoder's bounds, "
           "or a failure while converting)";
}
