#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

struct NamedValue {
    const char *name;
    int value;
};

const NamedValue kFormats[] = {
    {"bgr24", COLOR_SPACE_BGR24},
    {"rgba", COLOR_SPACE_RGBA},
    {"rgb24", COLOR_SPACE_RGB24},
    {"bgra", COLOR_SPACE_BGRA},
};

const NamedValue kLayouts[] = {
    {"bottom-up", 0},
    {"top-down", DEC_FLAG_TOPDOWN},
    {"mirror", DEC_FLAG_MIRROR},
    {"top-down-mirror", DEC_FLAG_TOPDOWN_MIRROR},
};

template <size_t N>
bool LookUp(const NamedValue (&table)[N], const std::string &name, int *value) {
    for (const NamedValue &entry : table) {
        if (name == entry.name) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

bool ParseDimension(const char *text, size_t length, unsigned short *out) {
    if (length == 0 || length > 5) return false;
    long value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    if (value < 1 || value > 65535) return false;
    *out = static_cast<unsigned short>(value);
    return true;
}

bool ParseCount(const std::string &text, long *out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 1) return false;
    *out = value;
    return true;
}

// Splits "--name=value" so both spellings of an option with a value work.
bool TakeValue(int argc, char **argv, int *i, const std::string &inlineValue, bool hasInline,
               std::string *value) {
    if (hasInline) {
        *value = inlineValue;
        return true;
    }
    if (*i + 1 >= argc) return false;
    *value = argv[++*i];
    return true;
}

bool SetOptionValue(const std::string &name, const std::string &value, Options *opts,
                    std::string *error) {
    int found = 0;
    if (name == "--format") {
        if (!LookUp(kFormats, value, &found)) {
            *error = "bad --format '" + value + "' (use bgr24, rgba, rgb24 or bgra)";
            return false;
        }
        opts->colorSpace = static_cast<enum _COLOR_SPACE>(found);
    } else if (name == "--size") {
        if (!ParseSize(value, &opts->width, &opts->height)) {
            *error = "bad --size '" + value + "' (use WxH, each side 1 to 65535)";
            return false;
        }
    } else if (name == "--layout") {
        if (!LookUp(kLayouts, value, &found)) {
            *error = "bad --layout '" + value +
                     "' (use bottom-up, top-down, mirror or top-down-mirror)";
            return false;
        }
        opts->layoutFlags = static_cast<unsigned char>(found);
    } else if (name == "--frames") {
        if (!ParseCount(value, &opts->frames)) {
            *error = "bad --frames '" + value + "' (use a whole number of at least 1)";
            return false;
        }
    } else { // -o
        if (value.empty()) {
            *error = "empty -o (use a folder, or - for standard output)";
            return false;
        }
        opts->output = value;
    }
    return true;
}

bool TakesValue(const std::string &name) {
    return name == "--format" || name == "--size" || name == "--layout" || name == "--frames" ||
           name == "-o" || name == "--output";
}

bool SetSwitch(const std::string &name, Options *opts) {
    if (name == "--fields") opts->fields = true;
    else if (name == "--deinterlace") opts->deinterlace = true;
    else if (name == "--info") opts->info = true;
    else if (name == "--verbose" || name == "-v") opts->verbose = true;
    else return false;
    return true;
}

} // namespace

bool ParseSize(const std::string &text, unsigned short *width, unsigned short *height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    unsigned short w = 0, h = 0;
    if (!ParseDimension(text.c_str(), x, &w) ||
        !ParseDimension(text.c_str() + x + 1, text.size() - x - 1, &h))
        return false;
    *width = w;
    *height = h;
    return true;
}

ParseResult ParseOptions(int argc, char **argv, Options *opts, std::string *error) {
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
            if (!opts->input.empty()) {
                *error = "more than one input file ('" + opts->input + "' and '" + arg + "')";
                return ParseError;
            }
            opts->input = arg;
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") return ParseHelp;
        if (arg == "--version") return ParseVersion;

        std::string name = arg, inlineValue;
        const size_t eq = arg.find('=');
        const bool hasInline = arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (hasInline) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        if (TakesValue(name)) {
            std::string value;
            if (!TakeValue(argc, argv, &i, inlineValue, hasInline, &value)) {
                *error = "option " + name + " needs a value";
                return ParseError;
            }
            if (!SetOptionValue(name == "--output" ? "-o" : name, value, opts, error))
                return ParseError;
            continue;
        }
        if (hasInline || !SetSwitch(name, opts)) {
            *error = "unknown option '" + arg + "' (see --help)";
            return ParseError;
        }
    }
    if (opts->input.empty()) {
        *error = "no input file (see --help)";
        return ParseError;
    }
    return ParseRun;
}

unsigned char DecodeFlags(const Options &opts) {
    unsigned char flags = opts.layoutFlags;
    if (opts.fields) flags |= DEC_FLAG_FIELDS;
    if (opts.deinterlace) flags |= DEC_FLAG_DEINTERLACE;
    return flags;
}

bool RowsBottomUp(unsigned char flags) {
    if (flags & DEC_FLAG_TOPDOWN) return false;
    if (flags & DEC_FLAG_MIRROR) return true;
    return !(flags & DEC_FLAG_TOPDOWN_MIRROR);
}

int BytesPerPixel(enum _COLOR_SPACE colorSpace) {
    return colorSpace == COLOR_SPACE_RGBA || colorSpace == COLOR_SPACE_BGRA ? 4 : 3;
}

const char *UsageText() {
    return "Usage: vantor-decode [options] INPUT\n"
           "\n"
           "Decodes the H.264 video stream of INPUT (.264/.h264, .mp4, .mkv, .mov, .ts, or any\n"
           "container FFmpeg reads) with the vantordec library.\n"
           "\n"
           "Options:\n"
           "  -o DIR              write PNG pictures DIR/frame-000001.png, ... (DIR is made if missing)\n"
           "  -o -                write raw pictures, W x H x bytes-per-pixel each, to standard output\n"
           "                      (without -o the pictures are decoded and counted only)\n"
           "  --format F          bgr24 (default), rgba, rgb24 or bgra\n"
           "  --size WxH          output size (default: the stream's own size)\n"
           "  --layout L          row order: top-down (default), bottom-up, mirror, top-down-mirror\n"
           "  --fields            interleave the upper and lower halves of each picture as two fields\n"
           "  --deinterlace       run the deinterlacing filter (pictures come one behind)\n"
           "  --frames N          stop after N pictures\n"
           "  --info              print the stream's size and codec parameters, decode nothing\n"
           "  --verbose           show FFmpeg's own messages\n"
           "  --help, --version\n"
           "\n"
           "PNG files are always shown upright: a bottom-up picture is written last row first.\n";
}
