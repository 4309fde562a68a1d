/*
 * Keeps decoded pictures in a first-in, first-out line at the start of the context's heldBack
 * array. HoldBackFrame appends at the end and TakeHeldPicture judges only the front, so one
 * waiting picture holds up those behind it.
 */
#include "pipeline/damage_hold.h"

#include <cstring>

namespace {

// Needs a non-empty line. The shift leaves the old last slot with a second copy of a frame
// pointer, so it is cleared to keep one owner per frame.
void DropFirst(DecodeContext *ctx) {
    av_frame_free(&ctx->heldBack[0].frame);
    std::memmove(&ctx->heldBack[0], &ctx->heldBack[1], sizeof ctx->heldBack[0] * size_t(ctx->heldBackCount - 1));
    --ctx->heldBackCount;
    ctx->heldBack[ctx->heldBackCount].frame = nullptr;
}

} // namespace

// On -1, from a full line or a failed allocation, the decoded frame is untouched.
int HoldBackFrame(DecodeContext *ctx) {
    if (ctx->heldBackCount >= kHeldPictures) return -1;
    AVFrame *kept = av_frame_alloc();
    if (!kept) return -1;
    av_frame_move_ref(kept, ctx->decodedFrame);
    HeldPicture &h = ctx->heldBack[ctx->heldBackCount++];
    h.frame = kept;
    h.facts = ctx->frameFacts;
    h.serial = ctx->frameSerial;
    h.epoch = ctx->frameEpoch;
    return 0;
}

int TakeHeldPicture(DecodeContext *ctx, bool mayWait) {
    while (ctx->heldBackCount > 0) {
        HeldPicture &h = ctx->heldBack[0];
        // An intra picture is predicted from nothing before it.
        if (h.facts.pictureType != PictureKindI && DamagedByReferences(ctx, h.serial, h.epoch))
            h.facts.damage |= DamageFromDamagedRef;
        if (WithholdsPicture(ctx, h.facts)) {
            ++ctx->unitsNotShown;
            DropFirst(ctx);
            continue;
        }
        // A full line waits no longer: the picture goes out as judged.
        if (mayWait && ctx->damagePolicy == 1 && ctx->heldBackCount < kHeldPictures &&
            AwaitsReferences(ctx, h.serial, h.epoch))
            return 0;
        // The move overwrites decodedFrame without unreferencing it, so it must be empty by now.
        av_frame_move_ref(ctx->decodedFrame, h.frame);
        ctx->frameFacts = h.facts;
        ctx->frameSerial = h.serial;
        ctx->frameEpoch = h.epoch;
        // Comes last because h refers to slot 0, which the shift refills.
        DropFirst(ctx);
        return 1;
    }
    return 0;
}

void ReleaseHeldPictures(DecodeContext *ctx) {
    for (int i = 0; i < ctx->heldBackCount; ++i) av_frame_free(&ctx->heldBack[i].frame);
    ctx->heldBackCount = 0;
}
