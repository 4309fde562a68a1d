// Threads inside one decoder: slice threads give every picture on the call
// that gives it with one thread; frame threads give the same pictures
// threads - 1 calls later.
#include "vantordec.h"
#include "pipeline/decode_context.h"
#include "pipeline/decoder_threads.h"
#include "tests/decoder_fields.h"
#include "tests/scale/stream_runs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using scaletest::CallRecord;
using scaletest::Stream;

// Most tests here take a run with one slice thread as the reference and hold runs with more
// threads against it. The thread setting is a static one that objects take up when they are made,
// so each run sets it first and then makes a fresh decoder.
class DecoderThreads : public testing::Test {
protected:
    // The setting outlives the objects a test made, so it goes back to one slice thread here;
    // otherwise a test ending with three frame threads would pass them on to the next one.
    void TearDown() override { EXPECT_EQ(CVantorDec::SetDecoderThreads(1, DecoderThreadsSlice), 1); }

    // The stream decoded on a fresh object made with the given threads; the
    // object's decoder must really run them as asked. With tail, the pictures
    // AVC_Flush takes out at the end go there.
    std::vector<CallRecord> DecodeWith(int threads, int mode, const Stream &s, unsigned char flags,
                                       std::vector<CallRecord> *tail = nullptr) {
        // Has to come before NewDecoder: an object keeps the threads it was made with, so setting
        // them later would leave this run on the old ones.
        EXPECT_EQ(CVantorDec::SetDecoderThreads(threads, mode), 1);
        CVantorDec *d = scaletest::NewDecoder();
        // Without an object the list is empty and tail stays as it was; the callers' checks on
        // sizes and emptiness then end the test.
        if (!d) return {};
        std::vector<CallRecord> calls = scaletest::DecodeStream(d, s, flags);
        // The flush comes after the last unit and before the object goes. A caller that passes no
        // tail does not see the pictures still held at that point.
        if (tail) *tail = scaletest::FlushStream(d, s, flags);
        // Read after the stream, so a decoder reopened on the way is the one checked, and before
        // DeleteDecoder, while the object still exists.
        const AVCodecContext *codec = FieldsOf(*d).m_pContext->codecContext;
        EXPECT_EQ(codec->thread_count, threads);
        // With a single thread FFmpeg runs neither kind of threading, so active_thread_type would
        // not show the mode asked for.
        if (threads > 1) {
            EXPECT_EQ(codec->active_thread_type,
                      mode == DecoderThreadsFrame ? FF_THREAD_FRAME : FF_THREAD_SLICE);
        }
        scaletest::DeleteDecoder(d);
        return calls;
    }
};

TEST_F(DecoderThreads, SliceThreadsGiveEveryPictureOnTheSameCall) {
    for (const char *name : {"slices4_352x288.264", "progressive_352x288_bframes.264"}) {
        SCOPED_TRACE(name);
        const Stream s = scaletest::LoadStream(name);
        ASSERT_FALSE(s.units.empty());
        const std::vector<CallRecord> one = DecodeWith(1, DecoderThreadsSlice, s, DEC_FLAG_TOPDOWN);
        // Two runs that both gave no picture would compare equal, so the reference must hold at
        // least one.
        ASSERT_FALSE(scaletest::Pictures(one).empty());
        for (int threads : {2, 4, 16}) {
            const std::vector<CallRecord> many = DecodeWith(threads, DecoderThreadsSlice, s, DEC_FLAG_TOPDOWN);
            ASSERT_EQ(many.size(), one.size());
            // Compared call by call and not as lists of pictures: the right picture one call late
            // fails here.
            for (size_t c = 0; c < one.size(); ++c)
                EXPECT_TRUE(many[c] == one[c]) << threads << " threads, call " << c;
        }
    }
}

