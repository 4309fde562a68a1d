/*
 * vantordec: H.264, H.265, Motion JPEG and MPEG-4 Part 2 (Visual) in, packed
 * RGB pictures out.
 *
 * One exported class, CVantorDec. Every member that touches decoder state
 * runs under one call lock shared by all objects, threads and processes of
 * the same user (or, if the host chooses with SetLockScope, one lock per
 * object and decoder state); a member that cannot take it within 15000 ms
 * returns at once (0 from GetInfo and AVC_Decoder), whatever other processes
 * do (a process stopped or killed anywhere inside the lock's own steps holds
 * up nobody; one stopped while it holds the lock does, up to that timeout).
 *
 * Order on Linux: up to 1024 callers waiting at once (over all processes)
 * are served first come, first served; callers past those wait on the lock
 * itself and take it when it is free, in no order, also before callers in
 * line. On Windows the lock is a named mutex of the session, handed to its
 * waiters in the order they began to wait as far as Windows keeps it. On
 * Linux the lock lives in a directory of the user's own (the runtime
 * directory, else ~/.vantordec, else /tmp/vantordec-<uid>, else a directory
 * in /tmp under a random name that the user's kernel keyring names), looked
 * for again at every call, so processes started before and after that
 * directory was removed or made share one lock. A user with none of them
 * (another user made /tmp/vantordec-<uid> first, and keyrings are
 * forbidden) has no lock: every call returns its timeout result, and each
 * process says why once on stderr.
 *
 * Results: 1 success, 0 nothing done (lock timeout, no usable data, or a
 * size query the decoder refused), -1 bad argument, unusable decoder or a
 * failure while decoding or converting.
 */
#ifndef VANTORDEC_H
#define VANTORDEC_H

#if defined(_WIN32)
#  if defined(VANTORDEC_BUILDING)
#    define VANTORDEC_API __declspec(dllexport)
#  else
#    define VANTORDEC_API __declspec(dllimport)
#  endif
#else
#  define VANTORDEC_API __attribute__((visibility("default")))
#endif

/* Pixel layout of the host's output buffer. The type is fixed to int so any
 * value a host passes is a valid one to hand over; values outside 0..3 are
 * refused with -1. */
enum _COLOR_SPACE : int {
    COLOR_SPACE_BGR24 = 0, /* B, G, R: 3 bytes per pixel */
    COLOR_SPACE_RGBA = 1,  /* R, G, B, A: 4 bytes per pixel */
    COLOR_SPACE_RGB24 = 2, /* R, G, B: 3 bytes per pixel */
    COLOR_SPACE_BGRA = 3   /* B, G, R, A: 4 bytes per pixel */
};

/* Bits of AVC_Decoder's nFlags. Without any layout bit the rows are written
 * bottom-up (the picture's last row first), as a Windows DIB holds them.
 * DEC_FLAG_TOPDOWN wins over DEC_FLAG_MIRROR, which wins over
 * DEC_FLAG_TOPDOWN_MIRROR; DEC_FLAG_FIELDS combines with any of them.
 *
 * Interlaced pictures. A picture may carry its two fields stacked (the field
 * of the even display lines in its upper half, the other in its lower half,
 * coded as a progressive frame) or woven line by line: pictures the stream
 * codes interlaced (H.264 field pairs and MBAFF frames, interlaced MPEG-4
 * VOPs and JPEG fields, H.265 field pictures, below), and, once one such
 * picture has come, every later picture of the stream until AVC_Flush has
 * returned 0.
 * - DEC_FLAG_DEINTERLACE rebuilds one field from the other where the scene
 *   moves, one picture behind. Stacked: the lower field is rebuilt from the
 *   upper one. Woven: the field that comes second in time (the stream's
 *   field order) is rebuilt from the first, line by line between the rows
 *   around it; the result is the woven form of the stacked filter's result
 *   on the fields stacked first-in-time on top.
 * - DEC_FLAG_FIELDS interleaves the halves of a stacked picture as two
 *   fields; a woven picture already has them interleaved, and its rows are
 *   written as they are (the bit changes nothing for it).
 * - H.265 streams that send each field as a picture of its own (the SPS's
 *   field_seq_flag; each field's pic_timing SEI says which it is) are
 *   written as frames: two fields woven into one picture of twice their
 *   height, once per pair (the call with a pair's first field writes
 *   nothing, as when the decoder holds a picture back); a field whose
 *   partner does not come (a loss, the end of the stream) is written
 *   line-doubled. Sizes in and out, and HEVC_GetInfo's, are frame sizes. */
