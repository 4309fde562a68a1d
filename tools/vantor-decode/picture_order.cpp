/*
 * Keeps a queue of decoded but not yet written pictures, to tell which written ones came from
 * packets marked as not to be shown. NoteDecodedAccessUnit adds pictures in decoding order, and
 * TakeWrittenPicture removes the earliest in display order, by period and then order count. The
 * answers hold only if both are called in step with the decoder, after OpenPictureOrder has chosen
 * between parsed order counts and packet times.
 */
#include "picture_order.h"

#include "access_unit.h"

#include <algorithm>

namespace {

struct CodedPicture {
    bool present;
    bool idr;
};

// H.265's slice segments are types 0-31; IDR_W_RADL and IDR_N_LP (19, 20)
// start the order count again.
CodedPicture FindCodedPicture(const uint8_t *data, size_t size, bool hevc) {
    CodedPicture p{false, false};
    // A picture may be split into several slices, so the unit's answer is gathered over all of
    // them; parameter sets alone leave present false.
    for (const NalUnit &unit : SplitNalUnits(data, size)) {
        if (hevc) {
            // The type is the six bits below the header byte's top bit: 0x26 gives 19, an IDR
            // picture.
            const int type = (data[unit.payload] >> 1) & 0x3F;
            if (type > 31) continue;
            p.present = true;
            p.idr = p.idr || type == 19 || type == 20;
            continue;
        }
        if (unit.type < kNalSliceFirst || unit.type > kNalSliceLast) continue;
        p.present = true;
        p.idr = p.idr || unit.type == kNalSliceLast;
    }
    return p;
}

// The period decides first, as order counts restart: period 1 with count 40 comes before period 2
// with count 0.
bool Earlier(const PendingPicture &a, const PendingPicture &b) {
    return a.period != b.period ? a.period < b.period : a.orderCount < b.orderCount;
}

int FieldOf(const AVCodecParserContext *parser) {
    if (parser->picture_structure == AV_PICTURE_STRUCTURE_TOP_FIELD) return 1;
    if (parser->picture_structure == AV_PICTURE_STRUCTURE_BOTTOM_FIELD) return 2;
    return 0;
}

} // namespace

int OpenPictureOrder(PictureOrder *order, AVCodecID codec, std::string *error) {
    if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) {
        order->byTimestamp = true;
        return 0;
    }
    order->hevc = codec == AV_CODEC_ID_HEVC;
    order->parser = av_parser_init(codec);
    order->parserCodec = avcodec_alloc_context3(nullptr);
    if (!order->parser || !order->parserCodec) {
        *error = order->parser ? "out of memory" : "FFmpeg has no parser for the stream's codec";
        // Frees whichever of the two was made, so the caller has nothing to clean up after a
        // failure.
        ClosePictureOrder(order);
        return -1;
    }
    // Each packet is one whole access unit: the parser reads it, never splits it.
    order->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    return 0;
}

void NoteDecodedAccessUnit(PictureOrder *order, const uint8_t *data, size_t size, int64_t pts,
                           bool leftOut) {
    if (order->byTimestamp) {
        // One picture per packet; a packet without a time counts as the latest.
        order->active = order->active || leftOut;
        // Makes room before adding, so the queue stays within mostPending even when the decoder
        // drops pictures that are never taken.
        if (order->pending.size() >= order->mostPending)
            order->pending.erase(std::min_element(order->pending.begin(), order->pending.end(), Earlier));
        order->pending.push_back({0, pts == AV_NOPTS_VALUE ? INT64_MAX : pts, leftOut, 0});
        return;
    }
    // av_parser_parse2 takes the size as an int, so a larger unit is not noted.
    if (!order->parser || size > size_t(INT32_MAX)) return;
    // The parser is fed every unit, so it knows the parameter sets and the
    // order count of the ones before a marked packet turns up.
    uint8_t *out = nullptr;
    int outSize = 0;
    // The output pointer and size go unused: the call is made for the picture_structure and
    // output_picture_number it leaves in the parser.
    av_parser_parse2(order->parser, order->parserCodec, &out, &outSize, data, int(size),
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    order->active = order->active || leftOut;
    const CodedPicture coded = FindCodedPicture(data, size, order->hevc);
    if (!coded.present) return;
    // Raised before the picture is queued, so the IDR picture itself belongs to the new period.
    if (coded.idr) ++order->period;
    const int field = FieldOf(order->parser);
    if (field && !order->pending.empty()) {
        // The second field of a pair completes the picture its first began.
        PendingPicture &last = order->pending.back();
        // Only a field of the other parity in the same period completes the pair. Two top fields
        // in a row stay two pictures.
        if (last.unpairedField && last.unpairedField != field && last.period == order->period) {
            last.unpairedField = 0;
            // The pair is written as one picture, so it is left out only if both of its fields
            // were marked.
            last.leftOut = last.leftOut && leftOut;
            return;
        }
    }
    if (order->pending.size() >= order->mostPending)
        order->pending.erase(std::min_element(order->pending.begin(), order->pending.end(), Earlier));
    order->pending.push_back({order->period, order->parser->output_picture_number, leftOut, field});
}

bool TakeWrittenPicture(PictureOrder *order) {
    bool leftOut = false;
    if (!order->pending.empty()) {
        const auto first = std::min_element(order->pending.begin(), order->pending.end(), Earlier);
        // Leaving out stops at the first picture kept: with pending pictures marked, marked,
        // unmarked, marked in display order, the first two are left out and the fourth is kept.
        leftOut = order->active && order->followEditList && !order->pictureShown && first->leftOut;
        // Removed whether it is shown or not, since the library has written it either way;
        // otherwise later pictures would be matched to the wrong entry.
        order->pending.erase(first);
    }
    if (!leftOut) order->pictureShown = true;
    return leftOut;
}

bool LeavesGapInDisplayOrder(const PictureOrder *order) {
    for (const PendingPicture &left : order->pending) {
        if (!left.leftOut) continue;
        // Counts are compared within one period only. A kept picture with count 2 and a marked one
        // with count 4 make a gap; a marked 2 before a kept 4 does not.
        for (const PendingPicture &kept : order->pending)
            if (!kept.leftOut && kept.period == left.period && kept.orderCount < left.orderCount) return true;
    }
    return false;
}

void ClosePictureOrder(PictureOrder *order) {
    // Both FFmpeg calls accept a null object, which makes this usable after a failed open or for
    // an order that follows packet times.
    av_parser_close(order->parser);
    order->parser = nullptr;
    avcodec_free_context(&order->parserCodec);
    order->pending.clear();
    order->byTimestamp = false;
    order->hevc = false;
    order->followEditList = true;
    order->pictureShown = false;
}
