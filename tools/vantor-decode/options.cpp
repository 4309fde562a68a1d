/*
 * Turns the command line into an Options record and answers later questions about it: input names,
 * decode flags, row order, bytes per pixel. ParseOptions walks the arguments once. Options with a
 * value go through TakesValue, TakeValue and SetOptionValue, which checks the value against the
 * name tables or number parsers; the rest go to SetSwitch. Rules that involve more than one option
 * wait until the walk has ended, since options may come in any order. Problems come back as one
 * line of text in *error or as entries in warnings; nothing is printed here.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// One spelling of an option's value and the constant it stands for. The value is a plain int so
// that one LookUp serves enums and flag bytes alike; SetOptionValue casts it back to the type of
// the field.
struct NamedValue {
    const char *name;
    int value;
};

// The error texts in SetOptionValue and the usage text list these names by hand, so a new entry in
// this or another table needs both changed too.
const NamedValue kFormats[] = {
    {"bgr24", COLOR_SPACE_BGR24},
    {"rgba", COLOR_SPACE_RGBA},
    {"rgb24", COLOR_SPACE_RGB24},
    {"bgra", COLOR_SPACE_BGRA},
};

// kThreadsDefault has no name here, so a threadType other than that shows that the user gave
// --thread-type; NoteIdleOptions relies on it.
const NamedValue kThreadTypes[] = {
    {"slice", kThreadsSlice},
    {"frame", kThreadsFrame},
};

const NamedValue kLockScopes[] = {
    {"global", kLockScopeGlobal},
    {"object", kLockScopeObject},
};

// kScalerUnchanged has no name here: it is the value for which main leaves the library's scaler as
// it is.
const NamedValue kScalers[] = {
    {"fast-bilinear", kScalerFastBilinear},
    {"bilinear", kScalerBilinear},
    {"bicubic", kScalerBicubic},
};

// Bottom-up is the absence of a layout flag, hence 0; DecodeFlags adds the other flags to
// whichever value is picked.
const NamedValue kLayouts[] = {
    {"bottom-up", 0},
    {"top-down", DEC_FLAG_TOPDOWN},
    {"mirror", DEC_FLAG_MIRROR},
    {"top-down-mirror", DEC_FLAG_TOPDOWN_MIRROR},
};

// Takes the table by reference to an array, so the loop knows its length and no end marker is
// needed. The match is exact, case included: "BGR24" is not found. *value is written only on a
// match.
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

// Reads one side of WxH. It works on a pointer and a length because the width ends at the 'x', not
// at a terminating zero. *out is written only on success.
bool ParseDimension(const char *text, size_t length, unsigned short *out) {
    // Five digits are enough for 65535 and keep the sum at 99999 or below, so it cannot overflow a
    // long before the range test: "70000" gets past this line and is refused there, "100000" is
    // refused here.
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

// Whole decimal numbers from 1 up. *out keeps its old value when the text is refused.
bool ParseCount(const std::string &text, long *out) {
    // strtol would skip leading blanks and take a sign, so the first character has to be a digit:
    // " 5" and "+5" are refused.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number look bad.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // A number with something after it, such as "12x", leaves end on the 'x' and is refused rather
    // than cut to 12.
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
    // The next argument is taken whatever it looks like, which is what lets "-o -" work; it also
    // means that "--format --json" takes "--json" as the format. Moving *i on keeps the caller's
    // loop from reading the value again as an argument.
    if (*i + 1 >= argc) return false;
    *value = argv[++*i];
    return true;
}

// Expects the names that ParseOptions has made canonical: "-o" and "-f", not their long forms.
// Each branch refuses an empty value, which "--size=" can deliver. A repeated option overwrites
// the earlier value, except -o.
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
    } else if (name == "--threads") {
        long threads = 0;
        // The upper limit is tested while the number is still a long, so the narrowing to int
        // below cannot change it.
        if (!ParseCount(value, &threads) || threads > kMaxDecoderThreads) {
            *error = "bad --threads '" + value + "' (use 1 to " + std::to_string(kMaxDecoderThreads) + ")";
            return false;
        }
        opts->threads = int(threads);
    } else if (name == "--thread-type") {
        if (!LookUp(kThreadTypes, value, &found)) {
            *error = "bad --thread-type '" + value + "' (use slice or frame)";
            return false;
        }
        opts->threadType = static_cast<ThreadType>(found);
    } else if (name == "--lock-scope") {
        if (!LookUp(kLockScopes, value, &found)) {
            *error = "bad --lock-scope '" + value + "' (use global or object)";
            return false;
        }
        opts->lockScope = static_cast<LockScope>(found);
        // Tells a --lock-scope typed by the user from the program's default, even where the two
        // are equal: without it, main lets a VANTORDEC_LOCK_SCOPE from the environment win.
        opts->lockScopeGiven = true;
    } else if (name == "--scaler") {
        if (!LookUp(kScalers, value, &found)) {
            *error = "bad --scaler '" + value + "' (use fast-bilinear, bilinear or bicubic)";
            return false;
        }
        opts->scaler = static_cast<Scaler>(found);
    } else if (name == "-f") {
        // Looking the name up now makes a misspelt format an option error, reported before any
        // input is opened.
        if (value.empty() || !av_find_input_format(value.c_str())) {
            *error = "bad -f '" + value + "' (not an input format FFmpeg reads: ffmpeg -demuxers lists them)";
            return false;
        }
        opts->inputFormat = value;
    } else if (name == "--stream") {
        long index = 0;
        // 0 is a stream index too: ParseCount takes counts from 1.
        if (value == "0") opts->streamIndex = 0;
        else if (ParseCount(value, &index) && index < 65536) opts->streamIndex = int(index);
        else {
            *error = "bad --stream '" + value + "' (use the stream's number in its file, 0 for the first)";
            return false;
        }
    } else if (name == "--skip") {
        if (value != "nonref") {
            *error = "bad --skip '" + value + "' (use nonref; --keyframes for key pictures only)";
            return false;
        }
        // Shares skipMode with --keyframes, which sets 2, so the later of the two on the command
        // line holds.
        opts->skipMode = 1;
    } else if (name == "--picture-info") {
        if (value.empty()) {
            *error = "empty --picture-info (use a file, or - for standard error)";
            return false;
        }
        opts->pictureInfo = value;
    } else { // -o
        if (value.empty()) {
            *error = "empty -o (use a folder, or - for standard output)";
            return false;
        }
        // One run has one output: a second -o is a slip, not a choice to follow silently.
        if (!opts->output.empty()) {
            *error = "-o is given twice ('" + opts->output + "' and '" + value + "'): give one output";
            return false;
        }
        opts->output = value;
    }
    return true;
}

// A name listed here needs its own branch in SetOptionValue, because the last branch there takes
// whatever is left as the output. Long aliases are listed as well, since this test runs before
// they are made canonical.
bool TakesValue(const std::string &name) {
    return name == "--format" || name == "--size" || name == "--layout" || name == "--frames" ||
           name == "-o" || name == "--output" || name == "--threads" || name == "--thread-type" ||
           name == "--lock-scope" || name == "--scaler" || name == "--picture-info" || name == "-f" ||
           name == "--input-format" || name == "--stream" || name == "--skip";
}

// Options without a value. False means that the name is unknown, and ParseOptions turns that into
// the error.
bool SetSwitch(const std::string &name, Options *opts) {
    if (name == "--fields") opts->fields = true;
    else if (name == "--deinterlace") opts->deinterlace = true;
    else if (name == "--reduced-decoding") opts->reducedDecoding = true;
    else if (name == "--info") opts->info = true;
    else if (name == "--json") opts->json = true;
    else if (name == "--verbose" || name == "-v") opts->verbose = true;
    else if (name == "--overwrite") opts->overwrite = true;
    else if (name == "--drop-damaged") opts->dropDamaged = true;
    else if (name == "--keyframes") opts->skipMode = 2;
    else if (name == "--low-delay") opts->lowDelay = true;
    else return false;
    return true;
}

// What no single option can tell: how the inputs and the output go together.
bool CheckInputs(const Options &opts, std::string *error) {
    if (opts.inputs.empty()) {
        *error = "no input file (see --help)";
        return false;
    }
    if (opts.json && !opts.info) {
        *error = "--json goes with --info";
        return false;
    }
    if (std::count(opts.inputs.begin(), opts.inputs.end(), "-") > 1) {
        *error = "standard input (-) is given more than once";
        return false;
    }
    // ParseSize and ParseCount accept nothing below 1, so a given --size or --frames shows as a
    // field above 0. The width alone is enough, as ParseSize sets both sides or neither.
    if (opts.info && (!opts.output.empty() || opts.width > 0 || opts.frames > 0)) {
        *error = "--info decodes nothing: -o, --size and --frames do not go with it";
        return false;
    }
    // Raw pictures carry nothing that tells one input's from another's, and the inputs are decoded
    // at the same time, so their pictures would mix in one stream.
    if (opts.inputs.size() > 1 && !opts.info && opts.output == "-") {
        *error = "several inputs cannot share standard output (use -o DIR: a folder for each input)";
        return false;
    }
    return true;
}

// Options that are valid but have no effect in this combination. They become warnings, which main
// reports before going on with the run.
void NoteIdleOptions(Options *opts) {
    if (opts->threadType != kThreadsDefault && opts->threads == 0)
        opts->warnings.push_back("--thread-type does nothing without --threads N");
    if (opts->overwrite && (opts->output.empty() || opts->output == "-"))
        opts->warnings.push_back("--overwrite does nothing without -o DIR");
}

} // namespace

// The last component of the path: "a/b.ts" gives "b.ts". Where there is none to use, as in "a/b/",
// the argument itself is returned.
std::string InputName(const std::string &input) {
    if (input == "-") return "stdin";
    const std::string name = std::filesystem::path(input).filename().string();
    return name.empty() || name == "." || name == ".." ? input : name;
}

// One name per input, in the same order, used by main as label and as folder under the output. A
// name that occurs once stays as it is; inputs that share one are all numbered, the first
// included: a/x.ts and b/x.ts become x.ts-1 and x.ts-2.
std::vector<std::string> UniqueInputNames(const std::vector<std::string> &inputs) {
    std::vector<std::string> names;
    for (const std::string &input : inputs) names.push_back(InputName(input));
    // Counting needs the names as they were. In the list being changed, the first x.ts would
    // already be x.ts-1 when the second is looked at, which would then seem to be the only one.
    const std::vector<std::string> plain = names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (std::count(plain.begin(), plain.end(), plain[i]) < 2) continue;
        // The number of this input among those of its name, or past it where
        // that would give another input's name.
        long n = std::count(plain.begin(), plain.begin() + long(i), plain[i]) + 1;
        std::string name;
        // A candidate must differ from every original name and from the names already settled
        // before this input. With a/x.ts, b/x.ts and x.ts-1, the first tries x.ts-1, finds it
        // among the originals and gets x.ts-2; the second starts at x.ts-2, finds it used and gets
        // x.ts-3.
        do {
            name = plain[i] + "-" + std::to_string(n++);
        } while (std::find(plain.begin(), plain.end(), name) != plain.end() ||
                 std::find(names.begin(), names.begin() + long(i), name) != names.begin() + long(i));
        names[i] = name;
    }
    return names;
}

// Adds a plain "s" for every count but 1, so 0 gives "0 pictures"; it fits only nouns with a
// regular plural.
std::string CountOf(long count, const std::string &noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Settles kThreadsDefault as frame threads, so the library is given a definite mode and the
// summary in main names the same one.
int DecoderThreadMode(const Options &opts) {
    return opts.threadType == kThreadsSlice ? kThreadsSlice : kThreadsFrame;
}

// Splits at the first 'x': in "1920x1080" it is at 4, so the height starts at 5 and is 9 - 4 - 1 =
// 4 characters long. "640x" fails on an empty height, "1x2x3" on the 'x' inside "2x3". Both
// results are written together, or neither.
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

// Stops at the first bad option with ParseError and the reason in *error; *opts then holds
// whatever was read before it, so it is of use only after ParseRun.
ParseResult ParseOptions(int argc, char **argv, Options *opts, std::string *error) {
    bool onlyFiles = false;
    ParseResult asked = ParseRun; // --help or --version, answered once every option is known good
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is standard input, not an option. After "--" each argument is an input, which
        // is how a file whose name starts with a dash can be given.
        if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
            opts->inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            asked = ParseHelp;
            continue;
        }
        if (arg == "--version") {
            // --help wins over --version in either order: it sets its answer unconditionally,
            // while this one gives way.
            if (asked == ParseRun) asked = ParseVersion;
            continue;
        }

        std::string name = arg, inlineValue;
        const size_t eq = arg.find('=');
        // Only long options take "=value": "-o=x" is looked up whole and ends as an unknown
        // option. The split is at the first '=', so a value may contain further ones.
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
            const std::string canonical = name == "--output" ? "-o" : name == "--input-format" ? "-f" : name;
            if (!SetOptionValue(canonical, value, opts, error))
                return ParseError;
            continue;
        }
        // A switch with a value attached, such as "--json=1", is refused instead of having the
        // value dropped.
        if (hasInline || !SetSwitch(name, opts)) {
            *error = "unknown option '" + arg + "' (see --help)";
            return ParseError;
        }
    }
    // Comes before the input checks, so that --help on its own is not answered with a missing
    // input file.
    if (asked != ParseRun) return asked;
    if (!CheckInputs(*opts, error)) return ParseError;
    NoteIdleOptions(opts);
    return ParseRun;
}

// The fields and deinterlace bits are added here and not while parsing, because --layout replaces
// layoutFlags as a whole and would wipe them if it came later on the command line.
unsigned char DecodeFlags(const Options &opts) {
    unsigned char flags = opts.layoutFlags;
    if (opts.fields) flags |= DEC_FLAG_FIELDS;
    if (opts.deinterlace) flags |= DEC_FLAG_DEINTERLACE;
    return flags;
}

// Whether the first row in memory is the bottom one of the picture. The first match decides:
// top-down wins over mirror, mirror alone keeps the bottom-up order, and so do flags with no
// layout bit at all.
bool RowsBottomUp(unsigned char flags) {
    if (flags & DEC_FLAG_TOPDOWN) return false;
    if (flags & DEC_FLAG_MIRROR) return true;
    return !(flags & DEC_FLAG_TOPDOWN_MIRROR);
}

// Any format not named here counts as three bytes, so a new four-byte one has to be added. A raw
// 1920x1080 picture takes 1920 x 1080 x 3 = 6220800 bytes in bgr24 and 8294400 in rgba.
int BytesPerPixel(enum _COLOR_SPACE colorSpace) {
    return colorSpace == COLOR_SPACE_RGBA || colorSpace == COLOR_SPACE_BGRA ? 4 : 3;
}

// One string literal, so the caller has nothing to free. The limits and defaults in it are typed
// out, not taken from the constants: a changed kMaxDecoderThreads, for one, has to be changed here
// by hand.
const char *UsageText() {
    return "Usage: vantor-decode [options] INPUT...\n"
           "\n"
           "Decodes the H.264, H.265, Motion JPEG or MPEG-4 Part 2 video stream of INPUT\n"
           "(.264/.h264, .265/.hevc, .mjpeg/.mjpg, .m4v, .mp4, .mkv, .mov, .avi, .ts, or any\n"
           "container FFmpeg reads; - is standard input) with the vantordec library. Several\n"
           "inputs are decoded at once, each on its own thread with its own decoder object.\n"
           "\n"
           "Options:\n"
           "  -o DIR              write PNG pictures DIR/frame-000001.png, ... (DIR is made once there\n"
           "                      are pictures);\n"
           "                      with several inputs DIR/<input name>/frame-000001.png, ... (inputs\n"
           "                      of the same name are numbered: stream.ts-1, stream.ts-2)\n"
           "  -o -                write raw pictures, W x H x bytes-per-pixel each, to standard output\n"
           "                      (one input only; without -o the pictures are decoded and counted only;\n"
           "                      a reader that closes the pipe ends the run, with exit code 0)\n"
           "  -f FORMAT           read every input as this container format (FFmpeg's demuxer name:\n"
           "                      h264, hevc, mjpeg, m4v, mpegts, ...) instead of probing it; an\n"
           "                      H.265 stream on standard input needs -f hevc\n"
           "  --stream N          decode stream #N of each input (as --info numbers them); default: the\n"
           "                      first video stream of a codec the library decodes\n"
           "  --overwrite         remove the frame files an earlier run left in DIR first (without it a\n"
           "                      folder that holds frame files is refused)\n"
           "  --format F          bgr24 (default), rgba, rgb24 or bgra\n"
           "  --size WxH          output size (default: the stream's own size)\n"
           "  --scaler S          how --size scales: fast-bilinear (the library's default), bilinear\n"
           "                      or bicubic (as FFmpeg's command line tools scale)\n"
           "  --layout L          row order: top-down (default), bottom-up, mirror, top-down-mirror\n"
           "  --fields            interleave the upper and lower halves of each picture as two fields\n"
           "                      (pictures coded interlaced keep their woven rows: says so)\n"
           "  --deinterlace       run the deinterlacing filter: each coded picture is written once,\n"
           "                      filtered (the library's unfiltered copy of the first is left out);\n"
           "                      field-stacked pictures and pictures coded interlaced alike; says so\n"
           "                      on a stream the filter cannot take (other than 8-bit 4:2:0)\n"
           "  --reduced-decoding  with --size at most half the stream's: decode Motion JPEG and MPEG-4\n"
           "                      Part 2 at 1/2, 1/4 or 1/8 of their size, then scale (faster, slightly\n"
           "                      different pictures)\n"
           "  --frames N          stop after N pictures (of each input)\n"
           "  --keyframes         decode key pictures only (IDR and recovery points, H.265 intra\n"
           "                      pictures, MPEG-4 I-VOPs; every JPEG picture)\n"
           "  --skip nonref       decode reference pictures only (no picture is predicted from those\n"
           "                      left out)\n"
           "  --low-delay         write each picture as early as the stream allows, dropping those\n"
           "                      that come too late after it has shown reordering\n"
           "  --threads N         decoder threads for each stream, 1 to 16 (default: one, or what\n"
           "                      VANTORDEC_THREADS says)\n"
           "  --thread-type T     with --threads: frame (default) or slice: frame threads decode\n"
           "                      several pictures at once and hand each out N-1 calls later; slice\n"
           "                      threads split one picture and need a stream coded with several slices\n"
           "  --lock-scope S      object (this program's default, unless VANTORDEC_LOCK_SCOPE is set):\n"
           "                      only calls on the same decoder exclude each other, so inputs and\n"
           "                      separate runs decode in parallel; global (the library's default):\n"
           "                      one call of one decoder at a time in every process of the user\n"
           "  --picture-info FILE one JSON line per written picture into FILE (- for standard error):\n"
           "                      number, pts in seconds (null where the container gives none), type,\n"
           "                      key, damaged, interlaced, width, height\n"
           "  --drop-damaged      write no damaged picture, nor one decoded from a damaged picture\n"
           "                      before the next key picture\n"
           "  --info              print the stream's size and codec parameters, decode nothing\n"
           "  --json              with --info: print them as JSON\n"
           "  --verbose           show FFmpeg's own messages\n"
           "  --help, --version\n"
           "\n"
           "PNG files are always shown upright: a bottom-up picture is written last row first.\n"
           "Each is written under a temporary name and renamed when complete.\n"
           "Pictures before the start of an MP4/MOV edit list are left out, as FFmpeg does, unless that\n"
           "would leave a gap in the display order (an MP4 without composition times; the run says so).\n"
           "Exit codes: 0 done, 1 input or output failed, 2 bad option, 128+N stopped by signal N\n"
           "(Ctrl-C, SIGTERM, SIGHUP end the run as it ends: whole files only, with its summary).\n";
}