#define DEC_FLAG_DEINTERLACE    0x01 /* rebuild one field where the scene moves (one picture behind) */
#define DEC_FLAG_FIELDS         0x04 /* interleave the upper and lower halves as two fields (stacked pictures) */
#define DEC_FLAG_TOPDOWN_MIRROR 0x08 /* rows top-down, pixels of each row mirrored */
#define DEC_FLAG_TOPDOWN        0x10 /* rows top-down, pixels in order */
#define DEC_FLAG_MIRROR         0x20 /* rows bottom-up, pixels of each row mirrored */

/* The facts of a written picture (GetPictureInfo), in a header of their own
 * that the C interface (vantordec_c.h) shares. */
#include "vantordec_picture_info.h"

struct DeinterlaceFilter;
struct DecodeContext;

class VANTORDEC_API CVantorDec {
public:
    CVantorDec();
    ~CVantorDec();
    /* A copy (CVantorDec b(a), or b = a) shares the other object's decoder
     * state and filter: a call on either goes on from where the last call on
     * either left the stream, and the end of a stream (AVC_Flush returning
     * 0) on one ends it for both. The shared state is counted; it lives
     * until the last object that uses it is destroyed, so the objects may be
     * destroyed in any order, and b = a lets go of b's own state first. A
     * copy takes the lock of the object it copies, so copying an object that
     * another thread is calling is as safe as two calls on it. Where that
     * lock (or, for b = a, b's) cannot be had within 15000 ms, b = a leaves
     * b as it was, and CVantorDec b(a) makes b an object with a decoder of
     * its own, made at its first call. */
    CVantorDec(CVantorDec const &);
    CVantorDec &operator=(CVantorDec const &);

    /* *ppDecoder must be null on entry (else 0, nothing made); a null
     * ppDecoder is refused with -1. Returns 1; *ppDecoder is null afterwards
     * only if the object could not be allocated. */
    static int Create(void **ppDecoder);
    /* Destroys *ppDecoder and sets it to null: 1; 0 if it was null (or
     * ppDecoder is null). */
    static int Delete(void **ppDecoder);

    /* Reports the picture size that the sequence parameter set in this data
     * describes, with its cropping applied, read from the SPS itself (not
     * from what the decoder saw last). The SPS is found as AVC_Decoder's gate
     * finds it: from the first four-byte start code whose unit is not of type
     * 30 or 31, behind any units that hold no picture data (access unit
     * delimiter, SEI, PPS and the like). The decoder is handed the parameter
     * sets in front of the first slice, and learns them for the decode calls
     * that follow; no slice is decoded here.
     * 1: size written (pointers may be null; *pReserved gets 0); 0: no such
     * SPS, one that cannot be read, or parameter sets that ask for more than
     * the decoder may hold (a picture past H.264's largest level, a buffer
     * past the level's, too many units; such data is not handed to the
     * decoder), or the decoder refused the data; -1: null data, zero length
     * or no usable decoder. */
    int GetInfo(unsigned char *pData, unsigned long nLength, unsigned short *pWidth,
                unsigned short *pHeight, unsigned long *pReserved);

    /* Decodes one access unit. Decoding starts at the first access unit that
     * carries a sequence parameter set before any of its picture data: from
     * the first four-byte start code whose unit is not of type 30 or 31, only
     * units without picture data (access unit delimiter, SEI, PPS, end of
     * sequence, filler, types 30/31 and the like; three- or four-byte start
     * codes) may stand before the SPS, not a slice, partition, SVC/MVC prefix
     * or slice extension (types 1-5, 14, 19-21). Until then every call
     * returns 0. The decoder gets the data from that first start code on.
     * *pWidth and *pHeight carry the requested output size in and, when a
     * picture comes out, the decoded size out: put the requested size back
     * before every call. pOutput must hold width x height x bytes-per-pixel
     * bytes. 1: decoded (a picture was written, or the decoder held the data
     * back and nothing was written: PictureWritten tells which); 0: nothing
     * to decode yet; -1: bad argument or decoding/conversion failure, also
     * for a unit that asks for more than the decoder may hold (an SPS for a
     * picture larger than any H.264 level allows or a buffer past its
     * level's, too many NAL units or parameter sets), refused before the
     * decoder allocates anything for it; such a unit does not begin
     * decoding.
     * A change of the requested size or colour space applies from the very
     * next picture: the decoder keeps its reference pictures.
     * Pictures come out in display order with the least delay the stream
     * allows: none for streams that cannot reorder (Baseline) and as much as
     * the SPS says for those that say it. For a stream whose SPS says nothing,
     * each unit's slice header is read before the decoder sees it: a picture
     * comes out on the call after which no later picture can come before it,
     * judged from the order counts seen so far (on its own call where they
     * rise in decoding order), never later than its level's buffer allows, so
     * no picture is lost. Frame threads add their nThreads-1 calls on top.
     * AVC_Flush takes out what is still held at the end of the stream.
     * Colours follow the matrix (BT.709, BT.601, ...) and range the stream
     * signals; BT.601 limited range when it says nothing. */
    int AVC_Decoder(enum _COLOR_SPACE eColorSpace, unsigned char *pData, unsigned long nLength,
                    unsigned char *pOutput, unsigned short *pWidth, unsigned short *pHeight,
                    unsigned char nFlags);

