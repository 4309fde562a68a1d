// What one access unit may ask of the decoder, checked before FFmpeg sees it.
//
// A few bytes can ask FFmpeg for gigabytes and seconds: an SPS for the
// largest frame in 4:4:4 at 14 bits with sixteen reference frames, or a
// megabyte of one-byte NAL units, each of which FFmpeg keeps a record for.
// Real streams stay far inside the limits below; units past them are refused
// whole, so nothing of them reaches the decoder.
#pragma once

#include "codecs/h264/h264_sps.h"

#include <cstddef>

struct DecodeContext;

// More NAL units than any real access unit carries: one slice per macroblock
// of a 1920x1088 picture (8160) with parameter sets and SEI around it.
constexpr size_t kMaxNalUnitsPerUnit = 8704;
// Every SPS id once, and every PPS id once.
constexpr int kMaxSpsPerUnit = 32;
constexpr int kMaxPpsPerUnit = 256;

// What the pictures an SPS lets the decoder keep may take, in bytes: its
// reference frames, the pictures held back for reordering, the picture being
// decoded, one being output and, with frame threads, a picture and a quarter
// more in flight per thread (each thread keeps its own tables too). With
// frame threads twice the room is allowed.
constexpr long long kMaxPictureMemory = 352LL << 20;
constexpr long long kMaxPictureMemoryFrameThreads = 704LL << 20;

// The bytes the decoder keeps for one frame of this SPS: its samples, and
// the motion and macroblock tables that go with each picture.
long long FrameMemory(const SequenceParameterSet &sps);

// Whether the decoder may be given this SPS, read and valid, with `threads`
// decoder threads (frameThreads: as frame threads):
//  - luma and chroma of one bit depth, 8, 9, 10, 12 or 14 bits, and no
//    separate colour planes: what the decoder makes pictures of and the
//    conversion takes;
//  - max_num_ref_frames, max_dec_frame_buffering and max_num_reorder_frames
//    within MaxDpbFrames for its frame size;
//  - the pictures that leaves the decoder holding within the memory above;
//  - a coded size the decoder takes (DecoderTakesPictureSize).
bool SpsWithinBounds(const SequenceParameterSet &sps, int threads, bool frameThreads);

// Checks data (an access unit from its first start code, three- or
// four-byte start codes) before it goes to ctx's decoder: the number of NAL
// units, with those of earlier calls still held for the next slice; the
// number of SPS and PPS units; every SPS readable and within bounds. 1 when
// it may go (a unit without a slice is then counted as held), -1 when not,
// with nothing counted.
int AdmitAccessUnit(DecodeContext *ctx, const unsigned char *data, unsigned long length);

// AdmitAccessUnit for the part of data in front of its first slice: what
// goes to the decoder when only the parameter sets are handed over.
int AdmitParameterSets(DecodeContext *ctx, const unsigned char *data, unsigned long length);
