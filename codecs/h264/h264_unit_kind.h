// What kind of picture an H.264 access unit holds, from its NAL unit headers
// and SEI alone: whether other pictures are predicted from it, and whether
// decoding can start at it. The decoder skips pictures by the same marks
// (FFmpeg's skip_frame), so a unit skipped here is one it would not decode.
#pragma once

// 1 when skip mode (1: reference pictures only, 2: key pictures only) skips
// the picture of the access unit in data, else 0. Its first slice decides:
// under mode 1 one with nal_ref_idc 0 is skipped; under mode 2 any but an
// IDR slice or a slice behind a recovery point SEI of the same unit. A unit
// without a slice is never skipped.
int H264UnitSkipped(const unsigned char *data, unsigned long length, int mode);
