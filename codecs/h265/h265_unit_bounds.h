// What one H.265 access unit may ask of the decoder, checked before FFmpeg
// sees it, as H.264's unit bounds do for H.264.
//
// FFmpeg keeps a record of a few kilobytes for every NAL unit of a packet
// (in every frame thread), rebuilds tables the size of the picture for every
// PPS, and keeps as many pictures as an SPS lets it. A megabyte of tiny
// units, of PPSs behind an 8K SPS, or a deep buffer of 8K 4:4:4 12-bit
// pictures cost it seconds and gigabytes; real streams stay far inside the
// limits below, and a unit past them is refused whole.
#pragma once

#include "codecs/h265/h265_sps.h"

#include <cstddef>

struct DecodeContext;

// More NAL units than a real access unit carries: level 6.2's 600 slice
// segments per picture, every parameter set id once and SEI around them.
// Units held for the next slice count with it.
constexpr size_t kMaxH265NalUnitsPerUnit = 1024;
// Every VPS, SPS and PPS id once (the ids the syntax has).
constexpr int kMaxH265VpsPerUnit = 16;
constexpr int kMaxH265SpsPerUnit = 16;
constexpr int kMaxH265PpsPerUnit = 64;

// The bytes the decoder keeps for one picture of this SPS: its samples, and
// the motion and coding tables that go with it.
long long H265FrameMemory(const H265PictureSize &sps);

// Whether the decoder may be given this SPS with `threads` decoder threads
// (frameThreads: as frame threads): read and valid, one bit depth of the
// decoder's (8, 9, 10 or 12) for luma and chroma, and the pictures it lets
// the decoder keep (its buffer, the picture being decoded, one being
// converted, two pictures per frame thread) within H.264's budget
// (kMaxPictureMemory, twice that with frame threads).
bool H265SpsWithinBounds(const H265PictureSize &sps, int threads, bool frameThreads);

// Checks data (an access unit from its first start code) before it goes to
// ctx's decoder: the NAL units, with those of earlier calls still held for
// the next slice; the VPS, SPS and PPS units; every SPS readable and within
// bounds. 1 when it may go (a unit without picture data is then counted as
// held), -1 when not, with nothing counted.
int AdmitH265AccessUnit(DecodeContext *ctx, const unsigned char *data, unsigned long length);