TEST_F(DecoderThreads, FrameThreadsGiveThePicturesThreadsMinusOneCallsLater) {
    const struct {
        const char *name;
        unsigned char flags;
    } cases[] = {
        {"progressive_352x288_bframes.264", DEC_FLAG_TOPDOWN},
        {"fieldstacked_704x480.264", DEC_FLAG_DEINTERLACE | DEC_FLAG_FIELDS},
        {"slices4_352x288.264", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Stream s = scaletest::LoadStream(c.name);
        ASSERT_FALSE(s.units.empty());
        std::vector<CallRecord> oneTail;
        const std::vector<CallRecord> one = DecodeWith(1, DecoderThreadsSlice, s, c.flags, &oneTail);
        for (int threads : {2, 4}) {
            // With 4 threads the delay is 3: calls 0 to 2 write nothing, call 3 must give what
            // call 0 gave with one thread, and the last three pictures come from the flush.
            const size_t delay = size_t(threads - 1);
            std::vector<CallRecord> manyTail;
            const std::vector<CallRecord> many =
                DecodeWith(threads, DecoderThreadsFrame, s, c.flags, &manyTail);
            ASSERT_EQ(many.size(), one.size());
            for (size_t k = 0; k < many.size(); ++k) {
                // The result is compared with the same call, not the delayed one: a call returns
                // what it would with one thread even while its picture is still held back.
                EXPECT_EQ(many[k].result, one[k].result) << threads << " threads, call " << k;
                if (k < delay) {
                    EXPECT_FALSE(many[k].wrote) << threads << " threads, call " << k;
                    continue;
                }
                const CallRecord &before = one[k - delay];
                EXPECT_EQ(many[k].wrote, before.wrote) << threads << " threads, call " << k;
                EXPECT_EQ(many[k].hash, before.hash) << threads << " threads, call " << k;
            }
            // The last threads - 1 pictures are still in the decoder; AVC_Flush
            // gives them, and then the same tail as with one thread.
            const std::vector<CallRecord> oneAll = scaletest::Pictures(one);
            const std::vector<CallRecord> manyAll = scaletest::Pictures(many);
            // This holds only if each of the last threads - 1 calls of the one-thread run wrote a
            // picture, since those are the calls the delay pushes out. With 10 pictures and 4
            // threads, 7 come during the calls and 3 from the flush, the first of them being
            // oneAll[7].
            ASSERT_EQ(manyAll.size() + delay, oneAll.size());
            ASSERT_EQ(manyTail.size(), oneTail.size() + delay);
            for (size_t k = 0; k < delay; ++k)
                EXPECT_TRUE(manyTail[k] == oneAll[manyAll.size() + k]) << "held picture " << k;
            // What one thread also gives only at the flush follows the held pictures, so its index
            // is shifted by the delay.
            for (size_t k = 0; k < oneTail.size(); ++k)
                EXPECT_TRUE(manyTail[delay + k] == oneTail[k]) << "tail picture " << k;
        }
    }
}

// A frame-threaded decoder passes its size back only with its first picture;
// the size query must not wait for that.
TEST_F(DecoderThreads, SizeQueriesAnswerWithEveryKindOfThreads) {
    const struct {
        int threads, mode;
    } cases[] = {{1, DecoderThreadsSlice}, {4, DecoderThreadsSlice}, {4, DecoderThreadsFrame}};
    for (const char *name : {"fieldstacked_704x480.264", "odd_150x100.264"})
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(name) + ", " + std::to_string(c.threads) +
                     (c.mode ? " frame" : " slice") + " threads");
        const Stream s = scaletest::LoadStream(name);
        ASSERT_FALSE(s.units.empty());
        ASSERT_EQ(CVantorDec::SetDecoderThreads(c.threads, c.mode), 1);
        CVantorDec *d = scaletest::NewDecoder();
        ASSERT_NE(d, nullptr);
        vtest::Bytes data = s.units[0];
        unsigned short w = 0, h = 0;
        // One call with the first unit must be enough, although four frame threads would give
        // their first picture only on the fourth call.
        EXPECT_EQ(d->GetInfo(data.data(), data.size(), &w, &h, nullptr), 1);
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(h, s.height);
        scaletest::DeleteDecoder(d);
    }
}

