// Copies of a decoder object share its decoder state and filter, counted:
// whatever the order of copying, decoding, flushing and destroying, the state
// lives while an object uses it and goes with the last one (the sanitizers
// and the leak checker see the rest), and a copy of an object that another
// thread is calling is as safe as a call.
#include "library/lock_scope.h"
#include "tests/codecs/codec_host.h"
#include "tests/decoder_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using codectest::Bytes;
using codectest::Fixture;
using codectest::Member;

const Fixture kCodecs[] = {
    {"baseline_320x240.264", AV_CODEC_ID_H264, 320, 240},
    {"hevc_320x240_bframes.265", AV_CODEC_ID_HEVC, 320, 240},
    {"mjpeg_320x240_420.mjpeg", AV_CODEC_ID_MJPEG, 320, 240},
    {"mpeg4_320x240_bframes.m4v", AV_CODEC_ID_MPEG4, 320, 240},
};

// Calls on objects of one codec, checking that none fails.
struct Driver {
    const Fixture &f;
    Member member;
    std::vector<unsigned char> out;

    explicit Driver(const Fixture &fixture)
        : f(fixture), member(codectest::MemberOf(fixture.codec)), out(size_t(fixture.width) * fixture.height * 3) {}

    const std::vector<Bytes> &Units() const {
        static const std::vector<Bytes> h264 = vtest::FixtureUnits(kCodecs[0].file);
        return f.codec == AV_CODEC_ID_H264 ? h264 : codectest::UnitsOf(f);
    }
    // FFmpeg's first picture of the stream.
    Bytes Reference() const {
        const auto pictures =
            f.codec == AV_CODEC_ID_H264
                ? vtest::ReferenceDecodeAll(Units(), AV_PIX_FMT_BGR24, f.width, f.height)
                : vtest::ReferenceDecodeCodec(Units(), f.codec, AV_PIX_FMT_BGR24, f.width, f.height);
        return pictures.empty() ? Bytes() : pictures[0].pixels;
    }

    // The stream's first unit (it opens decoding for every codec): 1.
    int Use(CVantorDec *dec) {
        Bytes u = Units()[0];
        unsigned short w = static_cast<unsigned short>(f.width), h = static_cast<unsigned short>(f.height);
        return (dec->*member)(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &w, &h, DEC_FLAG_TOPDOWN);
    }
    // Takes out what the decoder holds: the pictures it wrote, or -1 on a failure.
    int Flush(CVantorDec *dec) {
        int pictures = 0;
        for (int i = 0; i < 64; ++i) {
            unsigned short w = static_cast<unsigned short>(f.width), h = static_cast<unsigned short>(f.height);
            const int r = dec->AVC_Flush(COLOR_SPACE_BGR24, out.data(), &w, &h, DEC_FLAG_TOPDOWN);
            if (r < 0) return -1;
            if (r == 0) return pictures;
            pictures += dec->PictureWritten() == 1;
        }
        return -1;
    }
    // The stream's first picture, decoded from its start after a flush.
    Bytes FirstPicture(CVantorDec *dec) {
        if (Flush(dec) < 0) return {};
        for (const Bytes &unit : Units()) {
            Bytes u = unit;
            unsigned short w = static_cast<unsigned short>(f.width), h = static_cast<unsigned short>(f.height);
            std::fill(out.begin(), out.end(), 0x5A);
            if ((dec->*member)(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &w, &h, DEC_FLAG_TOPDOWN) < 0)
                return {};
            if (dec->PictureWritten() == 1) return out;
        }
        unsigned short w = static_cast<unsigned short>(f.width), h = static_cast<unsigned short>(f.height);
        if (dec->AVC_Flush(COLOR_SPACE_BGR24, out.data(), &w, &h, DEC_FLAG_TOPDOWN) == 1 && dec->PictureWritten() == 1)
            return out;
        return {};
    }
};

enum Event { Copy, UseA, UseB, FlushA, FlushB, DestroyA, DestroyB };

