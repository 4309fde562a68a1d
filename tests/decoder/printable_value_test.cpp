// Values from the environment printed in refusals: cut short, with nothing
// a terminal would act on.
#include "library/host_choices.h"
#include "library/printable_value.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Goes through a buffer of exactly kPrintableValueSize, so the longest case below also tests that
// size.
std::string Printable(const std::string &value) {
    char out[kPrintableValueSize];
    PrintableValue(value.c_str(), out);
    return out;
}

TEST(PrintableValue, CutShortWithControlCharactersEscaped) {
    const std::string sixtyFour(64, 'a');
    const struct {
        std::string value, printed;
    } cases[] = {
        {"4:fast", "4:fast"},
        {"", ""},
        {sixtyFour, sixtyFour},
        {sixtyFour + "b", sixtyFour + "..."},
        {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"a\nb\rc\td\x7f", "a\\x0Ab\\x0Dc\\x09d\\x7F"},
        {"\x9b" "31m\xc3\xa9", "\\x9B31m\\xC3\\xA9"},
        {"say \"hi\" \\ there", "say \\x22hi\\x22 \\x5C there"},
    };
    for (const auto &c : cases) EXPECT_EQ(Printable(c.value), c.printed) << c.printed;
    EXPECT_EQ(Printable(std::string(64, '\x1b')), [] {
        std::string s;
        for (int i = 0; i < 64; ++i) s += "\\x1B";
        return s;
    }()) << "the longest printed form fits";
}

#ifndef _WIN32
// What ReadHostChoices writes to standard error with the environment given.
std::string RefusalFor(const char *name, const std::string &value) {
    // Flushed before descriptor 2 is redirected, so text already buffered does not land in the
    // capture file.
    std::fflush(stderr);
    const std::string path = testing::TempDir() + "/refusal_" + std::to_string(getpid());
    FILE *capture = std::fopen(path.c_str(), "w+");
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    setenv(name, value.c_str(), 1);
    ReadHostChoices();
    unsetenv(name);
    // Flushed while descriptor 2 still points at the file; after the dup2 below, buffered text
    // would go to the real standard error instead.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text += char(c);
    std::fclose(capture);
    std::remove(path.c_str());
    return text;
}

TEST(PrintableValue, ARefusedEnvironmentValueIsPrintedCutShortAndEscaped) {
    // Each repeat is 7 bytes and prints as 16 characters. If 64 bytes are kept, that is nine
    // repeats and one more escape byte: 9 * 16 + 4 = 148 characters before the dots, which leaves
    // the refusal's own words ample room under 512.
    std::string hostile;
    while (hostile.size() < 100000) hostile += "\x1b[31m\r\n";
    for (const char *name : {"VANTORDEC_THREADS", "VANTORDEC_LOCK_SCOPE"}) {
        const std::string line = RefusalFor(name, hostile);
        SCOPED_TRACE(line);
        EXPECT_LT(line.size(), 512u);
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        EXPECT_EQ(line.find('\r'), std::string::npos);
        // The first newline must also be the last character, so a raw one from the value would
        // fail here.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        EXPECT_NE(line.find("\\x1B[31m\\x0D\\x0A"), std::string::npos);
        EXPECT_NE(line.find("...\""), std::string::npos);
    }
}
#endif

} // namespace
