// Feeding the decoder: units without a picture held back for the next packet,
// access units sent with the reorder delay the tracker plans for them,
// pictures taken out, and the drain at the end of a stream.
#pragma once

#include "pipeline/decode_context.h"

// Hands data to the context's decoder as one packet (FFmpeg wants zeroed
// padding behind the bytes, which the caller's buffer need not have). The
// result of avcodec_send_packet, or a negative AVERROR.
int SendAccessUnit(DecodeContext *ctx, const uint8_t *data, unsigned long length);

// Hands the decoder only what stands before the first coded slice of data
// (its parameter sets), so it learns them without decoding a picture: the
// host that asks for the size of a keyframe decodes that keyframe next, and
// any picture the decoder holds back stays where it is. As SendAccessUnit.
int SendParameterSets(DecodeContext *ctx, const uint8_t *data, unsigned long length);

// Takes the next picture out of the decoder into decodedFrame. A picture
// the codec finds partly undecoded (slices missing), where the decoder
// itself says nothing, gets FF_DECODE_ERROR_DECODE_SLICES among its decode
// error flags. The result of avcodec_receive_frame.
int TakeFrameOut(DecodeContext *ctx);

// TakeFrameOut, and tells the reorder tracker what became of the unit last
// sent.
int ReceiveDecodedFrame(DecodeContext *ctx);

// After ReceiveDecodedFrame found nothing: under skip mode 2, the key
// picture of the unit just sent, which no later picture can come before,
// taken out at once rather than behind the stream's reorder delay. The
// result of avcodec_receive_frame; AVERROR(EAGAIN) when there is none.
int TakeOutKeyPicture(DecodeContext *ctx);

// Whether the unit about to be sent is the first under skip mode 2 after
// pictures of a lower mode went to a decoder that cannot be asked for what
// it holds one picture at a time (frame threads, or a codec without a
// pullUnit): what it holds from before is then taken out at once (the
// decoder drained), so that the key pictures that follow are not written
// behind it for the rest of the stream. Not while pictures are kept back
// for the damage policy, nor where the decoder could hold more than the
// line of kept pictures, which the pictures taken out join.
bool EntersKeyPicturesOnly(const DecodeContext *ctx);

// Tells the decoder, once at the end of a stream, that no more packets
// follow. 1 or -1.
int StartDraining(DecodeContext *ctx);

// The decoder is empty: it takes a new stream from here.
void RestartForNextStream(DecodeContext *ctx);
