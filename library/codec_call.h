// The decode call that every codec's member of the object shares: which codec
// the object decodes, the codec's start and gate, its header bounds, then the
// codec-blind frame pipeline. Runs under the call lock its member holds.
#pragma once

struct DecodeContext;
struct DeinterlaceFilter;

// The object's decoder context, made (for H.264) if the object has none yet:
// an object whose constructor could not take the lock, or could not make its
// decoder then, gets it at its first call that can.
bool EnsureDecoder(DecodeContext **slot);

// Lets a call of codec kind use the context. -1 when the object is bound to
// another codec (nothing changes) or the decoder for kind cannot be opened.
// An unbound context is switched to kind's decoder if it has another; bind
// then makes kind the object's codec until a flush has emptied the decoder.
int UseCodec(DecodeContext *ctx, int kind, bool bind);

// Counts a decoding call and gives its unit its tag: the one SetUnitTag
// chose for it, else the call's number on the object.
void TakeUnitTag(DecodeContext *ctx);

// Unbinds the object's codec once a flush found nothing left: the next
// decoding call chooses again.
void ReleaseCodec(DecodeContext *ctx);

// One decode call of codec kind: *gateOpen is the object's flag that decoding
// has begun. Results as AVC_Decoder's.
int DecodeCall(int kind, unsigned char *gateOpen, DecodeContext **slot, DeinterlaceFilter **filterSlot,
               int format, const unsigned char *pData, unsigned long nLength, unsigned char *pOutput,
               unsigned short *pWidth, unsigned short *pHeight, unsigned char nFlags);
