#include "pipeline/picture_facts.h"

#include "codecs/codec_ops.h"
#include "pipeline/conversion_colours.h"
#include "pipeline/conversion_context.h"
#include "pipeline/decode_context.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

void Taint(UnitLedger *ledger, int epoch, int64_t from) {
    const int i = epoch % kTaintEpochs;
    if (ledger->taintEpoch[i] != epoch) {
        ledger->taintEpoch[i] = epoch;
        ledger->taintFrom[i] = from;
    } else if (from < ledger->taintFrom[i]) {
        ledger->taintFrom[i] = from;
    }
}

bool Tainted(const UnitLedger &ledger, const UnitRecord &unit) {
    const int i = unit.epoch % kTaintEpochs;
    return ledger.taintEpoch[i] == unit.epoch && unit.serial > ledger.taintFrom[i];
}

int PictureKindOf(AVPictureType type) {
    switch (type) {
    case AV_PICTURE_TYPE_NONE: return PictureKindUnknown;
    case AV_PICTURE_TYPE_I: return PictureKindI;
    case AV_PICTURE_TYPE_P: return PictureKindP;
    case AV_PICTURE_TYPE_B: return PictureKindB;
    default: return PictureKindOther; // S, SI, SP, BI
    }
}

int ChromaFormatOf(const AVPixFmtDescriptor *d) {
    if (!d) return -1;
    if (d->nb_components < 3) return 0;
    if (d->flags & AV_PIX_FMT_FLAG_RGB) return 3;
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1) return 1;
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) return 2;
    if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) return 3;
    return -1;
}

// The damage the decoder itself reports on a frame, with the slices found
// missing in it as it came out.
int DecoderDamageOf(const AVFrame *frame) {
    int damage = 0;
    const int flags = frame->decode_error_flags;
    if (flags & FF_DECODE_ERROR_CONCEALMENT_ACTIVE) damage |= DamageConcealed;
    if (flags & FF_DECODE_ERROR_DECODE_SLICES) damage |= DamageIncomplete;
    if (flags & ~(FF_DECODE_ERROR_CONCEALMENT_ACTIVE | FF_DECODE_ERROR_DECODE_SLICES)) damage |= DamageDecoderErrors;
    if (frame->flags & AV_FRAME_FLAG_CORRUPT) damage |= DamageNotRecovered;
    return damage;
}

} // namespace

int64_t RecordUnit(DecodeContext *ctx, const uint8_t *data, unsigned long length, int64_t trackerSerial) {
    const UnitReaderOps *ops = ctx->unitReaderOps;
    const UnitFacts f = ops ? ops->read(ctx->unitReader, data, length) : UnitFacts{};
    if (!f.picture) return -1;
    UnitLedger *ledger = &ctx->units;
    if (f.previousIncomplete && ledger->nextSerial > 0) {
        UnitRecord &previous = ledger->records[(ledger->nextSerial - 1) % kUnitRecords];
        if (previous.serial == ledger->nextSerial - 1) {
            previous.damage |= DamageIncomplete;
            if (previous.reference) Taint(ledger, previous.epoch, previous.serial);
        }
    }
    UnitRecord unit{};
    unit.serial = ledger->nextSerial++;
    unit.tag = ctx->callTag;
    unit.trackerSerial = trackerSerial;
    if (f.key || f.recoveryPoint) ++ledger->epoch;
    // Leading pictures may be predicted from the pictures before their key
    // picture, so they share those pictures' damage.
    unit.epoch = f.leading && ledger->epoch > 0 ? ledger->epoch - 1 : ledger->epoch;
    unit.key = f.key;
    unit.recoveryPoint = f.recoveryPoint;
    unit.reference = f.reference;
    unit.damage = (f.incomplete ? DamageIncomplete : 0) | (f.referenceLost ? DamageReferenceLost : 0);
    // What the headers show is known now, in decoding order: a picture whose
    // references are lost damages every later one up to the next key
    // picture, and so does a reference picture that lost its beginning.
    if (f.referenceLost) Taint(ledger, unit.epoch, unit.serial - 1);
    else if (f.incomplete && f.reference) Taint(ledger, unit.epoch, unit.serial);
    // The frame of a field pair comes out under its first field's unit.
    unit.gone = f.secondField || f.neverShown;
    if (f.secondField && unit.damage && unit.serial > 0) {
        UnitRecord &first = ledger->records[(unit.serial - 1) % kUnitRecords];
        if (first.serial == unit.serial - 1) first.damage |= unit.damage;
    }
    ledger->records[unit.serial % kUnitRecords] = unit;
    return unit.serial;
}

namespace {

UnitRecord *RecordOf(DecodeContext *ctx, int64_t serial) {
    if (serial < 0) return nullptr;
    UnitRecord &unit = ctx->units.records[serial % kUnitRecords];
    return unit.serial == serial ? &unit : nullptr;
}

// A reference picture decoded this many units before another has come out
// of the decoder by then, or never will (the largest DPB and frame threads
// hold fewer).
constexpr int64_t kUnitsInTheDecoder = 40;

} // namespace

