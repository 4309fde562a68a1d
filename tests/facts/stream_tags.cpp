/*
 * Cuts stream files into units, then runs the same units through FFmpeg alone and through
 * CVantorDec, so that tests can compare the two. The unit index ties the results together: it is
 * the packet pts on the FFmpeg side and the default tag on the library side. FFmpeg decodes each
 * stream twice, the first pass only measuring the reorder depth for the second. On the library
 * side, each unit is tagged, decoded and queried before the next one, and a bounded flush collects
 * what is left.
 */
#include "tests/facts/stream_tags.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace facttest {

namespace {

// Matching is case-sensitive, and the strict size test keeps the subtraction from wrapping on
// names shorter than the extension.
bool HasExtension(const std::string &name, const std::vector<std::string> &exts) {
    for (const std::string &e : exts)
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return true;
    return false;
}

// A name not listed here, "h264" included, gives AV_CODEC_ID_NONE, and SharedStreamFiles drops
// that row.
AVCodecID CodecOfName(const std::string &name) {
    if (name == "hevc") return AV_CODEC_ID_HEVC;
    if (name == "mjpeg") return AV_CODEC_ID_MJPEG;
    if (name == "mpeg4") return AV_CODEC_ID_MPEG4;
    return AV_CODEC_ID_NONE;
}

// (file, codec) rows of a MANIFEST.tsv with "file" and "codec" columns.
std::vector<std::pair<std::string, std::string>> ManifestRows(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::vector<std::pair<std::string, std::string>> rows;
    if (!std::getline(in, line)) return rows;
    std::vector<std::string> names;
    for (std::stringstream ss(line); std::getline(ss, line, '\t');) names.push_back(line);
    // A missing column gives names.size(), an index that a row no longer than the header fails
    // below, so such a row is skipped.
    const size_t file = std::find(names.begin(), names.end(), "file") - names.begin();
    const size_t codec = std::find(names.begin(), names.end(), "codec") - names.begin();
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        for (std::stringstream ss(line); std::getline(ss, line, '\t');) f.push_back(line);
        if (file < f.size() && codec < f.size()) rows.emplace_back(f[file], f[codec]);
    }
    return rows;
}

// The NAL unit types of an H.265 unit, in order.
std::vector<int> H265Types(const Bytes &u) {
    std::vector<int> types;
    // A four-byte start code matches at its last three bytes. The type sits in bits 1 to 6 of the
    // next byte: 0x40 gives 32, a VPS.
    for (size_t i = 0; i + 4 < u.size(); ++i)
        if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) types.push_back((u[i + 3] >> 1) & 0x3F);
    return types;
}

} // namespace

std::vector<StreamFile> SharedStreamFiles(const std::string &h264Dir, const std::string &moreDir) {
    std::vector<StreamFile> files;
    std::error_code ec;
    std::vector<std::string> names;
    // With the error code overload, a folder that cannot be opened yields an empty range instead
    // of an exception.
    for (const auto &e : std::filesystem::directory_iterator(h264Dir, ec))
        if (HasExtension(e.path().filename().string(), {".264", ".h264", ".jsv", ".avc", ".26l", ".jvt"}))
            names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting keeps the list the same from run to run.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) files.push_back({n, h264Dir + "/" + n, AV_CODEC_ID_H264});
    for (const auto &[file, codecName] : ManifestRows(moreDir + "/MANIFEST.tsv")) {
        const AVCodecID codec = CodecOfName(codecName);
        if (codec != AV_CODEC_ID_NONE) files.push_back({file, moreDir + "/" + file, codec});
    }
    return files;
}

Stream LoadStream(const StreamFile &f) {
    Stream s{f.name, f.codec, {}};
    AVCodecID found = f.codec;
    if (f.codec == AV_CODEC_ID_H264) s.units = vtest::ReadAccessUnits(f.path);
    else if (HasExtension(f.name, {".avi", ".mkv", ".mp4"})) s.units = vtest::ReadContainerUnits(f.path, &found);
    else s.units = vtest::ReadCodecUnits(f.path, f.codec);
    return s;
}

bool OpensDecoding(AVCodecID codec, const Bytes &unit) {
    switch (codec) {
    case AV_CODEC_ID_H264:
        for (int t : vtest::NalTypes(unit)) {
            if (t == 7) return true;
            // Slice data, or a NAL unit that belongs to it, came before any SPS. Other types are
            // passed over: 9, 7, 5 opens at the 7, while 9, 8, 5 fails at the 5.
            if ((t >= 1 && t <= 5) || t == 14 || (t >= 19 && t <= 21)) return false;
        }
        return false;
    case AV_CODEC_ID_HEVC:
        for (int t : H265Types(unit)) {
            if (t == 32 || t == 33) return true;
            if (t <= 31) return false;
        }
        return false;
    case AV_CODEC_ID_MPEG4:
        for (size_t i = 0; i + 3 < unit.size(); ++i)
            if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && unit[i + 3] >= 0x20 && unit[i + 3] <= 0x2F)
                return true;
        return false;
    default: return true;
    }
}

