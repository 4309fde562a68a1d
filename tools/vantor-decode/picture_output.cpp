/*
 * Writes decoded pictures as numbered PNG files through FFmpeg, or as raw bytes to a stream. For
 * PNG, the folder is checked and prepared first; then OpenPngOutput sets up the encoder and
 * converter, and WritePng converts each picture into one reused frame, sends it and saves whatever
 * the encoder has finished. The encoder may hold pictures back, so FinishPngOutput has to follow
 * the last WritePng, before ClosePngOutput frees everything. PngOutput carries the FFmpeg objects,
 * the geometry and the file count between these calls.
 */
#include "picture_output.h"

#include "ffmpeg_error.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host_console.h"

namespace {

// PNG has no BGR order: the blue-first layouts are swapped on the way in.
AVPixelFormat HostPixelFormat(enum _COLOR_SPACE colorSpace) {
    // Values not listed count as BGR24. BytesOf and PngPixelFormat fall back to three bytes a
    // pixel too, and the three must agree or rows would be read at the wrong stride.
    switch (colorSpace) {
    case COLOR_SPACE_RGBA: return AV_PIX_FMT_RGBA;
    case COLOR_SPACE_RGB24: return AV_PIX_FMT_RGB24;
    case COLOR_SPACE_BGRA: return AV_PIX_FMT_BGRA;
    default: return AV_PIX_FMT_BGR24;
    }
}

// Alpha is kept where the source has a fourth byte, and only the colour order changes.
AVPixelFormat PngPixelFormat(enum _COLOR_SPACE colorSpace) {
    return colorSpace == COLOR_SPACE_RGBA || colorSpace == COLOR_SPACE_BGRA ? AV_PIX_FMT_RGBA
                                                                          : AV_PIX_FMT_RGB24;
}

int BytesOf(enum _COLOR_SPACE colorSpace) {
    return colorSpace == COLOR_SPACE_RGBA || colorSpace == COLOR_SPACE_BGRA ? 4 : 3;
}

// On failure the objects made so far stay in *out; OpenPngOutput releases them through
// ClosePngOutput.
int OpenEncoder(PngOutput *out, int threads, std::string *error) {
    const AVCodec *png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!png) {
        *error = "FFmpeg has no PNG encoder";
        return -1;
    }
    out->encoder = avcodec_alloc_context3(png);
    out->frame = av_frame_alloc();
    out->packet = av_packet_alloc();
    if (!out->encoder || !out->frame || !out->packet) {
        *error = "out of memory";
        return -1;
    }
    const PictureGeometry &g = out->geometry;
    out->encoder->width = g.width;
    out->encoder->height = g.height;
    out->encoder->pix_fmt = PngPixelFormat(g.colorSpace);
    // FFmpeg wants a time base before it opens a video encoder. The frames sent here are given no
    // times.
    out->encoder->time_base = AVRational{1, 25};
    out->encoder->thread_count = threads; // compressing is the slow part: one picture per core
    int ret = avcodec_open2(out->encoder, png, nullptr);
    if (ret < 0) {
        *error = "cannot open the PNG encoder: " + FFmpegErrorText(ret);
        return -1;
    }
    out->frame->width = g.width;
    out->frame->height = g.height;
    out->frame->format = out->encoder->pix_fmt;
    // Uses the width, height and format set just above. Alignment 0 lets FFmpeg choose the row
    // padding, so linesize may be more than the pixels need.
    ret = av_frame_get_buffer(out->frame, 0);
    if (ret < 0) {
        *error = "out of memory for a " + std::to_string(g.width) + "x" + std::to_string(g.height) +
                 " picture";
        return -1;
    }
    return 0;
}

int OpenConverter(PngOutput *out, std::string *error) {
    const PictureGeometry &g = out->geometry;
    // Input and output have the same size, so the cheapest scaler, SWS_POINT, loses nothing: only
    // the pixel layout changes, such as BGR24 to RGB24.
    out->toEncoder = sws_getContext(g.width, g.height, HostPixelFormat(g.colorSpace), g.width,
                                    g.height, PngPixelFormat(g.colorSpace), SWS_POINT, nullptr,
                                    nullptr, nullptr);
    if (!out->toEncoder) {
        *error = "cannot set up the conversion for PNG";
        return -1;
    }
    return 0;
}