TEST_F(DecoderThreads, AnObjectKeepsTheThreadsItWasMadeWith) {
    ASSERT_EQ(CVantorDec::SetDecoderThreads(1, DecoderThreadsSlice), 1);
    CVantorDec *before = scaletest::NewDecoder();
    // Set between the two creations and left in force, so a reopening that read the current
    // setting instead of the object's own would give the first object 3 threads.
    ASSERT_EQ(CVantorDec::SetDecoderThreads(3, DecoderThreadsFrame), 1);
    CVantorDec *after = scaletest::NewDecoder();
    ASSERT_TRUE(before && after);
    // A new output size reopens both decoders.
    const Stream s = scaletest::LoadStream("baseline_320x240.264");
    ASSERT_FALSE(s.units.empty());
    Stream smaller = s;
    smaller.width = 160;
    smaller.height = 120;
    scaletest::DecodeStream(before, smaller, 0);
    scaletest::DecodeStream(after, smaller, 0);
    EXPECT_EQ(FieldsOf(*before).m_pContext->codecContext->thread_count, 1);
    EXPECT_EQ(FieldsOf(*after).m_pContext->codecContext->thread_count, 3);
    EXPECT_EQ(FieldsOf(*after).m_pContext->codecContext->active_thread_type, FF_THREAD_FRAME);
    // Shows that the new size reached the decoder, so the thread counts above are not merely those
    // from its creation.
    EXPECT_EQ(FieldsOf(*after).m_pContext->outputWidth, 160);
    scaletest::DeleteDecoder(before);
    scaletest::DeleteDecoder(after);
}

} // namespace

namespace {

// With threads the conversion shares each picture's rows among them: every
// layout, at the decoded size and scaled (an odd width and height among
// them), gives the pictures of one thread byte for byte.
TEST_F(DecoderThreads, PicturesConvertedOnThreadsAreThoseOfOneThread) {
    const struct {
        const char *name;
        unsigned short width, height; // 0: the stream's own
    } sizes[] = {
        {"progressive_352x288_bframes.264", 0, 0},
        {"progressive_352x288_bframes.264", 301, 167},
        {"fieldstacked_704x480.264", 352, 240},
        {"odd_150x100.264", 0, 0},
    };
    const unsigned char layouts[] = {0x00, 0x10, 0x20, 0x08, 0x04, 0x14, 0x24, 0x0C, 0x11, 0x25};
    for (const auto &size : sizes) {
        Stream s = scaletest::LoadStream(size.name);
        ASSERT_FALSE(s.units.empty()) << size.name;
        // A width of 0 keeps both of the stream's own dimensions; the height is not looked at by
        // itself.
        if (size.width) {
            s.width = size.width;
            s.height = size.height;
        }
        for (unsigned char flags : layouts) {
            SCOPED_TRACE(std::string(size.name) + " at " + std::to_string(s.width) + "x" +
                         std::to_string(s.height) + ", flags " + std::to_string(flags));
            std::vector<CallRecord> oneTail, manyTail;
            std::vector<CallRecord> one =
                scaletest::Pictures(DecodeWith(1, DecoderThreadsSlice, s, flags, &oneTail));
            std::vector<CallRecord> many =
                scaletest::Pictures(DecodeWith(4, DecoderThreadsFrame, s, flags, &manyTail));
            // Frame threads move pictures to later calls and into the tail, so calls cannot be
            // matched by index. The pictures of the calls followed by those of the flush make one
            // sequence that is the same whatever the delay.
            one.insert(one.end(), oneTail.begin(), oneTail.end());
            many.insert(many.end(), manyTail.begin(), manyTail.end());
            ASSERT_FALSE(one.empty());
            // Checked before the loop, which indexes both lists by the length of one.
            ASSERT_EQ(many.size(), one.size());
            for (size_t k = 0; k < one.size(); ++k) EXPECT_TRUE(many[k] == one[k]) << "picture " << k;
        }
    }
}

} // namespace