    /* 1 when the last decoding call (AVC_Decoder, HEVC_Decoder,
     * MJPEG_Decoder, MPEG4_Decoder) or AVC_Flush on this object that took
     * the call lock wrote a picture into the host's buffer; 0 when it did not
     * (held back for reordering or by the deinterlacing filter, nothing to
     * decode, a failure); -1 with no usable decoder. Takes the call lock
     * (0 if it cannot within 15000 ms). */
    int PictureWritten();

    /* An object decodes one codec at a time: its first decoding call that
     * gets past the codec's start (AVC_Decoder, HEVC_Decoder, MJPEG_Decoder
     * or MPEG4_Decoder) chooses it. Until AVC_Flush has returned 0, a call of
     * another codec's member returns -1 and changes nothing, and GetInfo or
     * HEVC_GetInfo on an object of the other codec returns -1; after it, the
     * object takes whichever codec comes next. Every codec has AVC_Decoder's
     * contract in full (sizes in and out, results, colour spaces, flags and
     * row layouts, colours as signalled, PictureWritten, AVC_Flush); each
     * refuses with -1, before the decoder sees any of it, data that asks for
     * more than a real stream does: a header of no size or of more than
     * 35,651,584 samples (H.265 level 6.2; the width counted rounded up to
     * a multiple of 64), pictures past the memory bound (352 MB, 704 MB with
     * frame threads, from the header's size, format and buffer), H.265 units
     * with more than 1024 NAL units (held ones counted) or 16 VPS, 16 SPS or
     * 64 PPS, JPEG pictures with more than 100 scans; a refused call begins
     * nothing, and the object decodes on from the next sane data (the
     * README lists the bounds). The deinterlacing flag works on
     * 8-bit 4:2:0 pictures of every codec; other pictures (4:2:2 or 4:4:4
     * JPEG, 10-bit H.265, ...) are converted unfiltered, as H.264 ones are. */

    /* One H.265 access unit (Annex B: three- or four-byte start codes) per
     * call. Decoding starts at the first access unit that carries a VPS or
     * SPS with only units without picture data (access unit delimiter,
     * parameter sets, SEI) in front of it; a unit of types 0-31 (slice data)
     * before it keeps decoding shut, and every call until then returns 0.
     * The decoder gets the data from its first start code on. */
    int HEVC_Decoder(enum _COLOR_SPACE eColorSpace, unsigned char *pData, unsigned long nLength,
                     unsigned char *pOutput, unsigned short *pWidth, unsigned short *pHeight,
                     unsigned char nFlags);

    /* GetInfo for H.265: the size the SPS describes (conformance window
     * applied; twice its height for a stream of field pictures, the size
     * of the frames written), found as HEVC_Decoder's start finds it; the decoder learns
     * the parameter sets, no slice. 1, 0 (no such SPS, one that cannot be
     * read or is too large, or refused by the decoder) or -1. */
    int HEVC_GetInfo(unsigned char *pData, unsigned long nLength, unsigned short *pWidth,
                     unsigned short *pHeight, unsigned long *pReserved);

    /* One JPEG picture (SOI to EOI; bytes before the SOI are skipped) per
     * call, of any subsampling the decoder reads (4:2:0, 4:2:2, 4:4:4, grey),
     * in full range as JPEG defines it unless the picture says otherwise.
     * No start is awaited: every picture stands on its own. */
    int MJPEG_Decoder(enum _COLOR_SPACE eColorSpace, unsigned char *pData, unsigned long nLength,
                      unsigned char *pOutput, unsigned short *pWidth, unsigned short *pHeight,
                      unsigned char nFlags);

