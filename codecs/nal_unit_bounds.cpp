/*
 * Decides by counting whether an access unit may go to the decoder. CountNalUnits leaves the
 * context unchanged; AdmitNalUnits compares its counts with the codec's limits and carries a
 * running total in heldNalUnits, so units must be passed in the order they are decoded.
 */
#include "codecs/nal_unit_bounds.h"

#include "codecs/codec_ops.h"
#include "codecs/start_code.h"
#include "pipeline/decode_context.h"
#include "pipeline/decoder_threads.h"

NalUnitCounts CountNalUnits(const NalUnitBounds &bounds, const DecodeContext *ctx, const unsigned char *data,
                            unsigned long length) {
    NalUnitCounts c;
    const int threads = ctx->decoderThreads > 0 ? ctx->decoderThreads : 1;
    const bool frameThreads = ctx->decoderThreadMode == DecoderThreadsFrame;
    // Three bytes suffice here, so a bare 00 00 01 at the very end still counts as a unit.
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 3 <= length;) {
        const unsigned long header = prefix + 3;
        const unsigned long next = NextStartCodePrefix(data, length, header);
        ++c.nalUnits;
        if (header + bounds.headerBytes <= length) {
            switch (bounds.role(data + header)) {
            case NalUnitRole::kPictureData:
                c.pictureData = true;
                break;
            case NalUnitRole::kVps:
                ++c.vps;
                break;
            case NalUnitRole::kPps:
                ++c.pps;
                break;
            case NalUnitRole::kSps:
                ++c.sps;
                if (!bounds.spsAdmitted(data + header, next - header, threads, frameThreads)) {
                    // The counts cover only the units up to this SPS, so they mean little once
                    // spsRefused is set.
                    c.spsRefused = true;
                    return c;
                }
                break;
            case NalUnitRole::kOther:
                break;
            }
        }
        prefix = next;
    }
    return c;
}

int AdmitNalUnits(const NalUnitBounds &bounds, DecodeContext *ctx, const unsigned char *data,
                  unsigned long length) {
    if (!ctx || !data) return -1;
    // Units the decoder context dropped or sent no longer count.
    if (ctx->heldUnitsSize == 0) ctx->heldNalUnits = 0;
    const NalUnitCounts c = CountNalUnits(bounds, ctx, data, length);
    if (c.spsRefused || c.vps > bounds.maxVps || c.sps > bounds.maxSps || c.pps > bounds.maxPps) return -1;
    if (c.nalUnits + ctx->heldNalUnits > bounds.maxNalUnits) {
        if (c.pictureData) DropHeldUnits(ctx);
        return -1;
    }
    // Picture data ends the run of held units. With 3 held, a unit of 2 parameter sets makes 5,
    // and one with a slice sets the total back to 0.
    ctx->heldNalUnits = c.pictureData ? 0 : ctx->heldNalUnits + c.nalUnits;
    return 1;
}