const char kPartialSuffix[] = ".part";

int WriteFile(const std::string &name, const uint8_t *data, size_t size, std::string *error) {
    // The data goes to a ".part" file that is renamed once complete, so a run broken off midway
    // leaves no half-written file under the final name. IsFrameFileName knows the suffix, so a
    // later run finds such leftovers.
    const std::string partial = name + kPartialSuffix;
    std::FILE *file = std::fopen(partial.c_str(), "wb");
    if (!file) {
        *error = "cannot write " + name + ": " + std::strerror(errno);
        return -1;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    // Kept now because fclose may change errno.
    const int saved = errno;
    // fclose writes out what is still buffered, so a full disk may show up only here. The rename
    // waits for its result.
    const bool closed = std::fclose(file) == 0;
    const int closeError = errno;
    std::error_code ec;
    if (!written || !closed) {
        std::filesystem::remove(partial, ec);
        *error = "cannot write " + name + ": " + std::strerror(written ? closeError : saved);
        return -1;
    }
    std::filesystem::rename(partial, name, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        *error = "cannot write " + name + ": " + ec.message();
        return -1;
    }
    return 0;
}

// The frame files in a folder, sorted by name.
std::vector<std::filesystem::path> FrameFilesIn(const std::filesystem::path &folder, std::error_code &ec) {
    std::vector<std::filesystem::path> files;
    // The error_code forms report through ec instead of throwing. An error ends the loop with a
    // partial list, so callers check ec before using it.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (IsFrameFileName(it->path().filename().string())) files.push_back(it->path());
    // Six-digit padding makes name order match number order up to frame 999999; the refusal
    // message relies on it to show the first and last file.
    std::sort(files.begin(), files.end());
    return files;
}

// An earlier run's frames: refused, or removed with overwrite.
int ClearEarlierFrames(const std::string &folder, bool overwrite, std::string *error) {
    std::error_code ec;
    const std::vector<std::filesystem::path> old = FrameFilesIn(folder, ec);
    if (ec) {
        *error = "cannot read output folder " + folder + ": " + ec.message();
        return -1;
    }
    // An empty folder, or one holding only files with other names, needs no overwrite permission.
    if (old.empty()) return 0;
    if (!overwrite) {
        *error = "output folder " + folder + " already holds " + std::to_string(old.size()) +
                 " frame file" + (old.size() == 1 ? "" : "s") + " (" + old.front().filename().string() +
                 (old.size() > 1 ? " ... " + old.back().filename().string() : std::string()) +
                 "): use --overwrite to remove them first, or another folder";
        return -1;
    }
    for (const std::filesystem::path &file : old) {
        // remove also returns false, with ec clear, when the file is already gone; that counts as
        // removed.
        if (!std::filesystem::remove(file, ec) && ec) {
            *error = "cannot remove " + file.string() + ": " + ec.message();
            return -1;
        }
    }
    return 0;
}

// Writes a file for every picture the encoder has finished.
int WriteEncodedFiles(PngOutput *out, std::string *error) {
    for (;;) {
        const int ret = avcodec_receive_packet(out->encoder, out->packet);
        // Both are normal ends: EAGAIN means the encoder wants another picture first, EOF that it
        // is drained after FinishPngOutput.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
        if (ret < 0) {
            *error = "cannot encode PNG: " + FFmpegErrorText(ret);
            return -1;
        }
        // Numbers follow the files written, not the pictures sent: with filesWritten at 4 the next
        // file is frame-000005.png, even if the encoder already holds several more pictures.
        const std::string name = PngFileName(out->folder, out->filesWritten + 1);
        const int written = WriteFile(name, out->packet->data, size_t(out->packet->size), error);
        // Released before the result is checked, so a failed write does not keep the packet's
        // data.
        av_packet_unref(out->packet);
        if (written < 0) return -1;
        ++out->filesWritten;
    }
}

} // namespace

std::string PngFileName(const std::string &folder, long index) {
    char name[32];
    // Six digits is the least, not the most: 42 gives frame-000042.png and 1000000 gives
    // frame-1000000.png. The buffer holds even the longest 64-bit number.
    std::snprintf(name, sizeof name, "frame-%06ld.png", index);
    return (std::filesystem::path(folder) / name).string();
}

