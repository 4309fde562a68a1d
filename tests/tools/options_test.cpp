// The command line of vantor-decode, and the flags it gives the library.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Everything one call of ParseOptions leaves behind, so that a test can look at the result, the
// options and the error text together.
struct Parsed {
    ParseResult result;
    Options opts;
    std::string error;
};

Parsed Parse(std::vector<std::string> args) {
    // ParseOptions gets an argv like that of main, with the program's name first. The insertion
    // has to come before the pointers are taken below, since it moves the strings.
    args.insert(args.begin(), "vantor-decode");
    std::vector<char *> argv;
    // The pointers lead into args, which is gone once Parse returns. What the tests read from opts
    // afterwards must therefore be copies, as the strings in inputs are.
    for (std::string &a : args) argv.push_back(a.data());
    Parsed p;
    p.result = ParseOptions(int(argv.size()), argv.data(), &p.opts, &p.error);
    return p;
}

TEST(Options, Defaults) {
    const Parsed p = Parse({"in.264"});
    ASSERT_EQ(p.result, ParseRun);
    EXPECT_EQ(p.opts.inputs, std::vector<std::string>{"in.264"});
    EXPECT_EQ(p.opts.output, "");
    EXPECT_EQ(p.opts.colorSpace, COLOR_SPACE_BGR24);
    // Zero means "not given" for the size, the frame count and the threads. The parser refuses a
    // typed 0 for each of them, so the two cases cannot be confused.
    EXPECT_EQ(p.opts.width, 0);
    EXPECT_EQ(p.opts.height, 0);
    // The default is not an empty flag byte: top-down rows have a bit of their own, while 0 is the
    // bottom-up layout.
    EXPECT_EQ(DecodeFlags(p.opts), DEC_FLAG_TOPDOWN);
    EXPECT_EQ(p.opts.frames, 0);
    EXPECT_FALSE(p.opts.info || p.opts.verbose || p.opts.json);
    EXPECT_EQ(p.opts.threads, 0) << "the library's own thread setting stays";
    EXPECT_EQ(p.opts.lockScope, kLockScopeObject) << "a program owns its objects: each its own lock";
    EXPECT_FALSE(p.opts.lockScopeGiven);
    EXPECT_EQ(p.opts.scaler, kScalerUnchanged) << "the library's own scaler stays";
    EXPECT_FALSE(p.opts.overwrite);
    EXPECT_TRUE(p.opts.warnings.empty());
}

TEST(Options, ThreadsAndLockScope) {
    Parsed p = Parse({"--threads", "4", "in.264"});
    ASSERT_EQ(p.result, ParseRun) << p.error;
    EXPECT_EQ(p.opts.threads, 4);
    EXPECT_EQ(DecoderThreadMode(p.opts), kThreadsFrame) << "frame threads unless slice ones are asked for";
    p = Parse({"--threads=16", "--thread-type=slice", "--lock-scope=object", "in.264"});
    ASSERT_EQ(p.result, ParseRun) << p.error;
    EXPECT_EQ(p.opts.threads, 16);
    EXPECT_EQ(DecoderThreadMode(p.opts), kThreadsSlice);
    EXPECT_EQ(p.opts.lockScope, kLockScopeObject);
    p = Parse({"--lock-scope", "global", "--thread-type", "frame", "in.264"});
    ASSERT_EQ(p.result, ParseRun) << p.error;
    EXPECT_EQ(p.opts.lockScope, kLockScopeGlobal);
    // Records that the option was typed. lockScope alone could not show that for "object", which
    // is also the default.
    EXPECT_TRUE(p.opts.lockScopeGiven);
    EXPECT_EQ(DecoderThreadMode(p.opts), kThreadsFrame);
    // An option without effect is no error: parsing still ends in ParseRun and the remark goes
    // into warnings. The size is asserted first because the next line reads element 0.
    ASSERT_EQ(p.opts.warnings.size(), 1u) << "--thread-type without --threads does nothing";
    EXPECT_NE(p.opts.warnings[0].find("--thread-type does nothing without --threads"), std::string::npos);
}

TEST(Options, ScalerAndOverwrite) {
    const std::pair<const char *, Scaler> scalers[] = {
        {"fast-bilinear", kScalerFastBilinear}, {"bilinear", kScalerBilinear}, {"bicubic", kScalerBicubic}};
    for (const auto &c : scalers) {
        const Parsed p = Parse({"--scaler", c.first, "x"});
        ASSERT_EQ(p.result, ParseRun) << p.error;
        EXPECT_EQ(p.opts.scaler, c.second) << c.first;
    }
    Parsed p = Parse({"--overwrite", "-o", "out", "x"});
    ASSERT_EQ(p.result, ParseRun) << p.error;
    EXPECT_TRUE(p.opts.overwrite);
    EXPECT_TRUE(p.opts.warnings.empty());
    // The same option is silent with -o DIR and gives one warning without it, and in both cases
    // the run goes ahead.
    p = Parse({"--overwrite", "x"});
    ASSERT_EQ(p.result, ParseRun) << p.error;
    ASSERT_EQ(p.opts.warnings.size(), 1u);
    EXPECT_NE(p.opts.warnings[0].find("--overwrite does nothing without -o DIR"), std::string::npos);
}

