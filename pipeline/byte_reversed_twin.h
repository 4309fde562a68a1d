// The three-byte formats mirrored by reversing the bytes of their twin's rows.
#pragma once

#include "pipeline/conversion_context.h"

// RGB24 for BGR24 and BGR24 for RGB24: a row of one, its bytes reversed, is a
// row of the other mirrored, pixel for pixel, as long as libswscale converts
// a picture into the two with the same numbers in swapped places. The twin is
// given only where that was seen to hold, once per process for each source
// format, matrix, range and set of scaling flags, over every luma and chroma
// value the converter's per-pixel arithmetic can meet; AV_PIX_FMT_NONE where
// it did not, where it could not be checked, and for every other format.
AVPixelFormat ByteReversedTwin(const SourcePicture &src, AVPixelFormat format, int swsFlags);
