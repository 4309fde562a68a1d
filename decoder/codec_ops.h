// What the object and the pipeline ask of a codec's own syntax, behind one
// table: where a call's decodable data begins, whether it may open decoding,
// which headers are refused before the decoder sees them, and where the
// picture data of a call begins. Each codec's syntax lives in its own folder
// (h264/, h265/, jpeg/, mpeg4/; H.264's accepted start code and opening SPS
// are found in start_code); this file is the one place that picks among them.
#pragma once

struct DecodeContext;

struct CodecOps {
    int kind; // CodecKind
    // Offset of the first byte the decoder is given, or -1 when the data
    // holds nothing to decode. Null data or too few bytes give -1 unread.
    long (*findStart)(const unsigned char *data, unsigned long length);
    // Whether data (from its start) may open decoding: the unit a stream has
    // to begin with to be decodable on its own.
    bool (*opensDecoding)(const unsigned char *data, unsigned long length);
    // Headers read before the decoder sees the data: -1 refuses the call
    // (a picture beyond the bound), 1 lets it go on. May tune the decoder.
    int (*checkHeaders)(DecodeContext *ctx, const unsigned char *data, unsigned long length);
    // Where the first picture data of data begins, at its start code;
    // length when there is none (the data then only carries headers, which
    // the decoder is handed in front of the next picture data).
    unsigned long (*firstPictureAt)(const unsigned char *data, unsigned long length);
};

// The table of a CodecKind; null for an unknown kind.
const CodecOps *CodecOpsOf(int kind);
