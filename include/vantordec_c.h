/*
 * vantordec's plain C interface: the same decoder as the class CVantorDec
 * (vantordec.h), for hosts that call C functions (C, C# P/Invoke, Delphi, Go,
 * Rust, Python's ctypes). C99; compiles as C and as C++.
 *
 * Every function calls the class's member of the same name and gives its
 * result unchanged: 1 success, 0 nothing done (lock timeout, no usable data,
 * a size query the decoder refused), -1 bad argument, unusable decoder or a
 * failure while decoding or converting. vantordec.h documents each member in
 * full; the notes here say only what the C form adds. A null handle is a bad
 * argument (-1) wherever the member would need an object.
 *
 * On Windows the functions are cdecl and exported from vantordec.dll under
 * their own names (vantordec_create, ...), as P/Invoke's default
 * CallingConvention.Cdecl finds them. unsigned long is 32 bits there and
 * 64 bits on 64-bit Linux, as in the class.
 */
#ifndef VANTORDEC_C_H
#define VANTORDEC_C_H

#if defined(_WIN32)
#  define VANTORDEC_CALL __cdecl
#  if defined(VANTORDEC_BUILDING)
#    define VANTORDEC_C_API __declspec(dllexport)
#  else
#    define VANTORDEC_C_API __declspec(dllimport)
#  endif
#else
#  define VANTORDEC_CALL
#  define VANTORDEC_C_API __attribute__((visibility("default")))
#endif

#include "vantordec_picture_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One decoder: a CVantorDec behind an opaque pointer. */
typedef struct vantordec vantordec;

/* Pixel layouts (the class's _COLOR_SPACE). Any other value is refused with
 * -1 by the decoding functions once decoding has begun. */
#define VANTORDEC_BGR24 0 /* B, G, R: 3 bytes per pixel */
#define VANTORDEC_RGBA 1  /* R, G, B, A: 4 bytes per pixel */
#define VANTORDEC_RGB24 2 /* R, G, B: 3 bytes per pixel */
#define VANTORDEC_BGRA 3  /* B, G, R, A: 4 bytes per pixel */

/* Bits of the decoding functions' flags (the class's DEC_FLAG_ bits). Without
 * a layout bit the rows are written bottom-up, as a Windows DIB holds them. */
#define VANTORDEC_FLAG_DEINTERLACE 0x01    /* rebuild the lower field where the scene moves */
#define VANTORDEC_FLAG_FIELDS 0x04         /* interleave the upper and lower halves as two fields */
#define VANTORDEC_FLAG_TOPDOWN_MIRROR 0x08 /* rows top-down, pixels of each row mirrored */
#define VANTORDEC_FLAG_TOPDOWN 0x10        /* rows top-down, pixels in order */
#define VANTORDEC_FLAG_MIRROR 0x20         /* rows bottom-up, pixels of each row mirrored */

/* Process-wide choices (the class's static Set... members). */
#define VANTORDEC_LOCK_GLOBAL 0 /* one call lock for every object, thread and process of the user */
#define VANTORDEC_LOCK_OBJECT 1 /* a lock for each object and decoder state */
#define VANTORDEC_THREADS_SLICE 0
#define VANTORDEC_THREADS_FRAME 1
#define VANTORDEC_SCALER_FAST_BILINEAR 0
#define VANTORDEC_SCALER_BILINEAR 1
#define VANTORDEC_SCALER_BICUBIC 2

/* The library's version, "MAJOR.MINOR.PATCH": a static string. */
VANTORDEC_C_API const char *VANTORDEC_CALL vantordec_version(void);

/* CVantorDec::Create: *decoder must be null on entry (else 0, nothing made).
 * 1, with *decoder null afterwards only if no object could be allocated;
 * -1 when decoder itself is null. */
VANTORDEC_C_API int VANTORDEC_CALL vantordec_create(vantordec **decoder);
/* CVantorDec::Delete: destroys *decoder and sets it to null: 1; 0 if it was
 * null (or decoder itself is null). */
VANTORDEC_C_API int VANTORDEC_CALL vantordec_destroy(vantordec **decoder);

/* The copy constructor and operator=: a copy shares the source's decoder
 * state and filter (a call on either goes on from where the last call on
 * either left the stream); the state is counted, so the handles may be
 * destroyed in any order. vantordec_copy makes a new handle as
 * vantordec_create does (*copy must be null: else 0; 1, *copy null only if
 * no object could be allocated); vantordec_assign makes target share
 * source's state, letting go of its own (1). -1 for a null argument. */
VANTORDEC_C_API int VANTORDEC_CALL vantordec_copy(vantordec **copy, const vantordec *source);
VANTORDEC_C_API int VANTORDEC_CALL vantordec_assign(vantordec *target, const vantordec *source);

/* CVantorDec::GetInfo (H.264) and HEVC_GetInfo (H.265): the picture size the
 * data's opening sequence parameter set describes. The data is only read. */
