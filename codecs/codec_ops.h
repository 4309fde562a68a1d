// What the object and the pipeline ask of a codec's own syntax, behind one
// table: where a call's decodable data begins, whether it may open decoding,
// which headers are refused before the decoder sees them, and where the
// picture data of a call begins. Each codec's syntax lives in its own folder
// (h264/, h265/, jpeg/, mpeg4/; H.264's accepted start code and opening SPS
// are found in start_code); this file is the one place that picks among them.
// The pipeline reaches a codec only through this header.
#pragma once

#include <cstdint>

struct DecodeContext;
struct ReorderTracker;
struct UnitReader;

// What a codec's reorder tracker makes of an access unit before it goes to
// the decoder.
struct ReorderPlan {
    // The reorder delay to give the decoder before this unit, or -1 to leave
    // it as it is (no picture completes with this unit).
    int delay;
    // The number that names the unit's picture: the packet carries it as its
    // time stamp, and the decoded frame brings it back.
    int64_t serial;
};

// A codec that plans its decoder's reorder delay unit by unit (H.264 without
// frame threads): the feed asks it before every unit and tells it what came
// out after.
struct ReorderOps {
    // A tracker with no stream seen; null when it cannot be allocated.
    ReorderTracker *(*create)();
    void (*release)(ReorderTracker **tracker);
    // Forgets the stream so far (the decoder was drained or flushed).
    void (*reset)(ReorderTracker *tracker);
    ReorderPlan (*plan)(ReorderTracker *tracker, const uint8_t *data, unsigned long length);
    // After the unit of the last plan went to the decoder: whether the
    // decoder took it, the delay it ended up with, and the serial of the
    // frame it let out, or -1 for none.
    void (*decoded)(ReorderTracker *tracker, bool accepted, int delayAfter, int64_t frameSerial);
};

// What the codec's syntax says about the picture an access unit carries,
// read before the decoder sees it. The pipeline orders damage by it: a
// picture decoded after a damaged reference is damaged too, until the next
// key picture or recovery point.
struct UnitFacts {
    bool picture;       // the unit carries picture data
    bool key;           // decodable on its own, and nothing after it needs what came before
    bool recoveryPoint; // a recovery point from which pictures come out whole again
    bool reference;     // later pictures may be predicted from it (true when unknown)
    bool leading;       // may be predicted from pictures before the last key picture
    bool incomplete;    // its first slice is missing, or the picture is cut short
    bool referenceLost; // a reference picture before it in decoding order is missing
    // The picture of the unit before this one is incomplete after all (a
    // field whose other field never came).
    bool previousIncomplete;
    // The unit is the second field of the picture of the unit before it: its
    // damage is that picture's.
    bool secondField;
    // The decoder drops the picture unshown (H.265 RASL pictures of the CRA
    // picture decoding began at).
    bool neverShown;
};

// A codec's reader of unit facts. A codec whose units say all on their own
// has no create (null): read is then called with a null reader.
struct UnitReaderOps {
    UnitReader *(*create)();
    void (*release)(UnitReader **reader);
    // Forgets the pictures seen (a new stream); parameter sets stay known.
    void (*reset)(UnitReader *reader);
    UnitFacts (*read)(UnitReader *reader, const uint8_t *data, unsigned long length);
};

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
    // The codec's reorder tracker; null where the decoder keeps its own delay.
    const ReorderOps *reorder;
    const UnitReaderOps *units;
    // The coded picture size a header in data announces, for a codec whose
    // decoder can decode at a reduced size (FFmpeg's lowres): 1 with the
    // size; 0 when data holds no such header; -1 when the pictures from here
    // on must be decoded whole (a lossless JPEG, a header whose size cannot
    // be read). Null for codecs that always decode whole.
    int (*codedSize)(const unsigned char *data, unsigned long length, int *width, int *height);
    // Whether the stream sends each field as a picture of its own, by the
    // last sequence header in data: 1 fields, 0 frames, -1 when data says
    // nothing. Null for codecs whose decoder always gives whole frames (field
    // pairs and interlaced frames come out of it woven).
    int (*fieldCoding)(const unsigned char *data, unsigned long length);
};

// The table of a CodecKind; null for an unknown kind.
const CodecOps *CodecOpsOf(int kind);

// Whether the decoder takes a picture of this size: both sides at least 1,
// and the width rounded up to FFmpeg's line alignment (64) times the height
// within the largest picture's samples. FFmpeg makes the same check when it
// allocates a picture, against the context's max_pixels, and says why it
// refuses on standard error through a context of its own, which no log
// level offset of ours reaches; so headers are measured against it before
// FFmpeg sees them.
bool DecoderTakesPictureSize(long long width, long long height);

// A unit with picture data refused because the units held for it and its
// own are too many together takes the held ones with it: they were to reach
// the decoder in its packet, and kept, they would stand in front of every
// later picture and have it refused too, for good. (A unit without picture
// data refused so leaves them for the next picture.)
void DropHeldUnits(DecodeContext *ctx);
