#include "codecs/h264/h264_parameter_sets.h"

#include "codecs/h264/h264_sps.h"
#include "codecs/h264/h264_start.h"
#include "codecs/h264/h264_unit_bounds.h"
#include "pipeline/decode_context.h"

int ApplyParameterSets(DecodeContext *ctx, const unsigned char *data, unsigned long length) {
    if (AdmitAccessUnit(ctx, data, length) != 1) return -1;
    int depth = -1;
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 3 < length;) {
        const unsigned long header = prefix + 3;
        const unsigned long next = NextStartCodePrefix(data, length, header);
        if ((data[header] & 0x1F) == kNalTypeSps) {
            SequenceParameterSet sps;
            if (ReadSequenceParameterSet(data + header, next - header, &sps)) {
                // A stream that says nothing about its reordering gets its
                // delay from the reorder tracker (which, for frame threads,
                // states it in the stream), or under least delay with frame
                // threads from the decoder's own judgement; not the level's.
                // (An SPS whose VUI ends early cannot be made to state a
                // depth: frame threads keep the level's delay for it.)
                const bool stated = sps.bitstreamRestrictionPresent;
                const bool statable = !sps.vuiTruncated;
                const int d = !stated && ((ctx->reorder && statable) || ctx->latencyMode == 1) ? 0 : ReorderDepth(sps);
                if (d > depth) depth = d;
            }
        }
        prefix = next;
    }
    // The decoder only ever raises its delay; a stream that says more than
    // it has seen so far gets the larger one before its first picture. Frame
    // threads took their settings when the decoder opened: before the first
    // slice a decoder opened with the delay takes over; the SPS and PPS it
    // needs come with this unit.
    AVCodecContext *codec = ctx->codecContext;
    if (!codec || depth <= codec->has_b_frames) return 1;
    if ((codec->active_thread_type & FF_THREAD_FRAME) && !ctx->slicesSent)
        return RestartDecoderWithDelay(ctx, depth) == 1 ? 1 : -1;
    // With a reorder tracker the delay follows what the stream shows, unit
    // by unit, rather than what the level would allow.
    if (!ctx->reorder) codec->has_b_frames = depth;
    return 1;
}