VANTORDEC_C_API int VANTORDEC_CALL vantordec_get_info(vantordec *decoder, const unsigned char *data,
                                                      unsigned long length, unsigned short *width,
                                                      unsigned short *height, unsigned long *reserved);
VANTORDEC_C_API int VANTORDEC_CALL vantordec_hevc_get_info(vantordec *decoder, const unsigned char *data,
                                                           unsigned long length, unsigned short *width,
                                                           unsigned short *height,
                                                           unsigned long *reserved);

/* CVantorDec::AVC_Decoder, HEVC_Decoder, MJPEG_Decoder and MPEG4_Decoder: one
 * unit in, a picture of *width x *height (the requested size) in output.
 * *width and *height carry the requested size in and, when a picture comes
 * out, the decoded size out: put the requested size back before every call.
 * output holds width x height x bytes-per-pixel bytes. The data is only read. */
VANTORDEC_C_API int VANTORDEC_CALL vantordec_avc_decode(vantordec *decoder, int color_space,
                                                        const unsigned char *data, unsigned long length,
                                                        unsigned char *output, unsigned short *width,
                                                        unsigned short *height, unsigned char flags);
VANTORDEC_C_API int VANTORDEC_CALL vantordec_hevc_decode(vantordec *decoder, int color_space,
                                                         const unsigned char *data, unsigned long length,
                                                         unsigned char *output, unsigned short *width,
                                                         unsigned short *height, unsigned char flags);
VANTORDEC_C_API int VANTORDEC_CALL vantordec_mjpeg_decode(vantordec *decoder, int color_space,
                                                          const unsigned char *data, unsigned long length,
                                                          unsigned char *output, unsigned short *width,
                                                          unsigned short *height, unsigned char flags);
VANTORDEC_C_API int VANTORDEC_CALL vantordec_mpeg4_decode(vantordec *decoder, int color_space,
                                                          const unsigned char *data, unsigned long length,
                                                          unsigned char *output, unsigned short *width,
                                                          unsigned short *height, unsigned char flags);

/* CVantorDec::AVC_Flush, for every codec: one held-back picture per call until
 * it returns 0, after which the decoder takes a new stream (and codec). */
VANTORDEC_C_API int VANTORDEC_CALL vantordec_flush(vantordec *decoder, int color_space,
                                                   unsigned char *output, unsigned short *width,
                                                   unsigned short *height, unsigned char flags);

/* CVantorDec::PictureWritten: 1 when the last decoding call or flush wrote a
 * picture into the host's buffer, 0 when not, -1 with no usable decoder. */
VANTORDEC_C_API int VANTORDEC_CALL vantordec_picture_written(vantordec *decoder);

/* The object's own choices and the facts of its pictures (the members
 * SetUnitTag, SetDamagePolicy and GetPictureInfo): each from the object's
 * next call, shared with objects that share its decoder state. */
VANTORDEC_C_API int VANTORDEC_CALL vantordec_set_unit_tag(vantordec *decoder, long long tag);
VANTORDEC_C_API int VANTORDEC_CALL vantordec_set_damage_policy(vantordec *decoder, int policy);
VANTORDEC_C_API int VANTORDEC_CALL vantordec_get_picture_info(vantordec *decoder,
                                                              VANTORDEC_PICTURE_INFO *info);
/* CVantorDec::SetReducedDecoding: on 1 decodes Motion JPEG and MPEG-4
 * pictures asked for at half their size or less at a reduced size before
 * scaling; 0 off. For the object and those sharing its decoder state. */
VANTORDEC_C_API int VANTORDEC_CALL vantordec_set_reduced_decoding(vantordec *decoder, int on);
/* Which pictures the object decodes and how long it holds them back (the
 * members SetSkipMode and SetLatencyMode): from its next decoding call on,
 * shared with objects that share its decoder state. */
#define VANTORDEC_SKIP_NONE 0          /* every picture */
#define VANTORDEC_SKIP_NON_REFERENCE 1 /* reference pictures only */
#define VANTORDEC_SKIP_TO_KEY 2        /* key pictures only */
#define VANTORDEC_LATENCY_NO_LOSS 0
#define VANTORDEC_LATENCY_LEAST 1
VANTORDEC_C_API int VANTORDEC_CALL vantordec_set_skip_mode(vantordec *decoder, int mode);
VANTORDEC_C_API int VANTORDEC_CALL vantordec_set_latency_mode(vantordec *decoder, int mode);

/* The static choices, for objects made afterwards: 1 applied, 0 refused.
 * vantordec_set_lock_scope is refused once any object exists. */
VANTORDEC_C_API int VANTORDEC_CALL vantordec_set_lock_scope(int scope);
VANTORDEC_C_API int VANTORDEC_CALL vantordec_set_decoder_threads(int threads, int mode);
VANTORDEC_C_API int VANTORDEC_CALL vantordec_set_scaler(int scaler);
VANTORDEC_C_API int VANTORDEC_CALL vantordec_set_ffmpeg_log_level(int level);

#ifdef __cplusplus
}
#endif

#endif /* VANTORDEC_C_H */