    /* MPEG-4 Part 2 (Visual) data, one VOP per call (data from its first
     * start code on). Decoding starts at the first call that carries a VOL
     * header; until then every call returns 0. B-VOPs come out in display
     * order; "packed" B-frames (a P-VOP and a B-VOP in one call, then a
     * placeholder) are unpacked by the decoder. */
    int MPEG4_Decoder(enum _COLOR_SPACE eColorSpace, unsigned char *pData, unsigned long nLength,
                      unsigned char *pOutput, unsigned short *pWidth, unsigned short *pHeight,
                      unsigned char nFlags);

    /* End of stream, for whichever codec the object decodes (the name is
     * H.264's, the member serves all four): writes one picture the decoder
     * still holds back
     * (reordering, decoder threads, the deinterlacing filter's delayed
     * picture) into pOutput, with AVC_Decoder's colour space, size and flag
     * rules. Call it until it returns 0. 1: a picture was written (or, under
     * damage policy 1, withheld: PictureWritten tells which); 0: none is
     * left (or the lock timed out), and the object is ready for a new stream:
     * it waits for an access unit with an SPS again; -1: bad argument or a
     * failure (the pictures still held stay for the next call). After a 0
     * the object also takes a new codec (see above). */
    int AVC_Flush(enum _COLOR_SPACE eColorSpace, unsigned char *pOutput, unsigned short *pWidth,
                  unsigned short *pHeight, unsigned char nFlags);
    /* Reduced-size decoding for this object (and the objects that share its
     * decoder through operator=): nOn 1 on, 0 off (the default). While on, a
     * Motion JPEG or MPEG-4 Part 2 picture whose requested output size is at
     * most half its coded size in both directions is decoded at 1/2, 1/4 or
     * 1/8 of its size (the smallest that is still at least the requested
     * size) and then scaled to it: far less decoding work for a grid of
     * small pictures, and pictures that differ slightly from a whole decode
     * scaled down. Other codecs and larger requests are decoded whole as
     * before. *pWidth and *pHeight still receive the coded size. Applies
     * (as does a new requested size) from the next picture a decoder can
     * begin at without losing one: every JPEG picture; for MPEG-4 the next
     * call with a VOL header (cameras repeat it at every keyframe) of a
     * stream without B-VOPs decoded on one thread or slice threads, else
     * from the start of the next stream (after AVC_Flush has returned 0).
     * The setting survives AVC_Flush.
     * 1 when applied; 0 for another value of nOn (nothing changes) or if the
     * call lock could not be taken; -1 with no usable decoder. */
    int SetReducedDecoding(int nOn);

    /* Per-object choices. Each applies from the object's next call, stays
     * through AVC_Flush and a new stream, and is shared with copies made by
     * operator= (they share the decoder state). Each takes the call lock:
     * 0 when it cannot within 15000 ms; -1 with no usable decoder. */

    /* The unit of the object's next decoding call (AVC_Decoder,
     * HEVC_Decoder, MJPEG_Decoder, MPEG4_Decoder) carries nTag; without it a
     * unit carries its call's number on the object (1, 2, ..., counting every
     * decoding call). The picture decoded from a unit carries the unit's tag
     * out, whenever it is written: after reordering, decoder threads, the
     * filter's delay or from AVC_Flush (GetPictureInfo). A picture made of
     * two units (two fields) carries the first one's. 1. */
    int SetUnitTag(long long nTag);

    /* Facts of the picture the last decoding call or AVC_Flush on this
     * object wrote: 1; 0 when that call wrote none (*pInfo untouched); -1 for
     * a null pointer or a cbSize below 16 (fields up to llTag). */
    int GetPictureInfo(VANTORDEC_PICTURE_INFO *pInfo);

    /* 0: write every picture the decoder gives (the default), with its
     * damage in GetPictureInfo's nDamage. 1: write no damaged picture: one
     * with any VANTORDEC_DAMAGE_* bit, which includes every picture decoded
     * after a damaged reference picture until the next key picture or
     * recovery point. A withheld picture's call returns 1 with PictureWritten
     * 0, and the next written picture's nUnitsNotShown counts it. Some
     * damage is known only when the damaged picture comes out of the decoder
     * (a slice lost inside it): under policy 1 a picture shown before a
     * reference picture decoded ahead of it (a B picture before its P
     * picture) waits until that reference has come out, so it is written
     * that many calls later (AVC_Flush takes out the last). H.265 pictures
     * are looked at for parts no slice decoded only under policy 1 (it costs
     * a little on every picture): under 0 such a picture carries no bit.
     * 1 when applied, 0 for another value. */
    int SetDamagePolicy(int nPolicy);