// Inputs of one name each get a folder of their own, numbered in their order,
// without taking the name of another input.
TEST(Options, InputsOfTheSameNameAreNumbered) {
    // A name that occurs once is kept, and the numbers go around it: in "a/s.ts", "b/s.ts",
    // "s.ts-1" the third input already owns "s.ts-1", so the first two become "s.ts-2" and
    // "s.ts-3". Standard input counts under its name "stdin", and the same path given twice gets
    // two folders.
    const struct {
        std::vector<std::string> inputs, names;
    } cases[] = {
        {{"a/cam1.ts", "b/cam2.ts"}, {"cam1.ts", "cam2.ts"}},
        {{"cam1/stream.ts", "cam2/stream.ts"}, {"stream.ts-1", "stream.ts-2"}},
        {{"x/s.ts", "y.ts", "z/s.ts", "w/s.ts"}, {"s.ts-1", "y.ts", "s.ts-2", "s.ts-3"}},
        {{"a/s.ts", "b/s.ts", "s.ts-1"}, {"s.ts-2", "s.ts-3", "s.ts-1"}},
        {{"same.264", "same.264"}, {"same.264-1", "same.264-2"}},
        {{"-", "d/stdin"}, {"stdin-1", "stdin-2"}},
    };
    for (const auto &c : cases) {
        // The failure message prints the first two inputs, so each case needs at least two.
        EXPECT_EQ(UniqueInputNames(c.inputs), c.names) << c.inputs[0] << " " << c.inputs[1];
        // The parser has to accept the same inputs with a folder as output. The lambda works on a
        // copy of the case's list and lets p be const.
        const Parsed p = [&] {
            std::vector<std::string> args = c.inputs;
            args.insert(args.end(), {"-o", "out"});
            return Parse(args);
        }();
        EXPECT_EQ(p.result, ParseRun) << p.error;
    }
}

TEST(Options, CountsInTheirNumber) {
    // Zero takes the plural, and the "s" goes on the end of the whole phrase, as in "access
    // units".
    EXPECT_EQ(CountOf(0, "picture"), "0 pictures");
    EXPECT_EQ(CountOf(1, "picture"), "1 picture");
    EXPECT_EQ(CountOf(2, "access unit"), "2 access units");
}

// Several inputs, each with its own folder under -o DIR; standard input as "-".
TEST(Options, SeveralInputsAndStandardInput) {
    // Options may stand between inputs, and the inputs keep the order in which they were typed.
    Parsed p = Parse({"a/cam1.mp4", "-o", "out", "b/cam2.mp4", "-"});
    ASSERT_EQ(p.result, ParseRun) << p.error;
    EXPECT_EQ(p.opts.inputs, (std::vector<std::string>{"a/cam1.mp4", "b/cam2.mp4", "-"}));
    EXPECT_EQ(InputName("a/cam1.mp4"), "cam1.mp4");
    EXPECT_EQ(InputName("-"), "stdin");
    // "-" means standard input as an argument and standard output as the value of -o, so both can
    // be used in one command.
    p = Parse({"-", "-o", "-"});
    ASSERT_EQ(p.result, ParseRun) << p.error;
    EXPECT_EQ(p.opts.inputs, std::vector<std::string>{"-"});
    p = Parse({"--info", "--json", "a.264", "b.264"});
    ASSERT_EQ(p.result, ParseRun) << p.error;
    EXPECT_TRUE(p.opts.json);
}

TEST(Options, EveryOptionInBothSpellings) {
    const Parsed a = Parse({"--format", "rgba", "--size", "352x240", "--layout", "mirror", "--fields",
                            "--deinterlace", "--frames", "7", "-o", "-", "--verbose", "in.mp4"});
    // The same settings as above with "=" joining the values, the long --output and the short -v,
    // and the input in front instead of last. Both lines must end in equal options.
    const Parsed b = Parse({"in.mp4", "--format=rgba", "--size=352x240", "--layout=mirror",
                            "--fields", "--deinterlace", "--frames=7", "--output=-", "-v"});
    for (const Parsed *p : {&a, &b}) {
        ASSERT_EQ(p->result, ParseRun) << p->error;
        EXPECT_EQ(p->opts.inputs, std::vector<std::string>{"in.mp4"});
        EXPECT_EQ(p->opts.colorSpace, COLOR_SPACE_RGBA);
        EXPECT_EQ(p->opts.width, 352);
        EXPECT_EQ(p->opts.height, 240);
        EXPECT_EQ(p->opts.frames, 7);
        EXPECT_EQ(p->opts.output, "-");
        EXPECT_TRUE(p->opts.verbose);
        // --layout replaces the default layout: the TOPDOWN bit is gone and MIRROR stands in its
        // place. --fields and --deinterlace add their bits to it.
        EXPECT_EQ(DecodeFlags(p->opts), DEC_FLAG_MIRROR | DEC_FLAG_FIELDS | DEC_FLAG_DEINTERLACE);
    }
}

