/*
 * Maps a stream's codec to its label, filter and decoding member, and judges from the bytes
 * whether decoding may begin. PrepareUnit ties this together per access unit, passing
 * OpensDecoding's answer out as carriesSps. No state is kept between calls.
 */
#include "codec_choice.h"

#include "access_unit.h"

bool DecodableCodec(AVCodecID codec) {
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_MJPEG ||
           codec == AV_CODEC_ID_MPEG4;
}

const char *CodecLabel(AVCodecID codec) {
    switch (codec) {
    case AV_CODEC_ID_H264: return "h264";
    case AV_CODEC_ID_HEVC: return "hevc";
    case AV_CODEC_ID_MJPEG: return "mjpeg";
    case AV_CODEC_ID_MPEG4: return "mpeg4";
    default: return avcodec_get_name(codec);
    }
}

const char *AnnexBFilterName(AVCodecID codec) {
    switch (codec) {
    case AV_CODEC_ID_H264: return "h264_mp4toannexb";
    case AV_CODEC_ID_HEVC: return "hevc_mp4toannexb";
    default: return "null";
    }
}

DecodeMember DecodeMemberFor(AVCodecID codec) {
    switch (codec) {
    case AV_CODEC_ID_HEVC: return &CVantorDec::HEVC_Decoder;
    case AV_CODEC_ID_MJPEG: return &CVantorDec::MJPEG_Decoder;
    case AV_CODEC_ID_MPEG4: return &CVantorDec::MPEG4_Decoder;
    // Any codec without a case lands here, so a new one in DecodableCodec needs its own.
    default: return &CVantorDec::AVC_Decoder;
    }
}

bool HasVolHeader(const uint8_t *data, size_t size) {
    // Adding to i, not subtracting from size, keeps sizes under 4 from wrapping.
    for (size_t i = 0; i + 3 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] >= 0x20 && data[i + 3] <= 0x2F)
            return true;
    return false;
}

bool OpensDecoding(AVCodecID codec, const uint8_t *data, size_t size) {
    if (codec == AV_CODEC_ID_MJPEG) return true;
    if (codec == AV_CODEC_ID_MPEG4) return HasVolHeader(data, size);
    for (const NalUnit &u : SplitNalUnits(data, size)) {
        if (codec == AV_CODEC_ID_HEVC) {
            // H.265 keeps the type in bits 1 to 6, so u.type doesn't apply: 0x42 gives 33, an SPS.
            const int type = (data[u.payload] >> 1) & 0x3F;
            if (type == 32 || type == 33) return true;
            // Slices end the search; higher types, such as a delimiter (35), are passed over.
            if (type <= 31) return false;
        } else {
            if (u.type == kNalSps) return true;
            if (u.type >= kNalSliceFirst && u.type <= kNalSliceLast) return false;
        }
    }
    return false;
}

PreparedAccessUnit PrepareUnit(AVCodecID codec, uint8_t *data, size_t size, std::vector<uint8_t> *scratch) {
    if (codec == AV_CODEC_ID_H264) return PrepareAccessUnit(data, size, scratch);
    // An empty packet keeps size 0, which DecodeAll counts and skips.
    return {data, size, size > 0 && OpensDecoding(codec, data, size)};
}
