// The roads a picture takes from its planes into the host's rows: straight
// into them whole or in bands, in bands through the output picture (mirrored
// there, or through mirrored planes), on the decoder's threads, or whole
// through the padded output picture.
#pragma once

#include "pipeline/conversion_context.h"

// Converts src to the output size and format and writes it into the host's
// buffer in the layout of flags, by the shortest road that gives the same
// bytes. The host's buffer is never read before this call wrote it: the
// mirrored roads read back only rows they have just converted. 1 or -1.
int ConvertPicture(DecodeContext *ctx, const SourcePicture &src, unsigned char flags, uint8_t *output);

// ConvertPicture, and a record on the context that a picture was written.
// 1 or -1.
int ConvertAndWrite(DecodeContext *ctx, const SourcePicture &src, unsigned char flags, uint8_t *output);