TEST(Options, FormatsAndLayoutsMapToTheLibrarysValues) {
    const std::pair<const char *, enum _COLOR_SPACE> formats[] = {
        {"bgr24", COLOR_SPACE_BGR24}, {"rgba", COLOR_SPACE_RGBA},
        {"rgb24", COLOR_SPACE_RGB24}, {"bgra", COLOR_SPACE_BGRA}};
    for (const auto &f : formats) {
        const Parsed p = Parse({"--format", f.first, "x"});
        ASSERT_EQ(p.result, ParseRun) << f.first;
        EXPECT_EQ(p.opts.colorSpace, f.second) << f.first;
    }
    // The whole flag byte is compared, so a layout must not leave another bit set. Bottom-up has
    // no bit and is 0.
    const std::pair<const char *, unsigned char> layouts[] = {
        {"bottom-up", 0}, {"top-down", DEC_FLAG_TOPDOWN}, {"mirror", DEC_FLAG_MIRROR},
        {"top-down-mirror", DEC_FLAG_TOPDOWN_MIRROR}};
    for (const auto &l : layouts) {
        const Parsed p = Parse({"--layout", l.first, "x"});
        ASSERT_EQ(p.result, ParseRun) << l.first;
        EXPECT_EQ(DecodeFlags(p.opts), l.second) << l.first;
    }
}

// Help and version need no input, but every option given with them is
// checked first: a typo is not answered with exit code 0.
TEST(Options, HelpAndVersionAfterEveryOptionIsChecked) {
    EXPECT_EQ(Parse({"--help"}).result, ParseHelp);
    EXPECT_EQ(Parse({"--version"}).result, ParseVersion);
    // Help wins over version although it comes second, and an error wins over both, wherever it
    // stands on the line.
    EXPECT_EQ(Parse({"--version", "--help"}).result, ParseHelp);
    EXPECT_EQ(Parse({"--format", "rgba", "--version"}).result, ParseVersion);
    EXPECT_EQ(Parse({"--version", "--bogus"}).result, ParseError);
    EXPECT_EQ(Parse({"-h", "--format", "nonsense"}).result, ParseError);
    EXPECT_EQ(Parse({"--help", "--frames"}).result, ParseError);
}

TEST(Options, InputAfterDoubleDashMayBeginWithDash) {
    // The space stays in the name because it is one argument; the parser must not split it.
    const Parsed p = Parse({"--", "-odd name.264"});
    ASSERT_EQ(p.result, ParseRun);
    EXPECT_EQ(p.opts.inputs, std::vector<std::string>{"-odd name.264"});
}

// The message is a part of the expected error text, often just its beginning, so a case need not
// repeat the full wording.
struct BadCase {
    std::vector<std::string> args;
    const char *message;
};