const UnitRecord *FindUnit(const DecodeContext *ctx, int64_t serial) {
    return RecordOf(const_cast<DecodeContext *>(ctx), serial);
}

void ForgetUnit(DecodeContext *ctx, int64_t serial) {
    if (UnitRecord *unit = RecordOf(ctx, serial)) unit->gone = true;
}

bool AwaitsReferences(const DecodeContext *ctx, int64_t serial, int epoch) {
    if (serial < 0) return false;
    for (const UnitRecord &r : ctx->units.records)
        if (r.serial >= 0 && r.serial < serial && r.serial >= serial - kUnitsInTheDecoder && r.epoch == epoch &&
            r.reference && !r.out && !r.gone)
            return true;
    return false;
}

bool DamagedByReferences(const DecodeContext *ctx, int64_t serial, int epoch) {
    UnitRecord unit{};
    unit.serial = serial;
    unit.epoch = epoch;
    return serial >= 0 && Tainted(ctx->units, unit);
}

void JudgeFrame(DecodeContext *ctx, const AVFrame *frame, PictureFacts *facts) {
    *facts = PictureFacts{};
    UnitRecord *unit = RecordOf(ctx, frame->pts);
    if (unit) unit->out = true;
    ctx->frameSerial = unit ? unit->serial : -1;
    ctx->frameEpoch = unit ? unit->epoch : 0;
    // A frame whose unit is not known came out of this call's unit.
    facts->tag = unit ? unit->tag : ctx->callTag;
    facts->codec = ctx->codecKind;
    facts->pictureType = PictureKindOf(frame->pict_type);
    // A B picture unpacked from the unit of a key picture (MPEG-4's packed
    // B-frames) is no key picture itself.
    facts->key = unit ? unit->key && frame->pict_type != AV_PICTURE_TYPE_B : frame->key_frame;
    facts->recoveryPoint = unit && unit->recoveryPoint;
    int damage = DecoderDamageOf(frame);
    if (unit) {
        damage |= unit->damage;
        if (unit->reference && damage) Taint(&ctx->units, unit->epoch, unit->serial);
        // An intra picture is predicted from nothing before it.
        if (frame->pict_type != AV_PICTURE_TYPE_I && Tainted(ctx->units, *unit)) damage |= DamageFromDamagedRef;
    }
    facts->damage = damage;
    facts->interlaced = frame->interlaced_frame ? 1 : 0;
    facts->topFieldFirst = frame->interlaced_frame && frame->top_field_first ? 1 : 0;
    facts->decodedWidth = frame->width;
    facts->decodedHeight = frame->height;
    facts->sarNum = frame->sample_aspect_ratio.num;
    facts->sarDen = frame->sample_aspect_ratio.den;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    facts->bitDepth = d ? d->comp[0].depth : 0;
    facts->chromaFormat = ChromaFormatOf(d);
}

bool WithholdsPicture(const DecodeContext *ctx, const PictureFacts &facts) {
    return ctx->damagePolicy == 1 && facts.damage != 0;
}

void NoteWritten(DecodeContext *ctx, const PictureFacts &facts, int filtered, const SourcePicture &src) {
    ctx->writtenFacts = facts;
    ctx->writtenFacts.filtered = filtered;
    ctx->writtenFacts.writtenWidth = ctx->outputWidth;
    ctx->writtenFacts.writtenHeight = ctx->outputHeight;
    ctx->writtenFacts.matrix = SwsMatrixOf(src.colorSpace);
    ctx->writtenFacts.fullRange = src.colorRange == AVCOL_RANGE_JPEG ? 1 : 0;
    ctx->writtenFacts.unitsNotShown = ctx->unitsNotShown;
    ctx->unitsNotShown = 0;
}

void RestartUnits(DecodeContext *ctx) {
    UnitLedger *ledger = &ctx->units;
    for (UnitRecord &unit : ledger->records) unit.serial = -1;
    for (int i = 0; i < kTaintEpochs; ++i) ledger->taintEpoch[i] = -1;
    ledger->epoch = 0;
    if (ctx->unitReader && ctx->unitReaderOps->reset) ctx->unitReaderOps->reset(ctx->unitReader);
}

bool OpenUnitReader(DecodeContext *ctx, int kind) {
    const CodecOps *codec = CodecOpsOf(kind);
    ctx->unitReaderOps = codec ? codec->units : nullptr;
    ctx->unitReader = nullptr;
    if (ctx->unitReaderOps && ctx->unitReaderOps->create) ctx->unitReader = ctx->unitReaderOps->create();
    return !ctx->unitReaderOps || !ctx->unitReaderOps->create || ctx->unitReader;
}

void CloseUnitReader(DecodeContext *ctx) {
    if (ctx->unitReader) ctx->unitReaderOps->release(&ctx->unitReader);
    ctx->unitReaderOps = nullptr;
}