    /* Which pictures this object decodes, from its next decoding call on:
     * 0 every picture (the default); 1 reference pictures only: pictures no
     * other picture is predicted from (H.264 and H.265 non-reference
     * pictures, MPEG-4 B-VOPs) are not decoded; 2 key pictures only: H.264
     * IDR pictures and pictures with a recovery point, H.265 intra pictures
     * (IRAP pictures, and others whose slices are all intra), MPEG-4
     * I-VOPs, and every JPEG picture. A call whose unit the mode skips
     * returns 1 and writes nothing, or an earlier unit's picture: under mode
     * 1 with frame threads one the threads hand out; after a change to mode
     * 2 in the middle of a stream, one the decoder held from before, which
     * all come out on the calls right after the change. Under mode 2 each
     * key picture is then written on its own unit's call. (Not when the
     * change finds pictures kept back under damage policy 1, or frame
     * threads that with the stream's reorder delay could hold more than 16
     * pictures: then what was held, and the key pictures behind it, come out
     * as further units come, as with mode 1.) A decoding call that
     * follows mode 2 with a lower mode goes on skipping up to the next key
     * picture, whose predictions would otherwise reach back to pictures
     * never decoded. The choice is the decoder state's: objects sharing it
     * through operator= share it, and AVC_Flush keeps it. 1 when applied;
     * 0 for another value (nothing changes); -1 with no usable decoder. */
    int SetSkipMode(int nMode);

    /* How long this object holds pictures back, from its next decoding call
     * on: 0 no picture lost (the default; see AVC_Decoder); 1 least delay:
     * an H.264 stream whose SPS says nothing about reordering writes each
     * picture on its own call until it has shown reordering (a B slice, or
     * an order count below an earlier one); from then on its pictures come
     * out with the depth it has shown, and a picture that arrives after one
     * it should have come before is dropped, not written late. Streams that
     * state their reordering, and the other codecs, keep their decoder's own
     * delay in both modes; with frame threads mode 1 is the decoder's own
     * delay plus the threads'. Shared and kept as SetSkipMode's choice. 1
     * when applied; 0 for another value; -1 with no usable decoder. */
    int SetLatencyMode(int nMode);

    /* How widely calls exclude each other, for objects made afterwards.
     * 0: one lock for every object, thread and process of the user/session
     * (the default); 1: only calls on the same decoder state (objects that
     * share it as copies of one another) exclude each other. 1 when applied;
     * 0 for an unknown value or once an object exists (nothing changes). The
     * environment variable VANTORDEC_LOCK_SCOPE, read once when the library
     * loads, sets the same. */
    static int SetLockScope(int nScope);

    /* Decoder threads for objects made afterwards: nThreads 1 (default) to
     * 16; nMode 0 slice threads (pictures come out on the same calls as with
     * one thread), 1 frame threads (pictures come out nThreads-1 calls later;
     * AVC_Flush takes out the last ones). 1 when applied, 0 when refused.
     * VANTORDEC_THREADS, read once when the library loads, sets the same. */
    static int SetDecoderThreads(int nThreads, int nMode);

    /* How pictures are scaled to another size, for objects made afterwards:
     * 0 fast bilinear (the default), 1 bilinear, 2 bicubic (as FFmpeg's
     * command line tools scale). 1 when applied, 0 for an unknown value.
     * VANTORDEC_SCALER (fast-bilinear, bilinear, bicubic), read once when
     * the library loads, sets the same. */
    static int SetScaler(int nScaler);

    /* How much of FFmpeg's own messages (about damaged data, say) the
     * decoders of objects made afterwards let through to FFmpeg's message
     * callback, which by default prints them on standard error: none by
     * default; else those at or below nLevel, one of FFmpeg's AV_LOG_ levels
     * (-8 quiet, 0 panic, 8 fatal, 16 error, 24 warning, 32 info, 40 verbose,
     * 48 debug, 56 trace), measured against FFmpeg's process-wide level when
     * the object's decoder is made. The library never changes FFmpeg's
     * process-wide level or callback. 1 when applied, 0 for another value.
     * VANTORDEC_FFMPEG_LOG, read once when the library loads, sets the same
     * by name ("quiet", "error", "warning", "info", "debug", ...). */
    static int SetFFmpegLogLevel(int nLevel);

private:
    DeinterlaceFilter *m_pFilter;
    unsigned char m_bSpsSeen;
    DecodeContext *m_pContext;
};

#endif /* VANTORDEC_H */
