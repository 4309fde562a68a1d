// The per-decoder record over FFmpeg and its three operations. The operations
// take no lock: their callers hold the call lock.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include "pipeline/picture_facts.h"

#include <atomic>
#include <cstddef>

struct SwsContext;
struct ReorderOps;
struct ReorderTracker;
struct SkipState;
struct UnitReader;
struct UnitReaderOps;

// What a conversion context was made for. libswscale's own comparison in
// sws_getCachedContext sees the formats it rewrote (a full-range yuvj format
// becomes its limited-range twin with a range flag), so the context is kept
// by this key instead.
struct ConversionKey {
    int srcWidth, srcHeight;
    AVPixelFormat srcFormat;
    int dstWidth, dstHeight;
    AVPixelFormat dstFormat;
    int matrix;    // the libswscale matrix the picture signals
    int fullRange; // 1 when the picture signals full range
    int threads;   // libswscale's threads for the rows
};

enum CodecKind {
    CodecKindMpeg4 = 1,
    CodecKindH264 = 2,
    CodecKindMjpeg = 3,
    CodecKindH265 = 4,
};

// The output pixel layouts, each with its bytes per pixel. 1-4 are reachable
// from the host's colour spaces; 5-8 are accepted but no member selects them.
enum OutputFormat {
    OutputFormatNone = 0,
    OutputFormatRgb24 = 1,
    OutputFormatBgr24 = 2,
    OutputFormatBgra = 3,
    OutputFormatRgba = 4,
    OutputFormatRgb565 = 5,
    OutputFormatBgr565 = 6,
    OutputFormatRgb555 = 7,
    OutputFormatBgr555 = 8,
};

struct DecodeContext {
    AVCodecContext *codecContext;
    const AVCodec *decoder;
    AVFrame *decodedFrame;
    AVFrame *planeCopy;     // planes and line sizes of the private copy in copyBuffer
    AVFrame *outputPicture; // the converted picture in outputBuffer
    uint8_t *outputBuffer;  // null until a road that needs it converts
    uint8_t *copyBuffer;
    int decodedWidth;
    int decodedHeight;
    AVPixelFormat outputPixFmt;
    int outputWidth;
    int outputHeight;
    int lumaLineSize;
    int bytesPerPixel;
    int isOpen;
    int outputFormat;
    int codecKind;
    // Bytes allocated behind copyBuffer, and the pixel format its plane layout
    // was made for: the copy is re-laid out whenever either stops fitting.
    size_t copyBufferSize;
    AVPixelFormat copyPixFmt;
    // The colour matrix and range of the picture in the copy, which its
    // conversion follows.
    AVColorSpace copyColorSpace;
    AVColorRange copyColorRange;
    // 1 when the last decode or flush call wrote a picture to the host.
    int pictureWritten;
    // 1 while the decoder is being drained at the end of a stream.
    int draining;
    // 1 once the decoder has been sent a slice (since it was opened or last
    // drained to its end).
    int slicesSent;
    // Parameter sets and other units without a slice, kept until the next
    // data with a slice goes to the decoder in front of it: a packet without
    // a slice is an error to the decoder, and with frame threads that error
    // comes back on a later call, where it would fail a good access unit.
    uint8_t *heldUnits;
    size_t heldUnitsSize;
    size_t heldUnitsCapacity;
    // NAL units admitted into heldUnits since it was last sent: they reach
    // the decoder in one packet with the next slice, and count with it.
    size_t heldNalUnits;
    // 1 while the filter holds a picture it has not yet given back rebuilt.
    int filterHolds;
    // The conversion context, kept from picture to picture while swsKey
    // stays the same; null until the first conversion.
    SwsContext *swsContext;
    ConversionKey swsKey;
    // One packet for every access unit, over a padded buffer of our own that
    // is reused while the decoder holds no reference to it.
    AVPacket *packet;
    AVBufferRef *packetBuffer;
    // Decoder threads and their DecoderThreadMode, taken from the host's
    // choice at the first open (0: not yet) and kept through reopens.
    int decoderThreads;
    int decoderThreadMode;
    // The SWS_* scaling flag of the host's scaler choice, taken at the first
    // open (0: not yet) and kept through reopens.
    int swsFlags;
    // Sets the decoder's reorder delay before every access unit from what
    // the stream has shown, with the operations of the codec it belongs to
    // (H.264's); null for other codecs. Frame threads take their delay from
    // the stream, not from the codec context: for them the tracker follows
    // the units it plans as one thread would decode them at the delay they
    // were told (statedDepth, only ever raised, -1 before the first), and
    // raises it in the stream itself where a picture would otherwise come
    // too late.
    ReorderTracker *reorder;
    const ReorderOps *reorderOps;
    int statedDepth;
    // 1 once a decoding call has chosen codecKind for the object; other
    // codecs' calls are refused until a flush has emptied the decoder.
    int codecBound;
    // Rows of the output size allocated behind outputBuffer (0: none).
    int outputRows;
    // The host's choice of reduced-size decoding (1 on, 0 off): kept through
    // closes and reopens, as the object's own setting.
    int reducedDecoding;
    // The lowres level (0 whole, 1 to 3: 1/2 to 1/8 of each side) the
    // decoder was opened with; 0 for every fresh decoder.
    int decodeLowres;
    // The coded size the stream's last size-bearing header announced (JPEG
    // frame header, MPEG-4 VOL); 0 until one was seen.
    int codedWidth, codedHeight;
    // The size the host is told for the picture in decodedFrame: its coded
    // size, whatever size it was decoded at.
    int hostWidth, hostHeight;
    // How the pictures of the stream hold their fields, a FieldLayout of the
    // filter: 0 (stacked, or progressive) until a picture comes coded
    // interlaced, then the woven layout of its field order, kept for the rest
    // of the stream (pictures an interlaced stream codes as frames are woven
    // too). Cleared when the stream ends.
    int fieldLayout;
    // 1 while the stream's SPS says every picture is one field (H.265's
    // field_seq_flag): such pictures are paired into frames (field_pairing).
    int fieldPictures;
    // The field waiting for the other field of its frame, and the frame the
    // two are woven into; null until first needed.
    AVFrame *heldField;
    AVFrame *pairedFrame;

