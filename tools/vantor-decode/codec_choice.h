// Which of the library's decoding members a stream's codec goes to, and
// what each codec needs on the way: its Annex B filter, where decoding may
// begin, and how the picture size is learnt.
#ifndef VANTOR_DECODE_CODEC_CHOICE_H
#define VANTOR_DECODE_CODEC_CHOICE_H

#include "access_unit.h"
#include "vantordec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

// H.264, H.265, Motion JPEG and MPEG-4 Part 2.
bool DecodableCodec(AVCodecID codec);

// The codec's name in messages and --info ("h264", "hevc", ...).
const char *CodecLabel(AVCodecID codec);

// The bitstream filter that makes the container's packets what the member
// takes: Annex B for H.264 and H.265 (it lets Annex B data through), none
// ("null") for the others.
const char *AnnexBFilterName(AVCodecID codec);

using DecodeMember = int (CVantorDec::*)(enum _COLOR_SPACE, unsigned char *, unsigned long,
                                         unsigned char *, unsigned short *, unsigned short *,
                                         unsigned char);
DecodeMember DecodeMemberFor(AVCodecID codec);

// Whether decoding may begin with this data: H.264 and H.265 an SPS (or, for
// H.265, a VPS) before the first slice, MPEG-4 a VOL header, Motion JPEG any
// picture.
bool OpensDecoding(AVCodecID codec, const uint8_t *data, size_t size);

// The data as the codec's member takes it: H.264's access units through
// PrepareAccessUnit, the others' as they are; carriesSps says whether
// decoding may begin with it.
PreparedAccessUnit PrepareUnit(AVCodecID codec, uint8_t *data, size_t size, std::vector<uint8_t> *scratch);

// Whether data holds an MPEG-4 VOL header (start codes 00 00 01 20 .. 2F).
bool HasVolHeader(const uint8_t *data, size_t size);

#endif
