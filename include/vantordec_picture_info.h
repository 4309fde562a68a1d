/*
 * vantordec: the facts of one written picture (VANTORDEC_PICTURE_INFO), as
 * GetPictureInfo and vantordec_get_picture_info fill them. Plain C: included
 * by vantordec.h and by the C interface vantordec_c.h.
 */
#ifndef VANTORDEC_PICTURE_INFO_H
#define VANTORDEC_PICTURE_INFO_H

/* An 8-byte member at an offset that is a multiple of 8 on every compiler
 * (GCC on 32-bit x86 would otherwise put it at a multiple of 4). */
#if defined(_MSC_VER)
#  define VANTORDEC_ALIGN8 __declspec(align(8))
#else
#  define VANTORDEC_ALIGN8 __attribute__((aligned(8)))
#endif

/* VANTORDEC_PICTURE_INFO.nCodec */
#define VANTORDEC_CODEC_MPEG4 1 /* MPEG-4 Part 2 (Visual) */
#define VANTORDEC_CODEC_H264  2
#define VANTORDEC_CODEC_MJPEG 3
#define VANTORDEC_CODEC_H265  4

/* VANTORDEC_PICTURE_INFO.nPictureType, as the decoder reports the picture */
#define VANTORDEC_PICTURE_UNKNOWN 0
#define VANTORDEC_PICTURE_I       1
#define VANTORDEC_PICTURE_P       2
#define VANTORDEC_PICTURE_B       3
#define VANTORDEC_PICTURE_OTHER   4 /* S (MPEG-4 sprite), SI, SP, BI */

/* Bits of VANTORDEC_PICTURE_INFO.nDamage; 0 is a clean picture. */
#define VANTORDEC_DAMAGE_DECODER_ERRORS   0x01 /* the decoder found errors in its data */
#define VANTORDEC_DAMAGE_CONCEALED        0x02 /* the decoder concealed parts it could not decode */
#define VANTORDEC_DAMAGE_NOT_RECOVERED    0x04 /* the decoder marked it corrupt (no key picture yet) */
#define VANTORDEC_DAMAGE_INCOMPLETE       0x08 /* slices of it are missing, or a JPEG cut short */
#define VANTORDEC_DAMAGE_REFERENCE_LOST   0x10 /* reference pictures before it are missing */
#define VANTORDEC_DAMAGE_FROM_DAMAGED_REF 0x20 /* decoded after a damaged reference since the last key picture */

/* VANTORDEC_PICTURE_INFO.nColorRange */
#define VANTORDEC_RANGE_LIMITED 1
#define VANTORDEC_RANGE_FULL    2

/* Facts of one written picture (GetPictureInfo). The host sets cbSize to
 * sizeof its own copy; the library fills what fits and never writes cbSize,
 * so the struct can grow at its end. The offsets are the same under MSVC and
 * GCC, on 32 and 64 bits (cbSize is 8 bytes on 64-bit Linux, 4 elsewhere,
 * and llTag is at offset 8 either way); the struct is 96 bytes. */
typedef struct VANTORDEC_PICTURE_INFO {
    unsigned long cbSize;
    /* The tag of the unit the picture was decoded from (SetUnitTag). */
    VANTORDEC_ALIGN8 long long llTag;
    int nCodec;          /* VANTORDEC_CODEC_* */
    int nPictureType;    /* VANTORDEC_PICTURE_* */
    /* A key picture: an H.264 IDR, an H.265 IDR/CRA/BLA, an MPEG-4 I-VOP, every JPEG. */
    int bKeyPicture;
    /* The unit carried a recovery point (H.264 recovery point SEI). */
    int bRecoveryPoint;
    int nDamage;         /* VANTORDEC_DAMAGE_* bits */
    /* Coded as interlaced, and with the top field first, as the stream says. */
    int bInterlaced;
    int bTopFieldFirst;
    int nDecodedWidth, nDecodedHeight; /* the decoded picture */
    int nWrittenWidth, nWrittenHeight; /* the picture in the host's buffer */
    int nSarNum, nSarDen; /* sample aspect ratio; 0:1 when the stream gives none */
    /* The colour matrix the conversion used, by the numbers of H.264/H.265's
     * matrix_coefficients (1 BT.709, 4 FCC, 5 BT.601, 7 SMPTE 240M, 9
     * BT.2020), and the range it took the samples in. */
    int nColorMatrix;
    int nColorRange;     /* VANTORDEC_RANGE_* */
    int nBitDepth;       /* luma bits per sample */
    int nChromaFormat;   /* 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4, -1 other */
    /* The deinterlacing filter rebuilt this picture (its lower field). */
    int bFiltered;
    /* Units whose pictures were skipped or withheld since the picture
     * written before this one. */
    int nUnitsNotShown;
    int nReserved;
} VANTORDEC_PICTURE_INFO;

#endif /* VANTORDEC_PICTURE_INFO_H */