namespace {

// One pass of FFmpeg over the stream; the reorder depth it ended with.
int DecodePass(const Stream &s, int startDepth, std::vector<ReferenceFrame> *frames) {
    const AVCodec *codec = avcodec_find_decoder(s.codec);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->has_b_frames = startDepth;
    if (s.codec == AV_CODEC_ID_H264) ctx->flags |= AV_CODEC_FLAG_UNALIGNED;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int depth = 0;
    if (avcodec_open2(ctx, codec, nullptr) >= 0 && pkt && frame) {
        auto take = [&] {
            while (avcodec_receive_frame(ctx, frame) >= 0) {
                if (frames) frames->push_back({frame->pts, frame->width, frame->height});
                av_frame_unref(frame);
            }
        };
        bool open = false;
        for (size_t i = 0; i < s.units.size(); ++i) {
            open = open || OpensDecoding(s.codec, s.units[i]);
            if (!open) continue;
            // FFmpeg may read past the end of the data, so the copy carries zeroed padding that
            // pkt->size leaves out.
            Bytes padded = s.units[i];
            padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            pkt->data = padded.data();
            pkt->size = int(s.units[i].size());
            // The index counts skipped units too, so a stream that opens at unit 2 has 2 as its
            // first pts.
            pkt->pts = (long long)i;
            avcodec_send_packet(ctx, pkt);
            take();
            depth = std::max(depth, ctx->has_b_frames);
        }
        // A null packet starts draining, which releases the pictures still held for reordering.
        avcodec_send_packet(ctx, nullptr);
        take();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return depth;
}

} // namespace

std::vector<ReferenceFrame> ReferenceOrder(const Stream &s) {
    std::vector<ReferenceFrame> frames;
    // The inner call runs first and keeps no frames; if it ends at depth 2, the outer pass starts
    // at 2.
    DecodePass(s, DecodePass(s, 0, nullptr), &frames);
    return frames;
}

Member MemberOf(AVCodecID codec) {
    switch (codec) {
    case AV_CODEC_ID_HEVC: return &CVantorDec::HEVC_Decoder;
    case AV_CODEC_ID_MJPEG: return &CVantorDec::MJPEG_Decoder;
    case AV_CODEC_ID_MPEG4: return &CVantorDec::MPEG4_Decoder;
    default: return &CVantorDec::AVC_Decoder;
    }
}

std::vector<Written> DecodeTagged(CVantorDec &dec, AVCodecID codec, const std::vector<Bytes> &units,
                                  const std::vector<long long> &tags, unsigned char flags, int width,
                                  int height, bool keepPictures, int *failures) {
    const Member member = MemberOf(codec);
    Bytes buffer(size_t(width) * height * 3);
    std::vector<Written> written;
    auto collect = [&] {
        Written w{};
        w.info.cbSize = sizeof w.info;
        // A call may succeed without writing a picture, so both answers are checked before
        // anything is recorded.
        if (dec.PictureWritten() != 1 || dec.GetPictureInfo(&w.info) != 1) return;
        // Every call decodes into the same buffer, so the picture has to be copied before the next
        // one.
        if (keepPictures) w.picture = buffer;
        written.push_back(std::move(w));
    };
    for (size_t i = 0; i < units.size(); ++i) {
        // The tag goes with the next decoding call, so it is set first. Non-empty tags need an
        // entry for each unit.
        dec.SetUnitTag(tags.empty() ? (long long)i : tags[i]);
        Bytes unit = units[i];
        unsigned short w = (unsigned short)width, h = (unsigned short)height;
        const int r = (dec.*member)(COLOR_SPACE_BGR24, unit.data(), (unsigned long)unit.size(), buffer.data(), &w,
                                    &h, flags | DEC_FLAG_TOPDOWN);
        if (r == -1 && failures) ++*failures;
        collect();
    }
    // A flush can return 1 and write nothing, as when a damaged picture is withheld, so only
    // another result ends the loop early; 64 rounds bound it.
    for (int i = 0; i < 64; ++i) {
        unsigned short w = (unsigned short)width, h = (unsigned short)height;
        if (dec.AVC_Flush(COLOR_SPACE_BGR24, buffer.data(), &w, &h, flags | DEC_FLAG_TOPDOWN) != 1) break;
        collect();
    }
    return written;
}

}  // namespace facttest
