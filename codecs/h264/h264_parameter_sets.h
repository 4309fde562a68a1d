// What the sequence parameter sets of an access unit tell the decoder before
// it sees them.
#pragma once

struct DecodeContext;

// Looks at every SPS in data (three- or four-byte start codes). -1 when the
// unit may not go to the decoder (AdmitAccessUnit: too many NAL units or
// parameter sets, an SPS that cannot be read, asks for a frame larger than
// any H.264 level allows, a buffer past its level's or more picture memory
// than allowed): the unit is refused before the decoder allocates anything
// for it. Otherwise 1, after raising the decoder's reorder delay to what
// the SPSs imply, so that no picture comes out of order or is dropped for
// arriving late, and no delay is added to streams that cannot reorder or
// say how much they do.
int ApplyParameterSets(DecodeContext *ctx, const unsigned char *data, unsigned long length);
