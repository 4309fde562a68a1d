// Whether the decoder decoded every part of an H.265 picture. FFmpeg's H.265
// decoder conceals nothing and marks nothing when a slice segment of a
// picture never came: that part of the picture stays as the buffer held it.
// Every CTB of a picture is coded in some slice segment, and decoding a CTB
// writes every one of its samples, so a picture is whole when no CTB kept
// what its buffer held before decoding.
//
// The decoder's buffers are marked for that. When the decoder takes a
// picture buffer, a few luma samples of every 16x16 block (the smallest CTB
// holds whole blocks of that grid) are set to values drawn for that picture
// and block; when the picture comes out, a block that still holds all its
// marks was never decoded. The marks lie on rows 3 and 4 and columns 3, 4,
// 11 and 12 of their block: deblocking changes at most three samples on
// either side of an 8x8 grid edge, so a neighbour's filtering never reaches
// them, and SAO runs only over CTBs that were decoded. Their values lie an
// eighth of the sample range or more apart, so no decoded block holds them
// all by chance. Only the luma plane is marked: a CTB decodes all its
// planes or none.
#pragma once

struct AVCodecContext;
struct AVFrame;

// Before the decoder opens, and after as often as wanted: its picture
// buffers are taken through FFmpeg's own allocator, and from the next packet
// on they are marked (on) or not. The marks cost a little (under 1% of the
// decoding time of a 1080p stream), so they are made only where asked for.
// The marking is safe on the decoder's threads (it touches only the new
// buffer).
void WatchH265Pictures(AVCodecContext *decoder, bool on);

// Whether a picture the decoder let out has a block no slice segment
// decoded. Only blocks whose marks lie in the picture as cropped are looked
// at. False for a frame whose buffer was not marked.
bool H265PictureLeftUndecoded(const AVFrame *frame);
