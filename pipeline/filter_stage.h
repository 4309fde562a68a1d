// The deinterlacing filter's place between the decoder and the conversion.
#pragma once

#include "pipeline/plane_copy.h"

struct DeinterlaceFilter;

// The filter reads the decoder's planes and leaves its picture in planes of
// its own, which are converted from there. The plane copy is laid out all
// the same: the end of the stream hands the filter its last picture in it.
// Pictures of an odd height, whose last chroma row the filter's planes do not
// hold, are copied and filtered in place, the last chroma row staying the
// decoded one.
int FilterAndWrite(DecodeContext *ctx, const PlaneGeometry &g, unsigned char flags,
                   DeinterlaceFilter **filterSlot, uint8_t *output);

// End of stream: the picture the filter still holds, rebuilt, converted and
// written when flags ask for the filter. 1 or -1 when there was one, 0 when
// the filter holds none.
int WriteFilterRemainder(DecodeContext *ctx, unsigned char flags, DeinterlaceFilter **filterSlot,
                         unsigned short *widthOut, unsigned short *heightOut, uint8_t *output);
