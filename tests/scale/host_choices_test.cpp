// The host's two choices: what the environment and the static members
// accept, what they refuse (loudly, keeping the default), and when.
#include "library/lock_scope.h"
#include "vantordec.h"
#include "pipeline/decoder_threads.h"
#include "tests/scale/stream_runs.h"

#include <gtest/gtest.h>


namespace {

TEST(HostChoices, LockScopeNames) {
    const struct {
        const char *text;
        bool accepted;
        int scope;
    } cases[] = {
        {"global", true, LockScopeGlobal}, {"object", true, LockScopeObject},
        {"Object", false, 0},              {"object ", false, 0},
        {"", false, 0},                    {"1", false, 0},
        {"process", false, 0},
    };
    for (const auto &c : cases) {
        // No row stores -7, so it marks an untouched output. "Object" has to return false and
        // leave -7 in place, while "object" has to return true and overwrite it.
        int scope = -7;
        EXPECT_EQ(ParseLockScope(c.text, &scope), c.accepted) << '"' << c.text << '"';
        EXPECT_EQ(scope, c.accepted ? c.scope : -7) << '"' << c.text << '"';
    }
    int scope = -7;
    EXPECT_FALSE(ParseLockScope(nullptr, &scope));
}

// The rows fix the syntax: a count from 1 to 16 without blanks or a leading zero, then optionally
// ":slice" or ":frame" in lower case, with slice as the mode when there is no suffix. "016" is
// refused although 16 is in range, and 99999999999 does not fit a 32-bit int.
TEST(HostChoices, DecoderThreadSyntax) {
    const struct {
        const char *text;
        bool accepted;
        int threads, mode;
    } cases[] = {
        {"1", true, 1, DecoderThreadsSlice},        {"4", true, 4, DecoderThreadsSlice},
        {"16", true, 16, DecoderThreadsSlice},      {"8:slice", true, 8, DecoderThreadsSlice},
        {"4:frame", true, 4, DecoderThreadsFrame},  {"16:frame", true, 16, DecoderThreadsFrame},
        {"0", false, 0, 0},    {"17", false, 0, 0},       {"016", false, 0, 0},
        {"100", false, 0, 0},  {"-2", false, 0, 0},       {" 4", false, 0, 0},
        {"4 ", false, 0, 0},   {"4:", false, 0, 0},       {"4:fram", false, 0, 0},
        {"4:FRAME", false, 0, 0}, {"4:frame:2", false, 0, 0}, {"frame", false, 0, 0},
        {"", false, 0, 0},     {"99999999999", false, 0, 0},
    };
    for (const auto &c : cases) {
        // Both fields start at -7 so that a partial write shows: "4:fram" begins with a valid
        // count, yet threads must still be -7 afterwards.
        DecoderThreadChoice choice{-7, -7};
        EXPECT_EQ(ParseDecoderThreads(c.text, &choice), c.accepted) << '"' << c.text << '"';
        EXPECT_EQ(choice.threads, c.accepted ? c.threads : -7) << '"' << c.text << '"';
        EXPECT_EQ(choice.mode, c.accepted ? c.mode : -7) << '"' << c.text << '"';
    }
}

// The scope is shared by the whole process, so the test first asserts the default and ends by
// restoring it for the tests that run after it.
TEST(HostChoices, LockScopeChangesOnlyWhileNoObjectLives) {
    ASSERT_EQ(CurrentLockScope(), LockScopeGlobal);
    EXPECT_EQ(CVantorDec::SetLockScope(2), 0);
    EXPECT_EQ(CVantorDec::SetLockScope(-1), 0);
    EXPECT_EQ(CurrentLockScope(), LockScopeGlobal);

    CVantorDec *d = scaletest::NewDecoder();
    ASSERT_NE(d, nullptr);
    // The same call succeeds below once d is deleted, so the live object is what makes it fail
    // here.
    EXPECT_EQ(CVantorDec::SetLockScope(LockScopeObject), 0);
    EXPECT_EQ(CurrentLockScope(), LockScopeGlobal);
    scaletest::DeleteDecoder(d);

    EXPECT_EQ(CVantorDec::SetLockScope(LockScopeObject), 1);
    EXPECT_EQ(CurrentLockScope(), LockScopeObject);
    d = scaletest::NewDecoder();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(CVantorDec::SetLockScope(LockScopeGlobal), 0);
    EXPECT_EQ(CurrentLockScope(), LockScopeObject);
    scaletest::DeleteDecoder(d);
    EXPECT_EQ(CVantorDec::SetLockScope(LockScopeGlobal), 1);
    EXPECT_EQ(CurrentLockScope(), LockScopeGlobal);
}

TEST(HostChoices, DecoderThreadsAreBounded) {
    const struct {
        int threads, mode;
    } refused[] = {{0, 0}, {17, 0}, {-1, 1}, {4, 2}, {4, -1}};
    // Starting from a pair that is not the default exposes both a reset and a half-stored choice:
    // {4, 2} has a valid count but must not replace the 2.
    ASSERT_EQ(CVantorDec::SetDecoderThreads(2, DecoderThreadsFrame), 1);
    for (const auto &r : refused) {
        EXPECT_EQ(CVantorDec::SetDecoderThreads(r.threads, r.mode), 0) << r.threads << "/" << r.mode;
        EXPECT_EQ(CurrentDecoderThreads().threads, 2);
        EXPECT_EQ(CurrentDecoderThreads().mode, DecoderThreadsFrame);
    }
    EXPECT_EQ(CVantorDec::SetDecoderThreads(16, DecoderThreadsSlice), 1);
    EXPECT_EQ(CurrentDecoderThreads().threads, 16);
    EXPECT_EQ(CVantorDec::SetDecoderThreads(1, DecoderThreadsSlice), 1);
}

} // namespace
