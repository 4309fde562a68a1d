#include "pipeline/field_pairing.h"

#include "codecs/codec_ops.h"

#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

bool IsTopField(const AVFrame *field) { return field->interlaced_frame && field->top_field_first; }

// Whether a field is the top one: FFmpeg's decoder hands on the pic_timing
// SEI's pic_struct as interlaced_frame and top_field_first. In a field stream
// without that SEI the fields alternate, from a top field.
bool IsTop(const AVFrame *field, const AVFrame *held) {
    if (field->interlaced_frame) return IsTopField(field);
    return !(held && IsTopField(held));
}

// Keeps the parity a field was given in the flags FFmpeg sets for it.
void MarkParity(AVFrame *field, bool top) {
    field->interlaced_frame = 1;
    field->top_field_first = top ? 1 : 0;
}

bool SameShape(const AVFrame *a, const AVFrame *b) {
    return a->width == b->width && a->height == b->height && a->format == b->format;
}

// The frame's planes. 4:2:0 frames get chroma rows of exactly half the luma
// line size, which the deinterlacing filter needs to take them
// (av_frame_get_buffer aligns each plane's rows on its own: 736 and 384 bytes
// for a 720-wide frame).
bool AllocateFrame(AVFrame *frame) {
    const AVPixelFormat format = AVPixelFormat(frame->format);
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P)
        return av_frame_get_buffer(frame, 0) >= 0;
    if (frame->width > INT_MAX - 64) return false;
    const int luma = FFALIGN(frame->width, 64);
    const int linesizes[4] = {luma, luma / 2, luma / 2, 0};
    const int size = av_image_fill_pointers(frame->data, format, frame->height, nullptr, linesizes);
    if (size < 0) return false;
    // The decoder's padding past the last row, for vector reads.
    frame->buf[0] = av_buffer_alloc(size_t(size) + 64);
    if (!frame->buf[0]) return false;
    av_image_fill_pointers(frame->data, format, frame->height, frame->buf[0]->data, linesizes);
    for (int p = 0; p < 4; ++p) frame->linesize[p] = linesizes[p];
    frame->extended_data = frame->data;
    return true;
}

// Weaves top and bottom (the same field twice for a lone one) into
// ctx->pairedFrame, then moves it into decodedFrame. first is the field
// first in time, whose properties the frame takes.
bool Weave(DecodeContext *ctx, const AVFrame *top, const AVFrame *bottom, const AVFrame *first,
           bool topFirst) {
    if (!ctx->pairedFrame && !(ctx->pairedFrame = av_frame_alloc())) return false;
    AVFrame *frame = ctx->pairedFrame;
    av_frame_unref(frame);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(first->format));
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || first->height > INT_MAX / 2) return false;
    frame->format = first->format;
    frame->width = first->width;
    frame->height = first->height * 2;
    if (!AllocateFrame(frame) || av_frame_copy_props(frame, first) < 0) {
        av_frame_unref(frame);
        return false;
    }
    const int planes = av_pix_fmt_count_planes(AVPixelFormat(first->format));
    for (int p = 0; p < planes; ++p) {
        const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int shift = chroma ? desc->log2_chroma_h : 0;
        const int frameRows = AV_CEIL_RSHIFT(frame->height, shift);
        const int fieldRows = AV_CEIL_RSHIFT(first->height, shift);
        const int bytes = av_image_get_linesize(AVPixelFormat(first->format), first->width, p);
        if (bytes <= 0) {
            av_frame_unref(frame);
            return false;
        }
        // Even rows from the top field, odd rows from the bottom one.
        const int topRows = FFMIN((frameRows + 1) / 2, fieldRows);
        const int bottomRows = FFMIN(frameRows / 2, fieldRows);
        av_image_copy_plane(frame->data[p], 2 * frame->linesize[p], top->data[p], top->linesize[p],
                            bytes, topRows);
        av_image_copy_plane(frame->data[p] + frame->linesize[p], 2 * frame->linesize[p],
                            bottom->data[p], bottom->linesize[p], bytes, bottomRows);
        // The bytes past the width are samples to the filter, which reads
        // whole lines: zero, not what the allocator left there.
        if (frame->linesize[p] > bytes)
            for (int r = 0; r < frameRows; ++r)
                std::memset(frame->data[p] + size_t(r) * size_t(frame->linesize[p]) + bytes, 0,
                            size_t(frame->linesize[p] - bytes));
    }
    frame->interlaced_frame = 1;
    frame->top_field_first = topFirst ? 1 : 0;
    // What the decoder found wrong in either field is wrong in the frame.
    frame->decode_error_flags = top->decode_error_flags | bottom->decode_error_flags;
    frame->flags |= (top->flags | bottom->flags) & AV_FRAME_FLAG_CORRUPT;
    av_frame_unref(ctx->decodedFrame);
    av_frame_move_ref(ctx->decodedFrame, frame);
    return true;
}

// The held field, line-doubled into decodedFrame; the field there (if any)
// is kept in its place.
bool WriteHeldAlone(DecodeContext *ctx) {
    AVFrame *held = ctx->heldField;
    if (!Weave(ctx, held, held, held, IsTopField(held))) return false;
    av_frame_unref(held);
    return true;
}

} // namespace

void NoteFieldCoding(DecodeContext *ctx, const uint8_t *data, unsigned long length) {
    const CodecOps *codec = CodecOpsOf(ctx->codecKind);
    if (!codec || !codec->fieldCoding) return;
    const int coding = codec->fieldCoding(data, length);
    if (coding >= 0) ctx->fieldPictures = coding;
}

int PairDecodedField(DecodeContext *ctx) {
    AVFrame *field = ctx->decodedFrame;
    const bool holding = ctx->heldField && ctx->heldField->buf[0];
    if (!ctx->fieldPictures) {
        // A new sequence of frames: a field left over from the old one has no
        // partner any more, and one picture per call leaves no room for it.
        if (holding) av_frame_unref(ctx->heldField);
        return kFrameReady;
    }
    if (!ctx->heldField && !(ctx->heldField = av_frame_alloc())) return kPairingFailed;
    AVFrame *held = ctx->heldField;
    const bool top = IsTop(field, holding ? held : nullptr);
    MarkParity(field, top);
    if (!holding) {
        av_frame_move_ref(held, field);
        return kFieldHeld;
    }
    if (IsTopField(held) != top && SameShape(held, field)) {
        const bool ok = IsTopField(held) ? Weave(ctx, held, field, held, true)
                                         : Weave(ctx, field, held, held, false);
        // Weave has replaced decodedFrame; both fields' buffers go back.
        av_frame_unref(held);
        return ok ? kFrameReady : kPairingFailed;
    }
    // Two fields of one parity, or of different sizes: the held one was left
    // without its partner. It is written now, and this one waits in its place.
    AVFrame *next = av_frame_alloc();
    if (!next) return kPairingFailed;
    av_frame_move_ref(next, field);
    const bool ok = WriteHeldAlone(ctx);
    av_frame_unref(held);
    av_frame_move_ref(held, next);
    av_frame_free(&next);
    return ok ? kFrameReady : kPairingFailed;
}

bool TakeLoneField(DecodeContext *ctx) {
    if (!ctx->heldField || !ctx->heldField->buf[0]) return false;
    if (WriteHeldAlone(ctx)) return true;
    av_frame_unref(ctx->heldField);
    return false;
}

void ForgetHeldField(DecodeContext *ctx) {
    if (ctx->heldField) av_frame_unref(ctx->heldField);
    ctx->fieldPictures = 0;
}