// The orders of the events in which every event on b comes after the copy,
// and nothing is done on an object after it was destroyed (or copied from it).
std::vector<std::vector<Event>> Orders() {
    std::vector<Event> e = {Copy, UseA, UseB, FlushA, FlushB, DestroyA, DestroyB};
    std::vector<std::vector<Event>> orders;
    do {
        auto at = [&](Event x) { return std::find(e.begin(), e.end(), x) - e.begin(); };
        if (at(UseB) < at(Copy) || at(FlushB) < at(Copy) || at(DestroyB) < at(Copy)) continue;
        if (at(UseA) > at(DestroyA) || at(FlushA) > at(DestroyA) || at(Copy) > at(DestroyA)) continue;
        if (at(UseB) > at(DestroyB) || at(FlushB) > at(DestroyB)) continue;
        orders.push_back(e);
    } while (std::next_permutation(e.begin(), e.end()));
    return orders;
}

std::string Describe(const std::vector<Event> &order, bool assign) {
    static const char *names[] = {"copy", "use a", "use b", "flush a", "flush b", "destroy a", "destroy b"};
    std::string s = assign ? "b = a:" : "b(a):";
    for (Event e : order) s += std::string(" ") + names[e];
    return s;
}

// The object scope keeps these many short calls clear of other processes'
// calls; the sharing is the same in both scopes (the last test runs both).
class ObjectScopeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ChooseLockScope(LockScopeObject)); }
    void TearDown() override { ChooseLockScope(LockScopeGlobal); }
};

} // namespace

namespace codectest {
// The fixture by its file in test names and messages.
inline void PrintTo(const Fixture &f, std::ostream *os) { *os << f.file; }
} // namespace codectest

