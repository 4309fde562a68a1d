// What an H.264 access unit's headers say about its picture before the
// decoder sees it: key picture, recovery point, reference or not, a missing
// first slice, and reference pictures lost in front of it (a gap in
// frame_num that the stream does not allow).
#pragma once

#include "codecs/codec_ops.h"

UnitReader *CreateH264UnitReader();
void FreeH264UnitReader(UnitReader **reader);
void ResetH264UnitReader(UnitReader *reader);
UnitFacts ReadH264UnitFacts(UnitReader *reader, const uint8_t *data, unsigned long length);