    // The host's choices for this object, and what they count. They live
    // here, not in the object, so copies made with operator= share them;
    // opening, reopening and flushing leave them as they are.
    long long decodingCalls;   // decoding calls so far: the default tag of a call's unit
    long long nextUnitTag;     // the tag SetUnitTag gave the next decoding call's unit
    int haveNextUnitTag;
    long long callTag;         // the tag of the current call's unit
    int damagePolicy;          // 0 write every picture, 1 withhold damaged ones
    // Units whose pictures were skipped or withheld since the last picture
    // written.
    int unitsNotShown;

    // The units in the decoder, the codec's reader of their headers, and the
    // facts of the picture on its way out, of the one the filter holds, and
    // of the last one written (valid while pictureWritten is 1).
    UnitLedger units;
    UnitReader *unitReader;
    const UnitReaderOps *unitReaderOps;
    PictureFacts frameFacts;
    PictureFacts heldFacts;
    PictureFacts writtenFacts;
    // Pictures kept back under damage policy 1, in display order: the unit
    // serial and epoch of the picture on its way out are frameSerial and
    // frameEpoch.
    HeldPicture heldBack[kHeldPictures];
    int heldBackCount;
    int64_t frameSerial;
    int frameEpoch;
    // The host's choices for this object (SetSkipMode, SetLatencyMode):
    // read before every unit, kept through reopens and flushes.
    int skipMode;
    int latencyMode;
    // The skip mode the last unit was sent under, and 1 while units are
    // skipped up to the next key picture after mode 2 gave way to a lower
    // mode.
    int lastSkipMode;
    int skipToKey;
    // 1 while the decoder has been sent nothing but key pictures under mode 2
    // since it was opened or emptied: no picture can come before the one
    // sent last, which is then taken out at once (keyToTakeOut) instead of
    // waiting behind the stream's reorder delay.
    int keyOnlyDecoder;
    int keyToTakeOut;
    // 1 after a key picture's first field went to the decoder under mode 2:
    // the next unit, its second field, is decoded too.
    int keyFieldPending;
    // 1 while the decoder is asked, under mode 2, for a picture it holds
    // back after every call that got none: the codec has a unit that lets
    // one out (its pullUnit) without emptying the decoder, so the key
    // pictures come out on their own calls also when the mode was chosen in
    // the middle of a stream, and the pictures held from before come out on
    // the calls whose units are skipped.
    int pullHeld;
    // What the codec's skip test remembers of the stream (its parameter
    // sets); null until the first unit a skip mode looks at.
    SkipState *skipState;
};

// The largest picture any H.264 level allows (level 6.2: 139264 macroblocks,
// e.g. 8192 x 4320), which is also H.265 level 6.2's MaxLumaPs; Motion JPEG
// and MPEG-4 pictures get the same bound. A stream that asks for more is
// refused before the decoder allocates anything for it, so one hostile access
// unit cannot make a call take seconds and gigabytes.
constexpr int64_t kMaxPicturePixels = 139264LL * 16 * 16;

// Set once FFmpeg has been set up in this process; never cleared. Atomic:
// with the object lock scope, contexts of different objects open at once.
extern std::atomic<int> g_bFFmpegRegistered;

// Opens ctx on the decoder of kind with the output format. 1 or -1; on -1 the
// context is closed and holds nothing it allocated.
int OpenDecodeContext(DecodeContext *ctx, int kind, int format);
// Releases the FFmpeg objects and buffers of an open context. 1 or -1.
int CloseDecodeContext(DecodeContext *ctx);
// Closes an open context and opens it again with a new output format, so the
// new decoder starts from nothing. 1 or -1; invalid arguments change nothing.
int ReopenDecodeContext(DecodeContext *ctx, int format);

// Replaces the FFmpeg decoder of an open context, before it has been sent a
// slice, by one opened with the reorder delay depth. Frame threads copy the
// decoder's settings when it opens, so this is the only way a delay learnt
// from the stream reaches them. 1, or -1 with the old decoder kept.
int RestartDecoderWithDelay(DecodeContext *ctx, int depth);

// Replaces the FFmpeg decoder of an open context by one that decodes at the
// lowres level (0 whole). Whatever the old decoder held is dropped: callers
// drain it first. 1, or -1 with the old decoder kept.
int RestartDecoderAtLowres(DecodeContext *ctx, int level);

// The pixel format and bytes per pixel of an output format; false if invalid.
bool LookUpOutputFormat(int format, AVPixelFormat *pixFmt, int *bytesPerPixel);
