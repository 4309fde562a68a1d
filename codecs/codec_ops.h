// What the object and the pipeline ask of a codec's own syntax, behind one
// table: where a call's decodable data begins, whether it may open decoding,
// which headers are refused before the decoder sees them, and where the
// picture data of a call begins. Each codec's syntax lives in its own folder
// (h264/, h265/, jpeg/, mpeg4/; H.264's accepted start code and opening SPS
// are found in start_code); this file is the one place that picks among them.
// The pipeline reaches a codec only through this header.
#pragma once

#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct DecodeContext;
struct ReorderTracker;
struct SkipState;

// The host's skip modes (SetSkipMode).
enum SkipMode {
    SkipNone = 0,         // every picture
    SkipNonReference = 1, // reference pictures only
    SkipNonKey = 2,       // key pictures only
};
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
    // The unit's picture belongs before one the decoder has already let
    // out: it will be dropped, not shown.
    bool late;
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
    // Whether the last unit planned was a first field whose second field
    // has not come yet.
    bool (*awaitsSecondField)(const ReorderTracker *tracker);
    // Least delay (1) or no picture lost (0) for the units planned next.
    void (*setLeastDelay)(ReorderTracker *tracker, bool on);
    // After plan: the unit as the decoder is to get it so that it holds
    // pictures back by at least depth, for a decoder that takes its delay
    // from the stream's own statement (frame threads) or must not raise it
    // by itself (least delay). true when the decoder has now been told it;
    // *out points at data or into the tracker, valid until its next call.
    bool (*stateDepth)(ReorderTracker *tracker, const uint8_t *data, unsigned long length, int depth,
                       const uint8_t **out, unsigned long *outLength);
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
    // Whether skip mode (SkipNonReference or SkipNonKey) skips the picture
    // of data's unit, judged from its headers before the decoder sees it: 1
    // skip, 0 decode (also for a unit without a picture, or one whose
    // headers do not tell). Under SkipNonKey, 0 is a key picture, from which
    // decoding can start afresh. state keeps what the codec needs of earlier
    // units (its parameter sets); may be null.
    int (*skips)(SkipState *state, const unsigned char *data, unsigned long length, int mode);
    // The decoder's own skip setting (an AVDiscard) for each skip mode, for
    // what the headers read here cannot tell.
    int discard[3];
    // A unit that makes the decoder let out the next picture it holds back
    // without ending the stream or forgetting anything (H.264's end of
    // sequence); null where the codec has none.
    const unsigned char *pullUnit;
    unsigned long pullUnitSize;
    // For a codec whose decoder marks nothing of a picture it could not
    // decode whole (H.265's, where a slice segment never came): readies the
    // decoder (before it opens, and again before every packet) so that the
    // pictures it begins from then on are watched for such parts (on) or
    // not, at some cost; and tells whether a watched picture it let out has
    // a part no slice decoded. Null where the decoder reports such pictures
    // itself.
    void (*watchDecoder)(AVCodecContext *decoder, bool on);
    bool (*leftUndecoded)(const AVFrame *frame);
};

// What the skip tests remember of a stream; null when it cannot be
// allocated. Released with FreeSkipState.
SkipState *CreateSkipState();
void FreeSkipState(SkipState **state);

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
