/*
 * Turns the facts about each written picture into one JSON line and appends it to a destination
 * the whole run shares. OpenPictureInfo sets g_out under g_lock, and WritePictureInfo builds its
 * line in local buffers first, then takes the lock just to write it, so lines from different
 * threads do not mix. With no destination open, writing a line does nothing and succeeds.
 */
#include "picture_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
std::FILE *g_out = nullptr;

const char *TypeName(int type) {
    switch (type) {
    case VANTORDEC_PICTURE_I: return "I";
    case VANTORDEC_PICTURE_P: return "P";
    case VANTORDEC_PICTURE_B: return "B";
    case VANTORDEC_PICTURE_OTHER: return "other";
    default: return "unknown";
    }
}

// A JSON string of text (input names are file names: quotes, backslashes
// and control characters escaped).
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

} // namespace

// FFmpeg's AV_NOPTS_VALUE is INT64_MIN, so a packet without a time gets the tag that
// WritePictureInfo prints as null.
long long TagOfTimestamp(int64_t pts) { return pts == INT64_MIN ? kNoTimestampTag : (long long)pts; }

int OpenPictureInfo(const std::string &path, std::string *error) {
    std::lock_guard<std::mutex> hold(g_lock);
    // A later call keeps the destination already open, whatever its path: opening the file again
    // with "w" would empty it.
    if (g_out) return 0;
    g_out = path == "-" ? stderr : std::fopen(path.c_str(), "w");
    if (!g_out) {
        *error = "cannot write --picture-info " + path + ": " + std::strerror(errno);
        return -1;
    }
    return 0;
}

int WritePictureInfo(const std::string &input, long number, const VANTORDEC_PICTURE_INFO &info,
                     AVRational timeBase, std::string *error) {
    std::string line = "{";
    if (!input.empty()) line += "\"input\":" + JsonString(input) + ",";
    char text[320];
    // Stays an unquoted JSON null without a time stamp or a usable time base. Tag 180000 with time
    // base 1/90000 gives 2.000000.
    char pts[48] = "null";
    if (info.llTag != kNoTimestampTag && timeBase.den > 0)
        std::snprintf(pts, sizeof pts, "%.6f", double(info.llTag) * timeBase.num / timeBase.den);
    std::snprintf(text, sizeof text,
                  "\"number\":%ld,\"pts\":%s,\"type\":\"%s\",\"key\":%s,\"damaged\":%s,\"interlaced\":%s,"
                  "\"width\":%d,\"height\":%d}\n",
                  number, pts, TypeName(info.nPictureType), info.bKeyPicture ? "true" : "false",
                  info.nDamage ? "true" : "false", info.bInterlaced ? "true" : "false", info.nDecodedWidth,
                  info.nDecodedHeight);
    line += text;
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_out) return 0;
    // The flush brings out an error that buffering would otherwise hide until a later line.
    if (std::fwrite(line.data(), 1, line.size(), g_out) != line.size() || std::fflush(g_out) != 0) {
        *error = std::string("cannot write the picture information: ") + std::strerror(errno);
        return -1;
    }
    return 0;
}
