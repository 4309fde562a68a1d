// The environment the library is loaded with: read once at load, values it
// knows applied, values it does not know refused with one line on standard
// error each, the defaults kept. Runs the probe, a program linked with the
// library, under each environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int CountLines(const std::string &text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The probe started with the two variables (null: unset); its stdout and stderr.
struct ProbeRun {
    int status;
    std::string out, err;
};

ProbeRun RunProbe(const char *scope, const char *threads) {
    const std::string dir = testing::TempDir();
    const std::string out = dir + "/probe_out_" + std::to_string(getpid());
    const std::string err = dir + "/probe_err_" + std::to_string(getpid());
    std::string cmd = "env -u VANTORDEC_LOCK_SCOPE -u VANTORDEC_THREADS";
    if (scope) cmd += std::string(" VANTORDEC_LOCK_SCOPE='") + scope + "'";
    if (threads) cmd += std::string(" VANTORDEC_THREADS='") + threads + "'";
    cmd += std::string(" '") + VANTORDEC_CHOICE_PROBE + "' >'" + out + "' 2>'" + err + "'";
    ProbeRun r;
    r.status = std::system(cmd.c_str());
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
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