bool IsFrameFileName(const std::string &name) {
    const std::string prefix = "frame-", png = ".png";
    std::string rest = name;
    // One ".part" ending is taken off first, so frame-000007.png.part is judged as
    // frame-000007.png.
    if (rest.size() > std::strlen(kPartialSuffix) &&
        rest.compare(rest.size() - std::strlen(kPartialSuffix), std::string::npos, kPartialSuffix) == 0)
        rest.resize(rest.size() - std::strlen(kPartialSuffix));
    // The size test asks for at least one character between prefix and ending, so "frame-.png" is
    // refused, and it keeps the compare positions below within the string.
    if (rest.size() <= prefix.size() + png.size() || rest.compare(0, prefix.size(), prefix) != 0 ||
        rest.compare(rest.size() - png.size(), std::string::npos, png) != 0)
        return false;
    // Only digits may stand in between. This matters because matching files are deleted with
    // overwrite: frame-a1.png is left alone.
    for (size_t i = prefix.size(); i < rest.size() - png.size(); ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    return true;
}

int PrepareOutputFolder(const std::string &folder, bool overwrite, std::string *error) {
    std::error_code ec;
    const std::filesystem::path path(folder);
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec)) {
        *error = "output folder " + folder + " is not a folder";
        return -1;
    }
    // Makes missing parents too, and is no error when the folder already exists.
    std::filesystem::create_directories(path, ec);
    if (ec) {
        *error = "cannot make output folder " + folder + ": " + ec.message();
        return -1;
    }
    if (!CanWriteInFolder(folder.c_str())) {
        *error = "cannot write into output folder " + folder + ": " + std::strerror(errno);
        return -1;
    }
    // Comes last, so earlier frames are removed only after the folder has proved writable.
    return ClearEarlierFrames(folder, overwrite, error);
}

// Finds the refusals of PrepareOutputFolder ahead of time, but leaves making the folder and
// removing old frames to it.
int CheckOutputFolder(const std::string &folder, bool overwrite, std::string *error) {
    std::error_code ec;
    std::filesystem::path path(folder);
    if (!std::filesystem::exists(path, ec)) {
        // The nearest part of the path that exists must be a folder to make it in.
        std::filesystem::path parent = std::filesystem::absolute(path, ec);
        while (parent.has_relative_path() && !std::filesystem::exists(parent, ec)) parent = parent.parent_path();
        // With only /data present, /data/run/1 is walked up to /data. If that is a plain file, no
        // folder can be made below it.
        if (std::filesystem::exists(parent, ec) && !std::filesystem::is_directory(parent, ec)) {
            *error = "cannot make output folder " + folder + ": " + parent.string() + " is not a folder";
            return -1;
        }
        return 0;
    }
    if (!std::filesystem::is_directory(path, ec)) {
        *error = "output folder " + folder + " is not a folder";
        return -1;
    }
    if (!CanWriteInFolder(folder.c_str())) {
        *error = "cannot write into output folder " + folder + ": " + std::strerror(errno);
        return -1;
    }
    const std::vector<std::filesystem::path> old = FrameFilesIn(folder, ec);
    if (ec) {
        *error = "cannot read output folder " + folder + ": " + ec.message();
        return -1;
    }
    // Passing false makes the call refuse with its usual message and never reach the removal. With
    // overwrite, old frames are accepted here and stay in place.
    if (!old.empty() && !overwrite) return ClearEarlierFrames(folder, false, error);
    return 0;
}

int OpenPngOutput(PngOutput *out, const std::string &folder, const PictureGeometry &geometry,
                  int encoderThreads, std::string *error) {
    out->folder = folder;
    out->geometry = geometry;
    // The converter is tried only once the encoder is open; either failure frees what both steps
    // made.
    if (OpenEncoder(out, encoderThreads, error) < 0 || OpenConverter(out, error) < 0) {
        ClosePngOutput(out);
        return -1;
    }
    return 0;
}

