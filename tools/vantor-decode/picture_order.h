// Which of the pictures the library writes an MP4/MOV edit list leaves out.
//
// An edit list that starts after the stream's first picture makes the
// demuxer hand out the pictures from the keyframe before its start marked
// "decode, do not show", and FFmpeg's tools drop the pictures decoded from
// those packets. The library writes pictures in display order and cannot say
// which packet a picture came from, so this follows the decoder's output
// order: every coded picture handed over is noted with its picture order
// count (from FFmpeg's H.264 or H.265 parser), and each written picture is
// the pending one that comes first, by IDR period and then by order count.
//
// Pictures are left out only once a marked packet has been seen: a stream
// without such an edit list keeps every picture.
#ifndef VANTOR_DECODE_PICTURE_ORDER_H
#define VANTOR_DECODE_PICTURE_ORDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct PendingPicture {
    long period;      // counts IDR pictures: the order count starts again at each
    int64_t orderCount; // the picture order count, or (byTimestamp) the packet's pts
    bool leftOut;     // from a packet marked "do not show"
    int unpairedField; // 1 top, 2 bottom: a first field waiting for its second; 0 a frame
};

struct PictureOrder {
    AVCodecParserContext *parser = nullptr;
    AVCodecContext *parserCodec = nullptr;
    bool active = false; // a marked packet has been seen
    bool hevc = false; // order counts from FFmpeg's H.265 parser instead
    // Motion JPEG and MPEG-4 Part 2 follow the packets' presentation times
    // (MP4 and MOV, where edit lists are, give every sample one): there is no
    // order count to parse.
    bool byTimestamp = false;
    long period = 0;
    std::vector<PendingPicture> pending;
    // More than a decoder ever holds back (a full picture buffer and frame
    // threads): pictures the decoder dropped are forgotten once this many
    // are pending, earliest first.
    size_t mostPending = 64;
    // Leave out what the edit list marks; false where that would leave a gap
    // in the middle of the display order (LeavesGapInDisplayOrder).
    bool followEditList = true;
    // A picture has been written: the left-out pictures are the ones before
    // the first written, so none after it is left out and no gap can open.
    bool pictureShown = false;
};

// For the stream's codec. 0, or -1 with a reason.
int OpenPictureOrder(PictureOrder *order, AVCodecID codec, std::string *error);

// An access unit the decoder took (AVC_Decoder returned 1); data is the
// packet as the demuxer gave it, with FFmpeg's input padding.
void NoteDecodedAccessUnit(PictureOrder *order, const uint8_t *data, size_t size, int64_t pts,
                           bool leftOut);

// A picture was written: true when it is one to leave out.
bool TakeWrittenPicture(PictureOrder *order);

// Whether leaving out the pending pictures marked "do not show" would leave
// a gap in the display order: a picture kept comes before one left out. An
// edit list over packets without composition times (a raw B-frame stream
// copied into MP4 with -c copy has pts = dts) marks pictures by decoding
// order, and such a gap follows.
bool LeavesGapInDisplayOrder(const PictureOrder *order);

void ClosePictureOrder(PictureOrder *order);

#endif
