// Under damage policy 1 a picture may come out of the decoder before a
// reference picture decoded ahead of it (a B picture shown before the P
// picture it is predicted from). Whether that reference is damaged is known
// only when it comes out, so such a picture is kept back until then, and
// written, or withheld, once its references' damage is known.
#pragma once

#include "pipeline/decode_context.h"

// Moves the decoded frame and its facts to the end of the kept pictures.
// 0, or -1 when no room can be allocated.
int HoldBackFrame(DecodeContext *ctx);

// Puts the first kept picture whose references are known (all of them when
// mayWait is false: the decoder gives no more) into the decoded frame and
// its facts: 1, or 0 when none is ready. Kept pictures found damaged on the
// way are withheld and counted.
int TakeHeldPicture(DecodeContext *ctx, bool mayWait);

// Frees every kept picture (the decoder is closed).
void ReleaseHeldPictures(DecodeContext *ctx);