namespace {

class Copies : public ::testing::TestWithParam<Fixture> {
protected:
    void SetUp() override { ASSERT_TRUE(ChooseLockScope(LockScopeObject)); }
    void TearDown() override { ChooseLockScope(LockScopeGlobal); }
};

TEST_P(Copies, EveryOrderOfCopyUseFlushAndDestruction) {
    Driver d(GetParam());
    ASSERT_FALSE(d.Units().empty());
    const Bytes reference = d.Reference();
    ASSERT_FALSE(reference.empty());
    const std::vector<std::vector<Event>> orders = Orders();
    ASSERT_EQ(orders.size(), 136u);
    for (bool assign : {false, true}) {
        for (const std::vector<Event> &order : orders) {
            SCOPED_TRACE(Describe(order, assign));
            CVantorDec *a = new CVantorDec;
            ASSERT_EQ(d.Use(a), 1);
            // b = a lets go of a state b has used on its own.
            CVantorDec *b = assign ? new CVantorDec : nullptr;
            if (b) {
                ASSERT_EQ(d.Use(b), 1);
            }
            // The one destroyed last decodes the stream's first picture then.
            for (size_t i = 0; i < order.size(); ++i) {
                const bool last = (order[i] == DestroyA || order[i] == DestroyB) &&
                                  std::none_of(order.begin() + long(i) + 1, order.end(),
                                               [](Event e) { return e == DestroyA || e == DestroyB; });
                switch (order[i]) {
                case Copy:
                    if (assign) {
                        *b = *a;
                    } else {
                        b = new CVantorDec(*a);
                    }
                    EXPECT_EQ(FieldsOf(*b).m_pContext, FieldsOf(*a).m_pContext);
                    break;
                case UseA: EXPECT_EQ(d.Use(a), 1); break;
                case UseB: EXPECT_EQ(d.Use(b), 1); break;
                case FlushA: EXPECT_GE(d.Flush(a), 0); break;
                case FlushB: EXPECT_GE(d.Flush(b), 0); break;
                case DestroyA:
                case DestroyB: {
                    CVantorDec *&gone = order[i] == DestroyA ? a : b;
                    if (last) {
                        EXPECT_TRUE(d.FirstPicture(gone) == reference);
                    }
                    delete gone;
                    gone = nullptr;
                    break;
                }
                }
            }
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(b, nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, Copies, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<Fixture> &i) {
                             return std::string(avcodec_get_name(i.param.codec));
                         });

// Copies of copies, a copy assigned to itself and to the object it came from,
// destroyed in every order: each one decodes on the one state until the last.
TEST_F(ObjectScopeTest, CopyChainsAndSelfAssignmentInEveryOrderOfDestruction) {
    Driver d(kCodecs[0]);
    const Bytes reference = d.Reference();
    ASSERT_FALSE(reference.empty());
    int order[] = {0, 1, 2};
    do {
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
        CVantorDec *objects[3];
        objects[0] = new CVantorDec;
        objects[1] = new CVantorDec(*objects[0]);
        objects[2] = new CVantorDec;
        *objects[2] = *objects[1];
        *objects[2] = *objects[2];
        *objects[1] = *objects[2];
        DecodeContext *state = FieldsOf(*objects[0]).m_pContext;
        for (CVantorDec *o : objects) EXPECT_EQ(FieldsOf(*o).m_pContext, state);
        for (int k = 0; k < 3; ++k) {
            CVantorDec *&o = objects[order[k]];
            EXPECT_EQ(d.Use(o), 1);
            if (k == 2) {
                EXPECT_TRUE(d.FirstPicture(o) == reference);
            }
            delete o;
            o = nullptr;
        }
    } while (std::next_permutation(order, order + 3));
}

// The filter is part of the shared state: made by a call on one object after
// the copy, it is the other's too, and is released once, with the state.
TEST_F(ObjectScopeTest, AFilterMadeAfterTheCopyIsShared) {
    const std::vector<Bytes> units = vtest::FixtureUnits("fieldstacked_704x480.264");
    ASSERT_FALSE(units.empty());
    std::vector<unsigned char> out(704 * 480 * 3);
    CVantorDec *a = new CVantorDec;
    CVantorDec *b = new CVantorDec(*a);
    for (size_t i = 0; i < 3 && i < units.size(); ++i) {
        Bytes u = units[i];
        unsigned short w = 704, h = 480;
        EXPECT_EQ(b->AVC_Decoder(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &w, &h,
                                 DEC_FLAG_DEINTERLACE | DEC_FLAG_TOPDOWN), 1);
    }
    ASSERT_NE(FieldsOf(*b).m_pFilter, nullptr);
    const DeinterlaceFilter *made = FieldsOf(*b).m_pFilter;
    delete b;
    // a's next call (its own gate opens at the SPS) finds the filter b made.
    Bytes u = units[0];
    unsigned short w = 704, h = 480;
    EXPECT_EQ(a->AVC_Decoder(COLOR_SPACE_BGR24, u.data(), u.size(), out.data(), &w, &h,
                             DEC_FLAG_DEINTERLACE | DEC_FLAG_TOPDOWN), 1);
    EXPECT_EQ(FieldsOf(*a).m_pFilter, made);
    delete a;
}

// Copies made, used and destroyed on one thread while another decodes on the
// object they copy, in both lock scopes (a scope is chosen while no object
// lives).
TEST(CopyWhileCalling, CopiesOfAnObjectInUseByAnotherThread) {
    const std::vector<Bytes> &units = codectest::UnitsOf(kCodecs[0]);
    ASSERT_FALSE(units.empty());
    for (int scope : {LockScopeGlobal, LockScopeObject}) {
        ASSERT_TRUE(ChooseLockScope(scope));
        CVantorDec *a = new CVantorDec;
        std::atomic<bool> stop{false};
        std::atomic<int> failures{0};
        std::thread caller([&] {
            Driver d(kCodecs[0]);
            for (int i = 0; !stop && i < 400; ++i)
                if (d.Use(a) != 1) ++failures;
        });
        Driver d(kCodecs[0]);
        for (int i = 0; i < 40; ++i) {
            CVantorDec *b = new CVantorDec(*a);
            CVantorDec c;
            c = *a;
            if (d.Use(b) != 1 || d.Use(&c) != 1) ++failures;
            if (i % 2) {
                delete b;
            } else {
                // b goes on alone for a while, then c takes its state too.
                c = *b;
                delete b;
                if (d.Use(&c) != 1) ++failures;
            }
        }
        stop = true;
        caller.join();
        EXPECT_EQ(failures.load(), 0) << "scope " << scope;
        delete a;
    }
    ASSERT_TRUE(ChooseLockScope(LockScopeGlobal));
}

}  // namespace
