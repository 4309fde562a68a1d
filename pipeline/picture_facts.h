// What the pipeline knows of every access unit it hands the decoder, and of
// every picture it writes: the unit's tag, which travels with the picture
// through the decoder's reordering and threads (as the packet's time stamp,
// which FFmpeg carries to the frame), and the picture's facts, damage among
// them. Damage the decoder reports is taken from the frame; damage it does
// not report (a picture decoded after a damaged or lost reference) is judged
// here, in decoding order, between key pictures.
#pragma once

#include <cstdint>

struct AVFrame;
struct DecodeContext;
struct SourcePicture;

// Bits of PictureFacts::damage.
enum PictureDamage {
    DamageDecoderErrors = 0x01,     // the decoder found errors in the picture's data
    DamageConcealed = 0x02,         // the decoder concealed parts it could not decode
    DamageNotRecovered = 0x04,      // the decoder marked it corrupt (decoding began past a key picture)
    DamageIncomplete = 0x08,        // slices of it are missing, or it was cut short
    DamageReferenceLost = 0x10,     // reference pictures before it are missing
    DamageFromDamagedRef = 0x20,    // decoded after a damaged reference since the last key picture
};

enum PictureKind { PictureKindUnknown = 0, PictureKindI = 1, PictureKindP = 2, PictureKindB = 3, PictureKindOther = 4 };

struct PictureFacts {
    long long tag;
    int codec;        // CodecKind
    int pictureType;  // PictureKind
    int key;
    int recoveryPoint;
    int damage;       // PictureDamage bits
    int interlaced;
    int topFieldFirst;
    int decodedWidth, decodedHeight;
    int writtenWidth, writtenHeight;
    int sarNum, sarDen;
    int matrix;       // the matrix coefficients the conversion used (ISO/IEC 23091-2 numbers)
    int fullRange;
    int bitDepth;
    int chromaFormat; // 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int filtered;     // the deinterlacing filter rebuilt it
    int unitsNotShown;
};

// One access unit with picture data that went to the decoder.
struct UnitRecord {
    int64_t serial;        // the packet's time stamp; rises in decoding order
    long long tag;
    int64_t trackerSerial; // what the codec's reorder tracker named it, or -1
    int epoch;             // key pictures and recovery points seen before it
    bool key, recoveryPoint, reference;
    int damage;            // what its headers showed before decoding
    bool out;              // its frame came out of the decoder
    bool gone;             // no frame will come of it (a second field, a unit refused)
};

// Units a picture may stay in the decoder behind: the largest DPB, frame
// threads and fields, with room to spare.
constexpr int kUnitRecords = 128;
constexpr int kTaintEpochs = 4;

// A picture kept back under the damage policy until the damage of every
// reference picture decoded before it is known.
struct HeldPicture {
    AVFrame *frame;
    PictureFacts facts;
    int64_t serial; // its unit's, or -1 when not known
    int epoch;
};

constexpr int kHeldPictures = 16;

struct UnitLedger {
    UnitRecord records[kUnitRecords];
    int64_t nextSerial;
    int epoch;
    // Per epoch (index epoch % kTaintEpochs): every unit of it decoded after
    // taintFrom is damaged, when taintEpoch holds that epoch.
    int taintEpoch[kTaintEpochs];
    int64_t taintFrom[kTaintEpochs];
};

// Reads the unit's facts with the codec's reader (which learns the
// parameter sets of every unit) and, for a unit with picture data, records
// it under the tag of the current call. The serial the packet is to carry,
// or -1 for a unit without picture data.
int64_t RecordUnit(DecodeContext *ctx, const uint8_t *data, unsigned long length, int64_t trackerSerial);

// The record of the unit a frame came from, by the time stamp it brought
// back; null when it is not known (any more).
const UnitRecord *FindUnit(const DecodeContext *ctx, int64_t serial);

// The decoder refused the unit: no frame will come of it.
void ForgetUnit(DecodeContext *ctx, int64_t serial);

// Whether a reference picture decoded before the unit (of this epoch, and
// recent enough to be still in the decoder) has not come out yet, so its
// damage, and with it this picture's, is not known.
bool AwaitsReferences(const DecodeContext *ctx, int64_t serial, int epoch);

// Whether a picture of that unit is damaged by a reference marked so far.
bool DamagedByReferences(const DecodeContext *ctx, int64_t serial, int epoch);

// The facts of the frame just taken out of the decoder, its damage judged
// (and, for a damaged reference, the pictures decoded after it marked).
void JudgeFrame(DecodeContext *ctx, const AVFrame *frame, PictureFacts *facts);

// Whether the object's damage policy keeps this picture from the host.
bool WithholdsPicture(const DecodeContext *ctx, const PictureFacts &facts);

// The picture with facts was written from src (filtered: rebuilt by the
// deinterlacing filter): its facts become the written picture's, with the
// written size, the colours of the conversion and the units not shown
// before it, which start counting again.
void NoteWritten(DecodeContext *ctx, const PictureFacts &facts, int filtered, const SourcePicture &src);

// A new stream: no unit is in the decoder any more, nothing is damaged.
void RestartUnits(DecodeContext *ctx);

// Makes or releases the codec's unit reader of the context.
bool OpenUnitReader(DecodeContext *ctx, int kind);
void CloseUnitReader(DecodeContext *ctx);
