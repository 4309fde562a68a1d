// The environment the library is loaded with: read once at load, values it
// knows applied, values it does not know refused with one line on standard
// error each, the defaults kept. Runs the probe, a program linked with the
// library, under each environment.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

int CountLines(const std::string &text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The probe started with the two variables (null: unset); its stdout and stderr.
using ProbeRun = vtest::ProgramRun;

ProbeRun RunProbe(const char *scope, const char *threads) {
    return vtest::RunWithEnvironment({{"VANTORDEC_LOCK_SCOPE", scope}, {"VANTORDEC_THREADS", threads}},
                                     std::string("'") + VANTORDEC_CHOICE_PROBE + "'");
}

TEST(HostChoices, TheEnvironmentIsReadAtLoadAndUnknownValuesAreRefusedLoudly) {
    const struct {
        const char *scope, *threads;
        const char *printed; // scope threads mode, and the new object's threads
        int messages;
    } cases[] = {
        {nullptr, nullptr, "0 1 0 1\n", 0},
        {"global", "1", "0 1 0 1\n", 0},
        {"object", nullptr, "1 1 0 1\n", 0},
        {"", "", "0 1 0 1\n", 0},
        {"object", "4:frame", "1 4 1 4\n", 0},
        {nullptr, "6", "0 6 0 6\n", 0},
        {"objects", nullptr, "0 1 0 1\n", 1},
        {nullptr, "17", "0 1 0 1\n", 1},
        {nullptr, "4:fast", "0 1 0 1\n", 1},
        {"Global", "0", "0 1 0 1\n", 2},
        {"object", "many", "1 1 0 1\n", 1},
        {"bogus", "3:slice", "0 3 0 3\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.scope ? c.scope : "(unset)") + " / " + (c.threads ? c.threads : "(unset)"));
        const ProbeRun r = RunProbe(c.scope, c.threads);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.printed);
        EXPECT_EQ(CountLines(r.err), c.messages) << r.err;
        if (c.messages > 0) {
            EXPECT_NE(r.err.find("vantordec: "), std::string::npos) << r.err;
        }
    }
}

} // namespace
