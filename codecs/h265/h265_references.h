// What an H.265 access unit's headers say about its reference pictures,
// before the decoder sees it: the reference picture set of its first slice
// segment, against the pictures the stream has decoded and kept. A picture
// whose set names a picture it predicts from that never came has lost a
// reference (the decoder makes up the missing one without saying so).
#pragma once

#include "codecs/codec_ops.h"

UnitReader *CreateH265UnitReader();
void FreeH265UnitReader(UnitReader **reader);
void ResetH265UnitReader(UnitReader *reader);
// ReadH265UnitFacts' facts, and referenceLost from the reference picture set.
UnitFacts ReadH265UnitFactsWithReferences(UnitReader *reader, const uint8_t *data, unsigned long length);
