// What kind of picture an H.265 access unit holds, from its NAL unit types
// and its first slice header: whether other pictures are predicted from it,
// and whether it is intra (what the decoder's skip_frame nonref and nointra
// keep). A unit skipped here is one the decoder would not decode.
#pragma once

// What the slice headers of a stream need of its picture parameter sets.
struct H265SliceFacts {
    // Per pps_pic_parameter_set_id: 1 + num_extra_slice_header_bits, 0 for
    // a PPS not seen.
    unsigned char extraBitsPlusOne[64];
};

// 1 when skip mode (0: none, 1: reference pictures only, 2: intra pictures only)
// skips the picture of the access unit in data, else 0. Mode 1 skips the
// sub-layer non-reference types (TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N and
// the reserved N types); mode 2 keeps IRAP pictures and pictures whose first
// slice is an I slice. The PPSs in data are noted in facts first (which may
// be null: a non-IRAP picture is then not skipped by mode 2 here, and the
// decoder decides), under every mode. A unit without a slice is never
// skipped.
int H265UnitSkipped(H265SliceFacts *facts, const unsigned char *data, unsigned long length, int mode);
