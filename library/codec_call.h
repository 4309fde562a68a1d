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

// A decoder state (the context, and the filter that works on its pictures) is
// shared by the objects copied from one another and counted: each object that
// uses it holds one count, and the last one to let go releases it. Counts
// change only under the state's lock (the call lock, or in the object scope
// the state's own), which every call on the state holds.

// The filter slot of the state, which every object sharing it uses.
DeinterlaceFilter **SharedFilterSlot(DecodeContext *ctx);

// One more object uses the state (null: nothing). Under its lock.
void JoinDecoderState(DecodeContext *ctx);

// The object of *slot lets go of its state, under its lock: the last one
// closes the context and releases the filter. *slot is null afterwards.
void LeaveDecoderState(DecodeContext **slot);

// Takes the state's lock on its own (not through an object) and lets go of
// one count: for a count taken for an object that did not, after all, get
// the state. False, with the count kept, when the lock cannot be had.
bool LeaveDecoderStateUnowned(DecodeContext *ctx);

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
// has begun; *filterSlot, the object's view of its state's filter, is brought
// up to date. Results as AVC_Decoder's.
int DecodeCall(int kind, unsigned char *gateOpen, DecodeContext **slot, DeinterlaceFilter **filterSlot,
               int format, const unsigned char *pData, unsigned long nLength, unsigned char *pOutput,
               unsigned short *pWidth, unsigned short *pHeight, unsigned char nFlags);