int WritePng(PngOutput *out, const uint8_t *picture, std::string *error) {
    const PictureGeometry &g = out->geometry;
    // Rows of the picture buffer are packed without padding: 4 pixels of BGR24 take 12 bytes.
    const int rowBytes = g.width * BytesOf(g.colorSpace);
    // A bottom-up buffer is read from its last row up, as a DIB viewer shows it.
    const uint8_t *src[4] = {g.bottomUp ? picture + size_t(g.height - 1) * rowBytes : picture};
    // A negative stride makes the converter step backwards. A bottom-up BGR24 picture 4 wide and 3
    // high starts at byte 24 and moves by -12, which turns it upright.
    const int srcStride[4] = {g.bottomUp ? -rowBytes : rowBytes};

    // The encoder may still hold the last frame's buffer: this gives a new one then.
    int ret = av_frame_make_writable(out->frame);
    if (ret < 0) {
        *error = "out of memory";
        return -1;
    }
    // sws_scale returns the number of rows it produced, so fewer than the full height is a
    // failure.
    if (sws_scale(out->toEncoder, src, srcStride, 0, g.height, out->frame->data,
                  out->frame->linesize) != g.height) {
        *error = "cannot convert a picture for PNG";
        return -1;
    }
    // The encoder may keep a reference to the frame's buffer. WriteEncodedFiles takes out all
    // finished packets after each send, so the encoder has room for the next picture.
    ret = avcodec_send_frame(out->encoder, out->frame);
    if (ret < 0) {
        *error = "cannot encode PNG: " + FFmpegErrorText(ret);
        return -1;
    }
    return WriteEncodedFiles(out, error);
}

int FinishPngOutput(PngOutput *out, std::string *error) {
    // A null frame tells the encoder that no more pictures come, so it gives out those it still
    // holds. AVERROR_EOF means it was told before, which is accepted.
    const int ret = avcodec_send_frame(out->encoder, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) {
        *error = "cannot encode PNG: " + FFmpegErrorText(ret);
        return -1;
    }
    return WriteEncodedFiles(out, error);
}

// Works on a half-opened output and when called twice, since the FFmpeg calls accept null.
// sws_freeContext cannot reset the caller's pointer, so that is done by hand.
void ClosePngOutput(PngOutput *out) {
    sws_freeContext(out->toEncoder);
    out->toEncoder = nullptr;
    avcodec_free_context(&out->encoder);
    av_frame_free(&out->frame);
    av_packet_free(&out->packet);
}

int CheckPictureSize(int width, int height, enum _COLOR_SPACE colorSpace, std::string *error) {
    // Alignment 1 asks for the packed size; FFmpeg answers with a negative error for dimensions it
    // refuses.
    if (av_image_get_buffer_size(HostPixelFormat(colorSpace), width, height, 1) > 0) return 0;
    // Computed as double because an int would overflow: 65535x65535 at 4 bytes a pixel is about
    // 16.0 GiB.
    const double bytes = double(width) * height * BytesOf(colorSpace);
    char text[160];
    std::snprintf(text, sizeof text,
                  "a %dx%d picture (%.1f GiB) is larger than FFmpeg makes pictures: it cannot "
                  "be decoded at that size", width, height, bytes / (1024.0 * 1024 * 1024));
    *error = text;
    return -1;
}

int WriteRawPicture(std::FILE *stream, const uint8_t *picture, size_t bytes, std::string *error) {
    size_t written = 0;
    while (written < bytes) {
        // An item size of 1 makes fwrite's result a byte count, so a retry resumes where the last
        // one stopped: 600 of 1000 bytes written leaves 400 from offset 600.
        written += std::fwrite(picture + written, 1, bytes - written, stream);
        if (written == bytes) break;
        // A stop signal may cut a write to a pipe short: the rest follows.
        if (errno == EINTR) {
            // The stream's error flag stays set after a failed write until it is cleared.
            std::clearerr(stream);
            continue;
        }
        // Returns its own code and leaves *error alone, so the caller can tell a reader that has
        // gone from a failed write. EPIPE is seen only where SIGPIPE does not end the process
        // first.
        if (errno == EPIPE) return kReaderClosedPipe;
        *error = std::string("cannot write to standard output: ") + std::strerror(errno);
        return -1;
    }
    return 0;
}
