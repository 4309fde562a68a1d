// Many streams at once with the object lock scope: objects on different
// threads decode in parallel and every picture is the one a lone run gives;
// calls on one decoder state still exclude each other, with the same bounded
// wait.
#include "library/lock_scope.h"
#include "vantordec.h"
#include "pipeline/decode_context.h"
#include "tests/decoder_fields.h"
#include "tests/scale/stream_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using scaletest::CallRecord;
using scaletest::Stream;

// Eight different streams: sizes from 150x100 to 1920x1080, B-frames, a size
// change, 4:2:2, several slices per picture.
const char *const kFixtures[] = {
    "progressive_352x288_bframes.264", "baseline_320x240.264",
    "fieldstacked_704x480.264",        "fieldstacked_1920x1080.264",
    "reschange_352x288_176x144.264",   "yuv422_176x144.264",
    "odd_150x100.264",                 "slices4_352x288.264",
};
constexpr int kStreams = int(sizeof kFixtures / sizeof kFixtures[0]);

// Puts the object scope in place for one test and the default back after it.
class ObjectScope : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CVantorDec::SetLockScope(LockScopeObject), 1); }
    void TearDown() override { EXPECT_EQ(CVantorDec::SetLockScope(LockScopeGlobal), 1); }
};

class ObjectScopeStreams : public ObjectScope, public testing::WithParamInterface<unsigned char> {};

TEST_P(ObjectScopeStreams, EightObjectsOnEightThreadsGiveTheLoneRunsPictures) {
    const unsigned char flags = GetParam();
    std::vector<Stream> streams;
    std::vector<std::vector<CallRecord>> alone;
    for (const char *name : kFixtures) {
        streams.push_back(scaletest::LoadStream(name));
        ASSERT_FALSE(streams.back().units.empty()) << name;
        alone.push_back(scaletest::DecodeStreamOnNewObject(streams.back(), flags));
        ASSERT_FALSE(scaletest::Pictures(alone.back()).empty()) << name << " gave no picture";
    }

    std::vector<std::vector<CallRecord>> together(kStreams);
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < kStreams; ++i)
        threads.emplace_back([&, i] {
            started.wait();
            together[i] = scaletest::DecodeStreamOnNewObject(streams[i], flags);
        });
    go.set_value();
    for (std::thread &t : threads) t.join();

    for (int i = 0; i < kStreams; ++i) {
        SCOPED_TRACE(kFixtures[i]);
        ASSERT_EQ(together[i].size(), alone[i].size());
        for (size_t c = 0; c < alone[i].size(); ++c)
            EXPECT_TRUE(together[i][c] == alone[i][c]) << "call " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, ObjectScopeStreams,
                         testing::Values(DEC_FLAG_TOPDOWN,
                                         DEC_FLAG_DEINTERLACE | DEC_FLAG_FIELDS),
                         [](const testing::TestParamInfo<unsigned char> &info) {
                             return (info.param & DEC_FLAG_DEINTERLACE) ? std::string("Filtered")
                                                                        : std::string("Plain");
                         });

// A call on the state's own lock, made on another thread; reports when it
// returned and what.
struct PendingCall {
    std::atomic<bool> returned{false};
    int result = -2;
    std::thread thread;
};

void StartGetInfo(PendingCall &call, CVantorDec *d, const vtest::Bytes &unit) {
    call.thread = std::thread([&call, d, unit] {
        vtest::Bytes data = unit;
        unsigned short w = 0, h = 0;
        call.result = d->GetInfo(data.data(), data.size(), &w, &h, nullptr);
        call.returned = true;
    });
}

bool ReturnsWithin(const PendingCall &call, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!call.returned && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return call.returned;
}

TEST_F(ObjectScope, OnlyCallsOnTheSameStateWaitForEachOther) {
    const Stream s = scaletest::LoadStream("baseline_320x240.264");
    ASSERT_FALSE(s.units.empty());
    CVantorDec *a = scaletest::NewDecoder();
    CVantorDec *b = scaletest::NewDecoder();
    CVantorDec *sharing = scaletest::NewDecoder();
    ASSERT_TRUE(a && b && sharing);
    *sharing = *a; // now on a's decoder state

    PendingCall other, same;
    {
        // The test stands in for a long call on a.
        DecodeContext *state = FieldsOf(*a).m_pContext;
        const CallLockScope held(a, &state);
        ASSERT_TRUE(held.Held());
        StartGetInfo(other, b, s.units[0]);
        StartGetInfo(same, sharing, s.units[0]);
        EXPECT_TRUE(ReturnsWithin(other, std::chrono::milliseconds(10000)))
            << "a call on another object waited for a's state";
        EXPECT_EQ(other.result, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(same.returned) << "a call on a's shared state ran while a's state was held";
    }
    EXPECT_TRUE(ReturnsWithin(same, std::chrono::milliseconds(10000)));
    EXPECT_EQ(same.result, 1);
    other.thread.join();
    same.thread.join();

    for (CVantorDec *d : {a, b, sharing}) scaletest::DeleteDecoder(d);
}

TEST_F(ObjectScope, ACallHeldPastTheWaitMakesTheObjectsCallsReturnTheirTimeoutResult) {
    const Stream s = scaletest::LoadStream("baseline_320x240.264");
    ASSERT_FALSE(s.units.empty());
    CVantorDec *a = scaletest::NewDecoder();
    ASSERT_NE(a, nullptr);
    PendingCall call;
    const auto began = std::chrono::steady_clock::now();
    {
        DecodeContext *state = FieldsOf(*a).m_pContext;
        const CallLockScope held(a, &state);
        ASSERT_TRUE(held.Held());
        StartGetInfo(call, a, s.units[0]);
        EXPECT_TRUE(ReturnsWithin(call, std::chrono::milliseconds(kCallLockTimeoutMs + 10000)));
    }
    const auto waited = std::chrono::steady_clock::now() - began;
    call.thread.join();
    EXPECT_EQ(call.result, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(kCallLockTimeoutMs));
    // The holder gave its lock back normally: the state is free again.
    vtest::Bytes data = s.units[0];
    unsigned short w = 0, h = 0;
    EXPECT_EQ(a->GetInfo(data.data(), data.size(), &w, &h, nullptr), 1);
    EXPECT_EQ(w, s.width);
    scaletest::DeleteDecoder(a);
}

} // namespace
