// Streams that send each field as a picture of its own (H.265 with
// field_seq_flag): the decoder gives half-height pictures at twice the frame
// rate, which are written as the frames they belong to. Two fields of
// opposite parity are woven into one picture of twice the height, the field
// first in time saying the frame's field order; a field without its partner
// (at the end of the stream, after a loss, or beside a field of another size)
// is written line-doubled, so every field is used once.
#pragma once

#include "pipeline/decode_context.h"

// Notes what the sequence headers of an access unit say about field coding,
// before the unit is decoded.
void NoteFieldCoding(DecodeContext *ctx, const uint8_t *data, unsigned long length);

enum FieldPairing {
    kFieldHeld = 0,  // the frame was a field and is kept for its partner
    kFrameReady = 1, // decodedFrame holds the picture to write
    kPairingFailed = -1,
};

// For the picture the decoder just gave into decodedFrame. Pictures of
// streams that send frames pass as they are.
int PairDecodedField(DecodeContext *ctx);

// End of stream: the field still held, line-doubled into decodedFrame.
// False when none is held.
bool TakeLoneField(DecodeContext *ctx);

// Drops a held field: the stream ends, or its decoder is replaced.
void ForgetHeldField(DecodeContext *ctx);