TEST(Options, BadValuesAreRefusedWithAReason) {
    // Some cases mark fine borders. "--format=" has an empty value and does not take the next
    // argument, while a trailing "--frames" has none at all. "-3" after --frames is read as its
    // value, so the complaint is about the number. 65536 is one more than an unsigned short holds,
    // and the twenty nines overflow 64 bits. --fields takes no value, which makes "--fields=1" an
    // unknown option as a whole.
    const BadCase cases[] = {
        {{"--format", "yuv420p", "x"}, "bad --format 'yuv420p'"},
        {{"--format=", "x"}, "bad --format ''"},
        {{"--size", "704", "x"}, "bad --size '704'"},
        {{"--size", "0x480", "x"}, "bad --size '0x480'"},
        {{"--size", "704x0", "x"}, "bad --size"},
        {{"--size", "65536x480", "x"}, "bad --size"},
        {{"--size", "-704x480", "x"}, "bad --size"},
        {{"--size", "704x480x3", "x"}, "bad --size"},
        {{"--size", "704X480", "x"}, "bad --size"},
        {{"--layout", "upside-down", "x"}, "bad --layout 'upside-down'"},
        {{"--frames", "0", "x"}, "bad --frames '0'"},
        {{"--frames", "-3", "x"}, "bad --frames"},
        {{"--frames", "12abc", "x"}, "bad --frames"},
        {{"--frames", "99999999999999999999", "x"}, "bad --frames"},
        {{"x", "--frames"}, "option --frames needs a value"},
        {{"x", "-o"}, "option -o needs a value"},
        {{"-o", "", "x"}, "empty -o"},
        {{"--colour", "x"}, "unknown option '--colour'"},
        {{"--fields=1", "x"}, "unknown option '--fields=1'"},
        {{}, "no input file"},
        {{"a.264", "b.264", "-o", "-"}, "several inputs cannot share standard output"},
        {{"--info", "x", "-o", "out"}, "--info decodes nothing: -o, --size and --frames do not go with it"},
        {{"--info", "x", "--size", "64x64"}, "--info decodes nothing"},
        {{"--info", "x", "--frames", "3"}, "--info decodes nothing"},
        {{"--scaler", "lanczos", "x"}, "bad --scaler 'lanczos' (use fast-bilinear, bilinear or bicubic)"},
        {{"-", "-"}, "standard input (-) is given more than once"},
        {{"--json", "x"}, "--json goes with --info"},
        {{"--threads", "0", "x"}, "bad --threads '0' (use 1 to 16)"},
        {{"--threads", "17", "x"}, "bad --threads '17'"},
        {{"--thread-type", "auto", "x"}, "bad --thread-type 'auto' (use slice or frame)"},
        {{"--lock-scope", "process", "x"}, "bad --lock-scope 'process' (use global or object)"},
        {{"-o", "a", "x", "--output=b"}, "-o is given twice ('a' and 'b')"},
        {{"-f", "nonesuch", "x"}, "bad -f 'nonesuch'"},
        {{"--stream", "-1", "x"}, "bad --stream '-1'"},
        {{"--stream", "first", "x"}, "bad --stream 'first'"},
    };
    for (const BadCase &c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.result, ParseError) << c.message;
        EXPECT_NE(p.error.find(c.message), std::string::npos) << "got: " << p.error;
        // The error must fit on one line, so the parser may not put a line break into it.
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << "one line: " << p.error;
    }
}

TEST(Options, InputFormatAndStream) {
    Parsed p = Parse({"-f", "hevc", "--stream", "0", "-"});
    ASSERT_EQ(p.result, ParseRun) << p.error;
    EXPECT_EQ(p.opts.inputFormat, "hevc");
    // Stream 0 is a real choice, so "not given" has to be another value: -1, which the parser
    // refuses when it is typed.
    EXPECT_EQ(p.opts.streamIndex, 0);
    p = Parse({"--input-format=mpegts", "--stream=3", "x"});
    ASSERT_EQ(p.result, ParseRun) << p.error;
    EXPECT_EQ(p.opts.inputFormat, "mpegts");
    EXPECT_EQ(p.opts.streamIndex, 3);
    EXPECT_EQ(Parse({"x"}).opts.streamIndex, -1) << "the first decodable video stream";
}

TEST(Options, SizesAtTheEdges) {
    unsigned short w = 0, h = 0;
    // 1 and 65535 are the ends of the accepted range, the upper one being the largest value of an
    // unsigned short.
    EXPECT_TRUE(ParseSize("1x1", &w, &h));
    EXPECT_EQ(w, 1);
    EXPECT_TRUE(ParseSize("65535x2", &w, &h));
    EXPECT_EQ(w, 65535);
    EXPECT_EQ(h, 2);
    EXPECT_FALSE(ParseSize("x", &w, &h));
    EXPECT_FALSE(ParseSize("12x", &w, &h));
    // A leading plus is refused, although the C number functions would accept it. Each side of the
    // "x" has to consist of digits and must not be empty.
    EXPECT_FALSE(ParseSize("+3x4", &w, &h));
}

// The row order a PNG must be flipped for follows the library's precedence of
// the layout bits: TOPDOWN over MIRROR over TOPDOWN_MIRROR.
TEST(Options, RowsBottomUpFollowsTheLayoutPrecedence) {
    // Runs through every value of the flag byte, so each mix of layout bits meets each mix of the
    // others. The counter is an int because an unsigned char would wrap from 255 to 0 and the loop
    // would not end.
    for (int flags = 0; flags < 256; ++flags) {
        bool expected;
        // The order of the tests is the precedence: 0x30 has the first two bits and gives false,
        // 0x28 has the second and third and gives true. With none of the three the rows are
        // bottom-up.
        if (flags & 0x10) expected = false;
        else if (flags & 0x20) expected = true;
        else if (flags & 0x08) expected = false;
        else expected = true;
        EXPECT_EQ(RowsBottomUp(static_cast<unsigned char>(flags)), expected) << flags;
    }
}

} // namespace
