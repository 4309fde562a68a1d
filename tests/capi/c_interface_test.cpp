// The C functions against the class: the same streams through both, every
// result, size and picture compared call by call.
#include "vantordec.h"
#include "vantordec_c.h"

#include "tests/support/codec_units.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vtest::Bytes;

// Selects the unit reader and the matching pair of decode functions for a row.
enum class Codec { H264, H265, Mjpeg, Mpeg4 };

// One stream and the settings it is decoded with on both sides. The fields with defaults stand
// last, so rows that leave them out decode at full size with skip and latency mode 0.
struct Case {
    const char *name;
    const char *fixture;
    Codec codec;
    int colorSpace;
    unsigned short width, height; // requested size; 0: the stream's own
    unsigned char flags;
    int threads, threadMode;
    int reduced = 0;
    int skipMode = 0, latencyMode = 0;
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
const Case kCases[] = {
    {"h264_bframes_bgr24", "progressive_352x288_bframes.264", Codec::H264, VANTORDEC_BGR24, 0, 0,
     VANTORDEC_FLAG_TOPDOWN, 1, VANTORDEC_THREADS_SLICE},
    {"h264_fieldstacked_filter_fields", "fieldstacked_704x480.264", Codec::H264, VANTORDEC_RGB24, 0, 0,
     VANTORDEC_FLAG_DEINTERLACE | VANTORDEC_FLAG_FIELDS, 1, VANTORDEC_THREADS_SLICE},
    {"h264_reschange_scaled_rgba_mirror", "reschange_352x288_176x144.264", Codec::H264, VANTORDEC_RGBA,
     200, 150, VANTORDEC_FLAG_MIRROR, 1, VANTORDEC_THREADS_SLICE},
    {"h264_frame_threads_bgra", "slices4_352x288.264", Codec::H264, VANTORDEC_BGRA, 0, 0, 0, 3,
     VANTORDEC_THREADS_FRAME},
    {"h265_bframes", "hevc_320x240_bframes.265", Codec::H265, VANTORDEC_BGR24, 0, 0,
     VANTORDEC_FLAG_TOPDOWN_MIRROR, 1, VANTORDEC_THREADS_SLICE},
    {"mjpeg_scaled", "mjpeg_320x240_420.mjpeg", Codec::Mjpeg, VANTORDEC_BGRA, 160, 120,
     VANTORDEC_FLAG_TOPDOWN, 1, VANTORDEC_THREADS_SLICE},
    {"mpeg4_bframes", "mpeg4_320x240_bframes.m4v", Codec::Mpeg4, VANTORDEC_RGB24, 0, 0,
     VANTORDEC_FLAG_TOPDOWN, 1, VANTORDEC_THREADS_SLICE},
    {"mjpeg_reduced_quarter", "mjpeg_320x240_420.mjpeg", Codec::Mjpeg, VANTORDEC_BGR24, 80, 60,
     VANTORDEC_FLAG_TOPDOWN, 1, VANTORDEC_THREADS_SLICE, 1},
    {"mpeg4_reduced_half", "mpeg4_320x240_bframes.m4v", Codec::Mpeg4, VANTORDEC_BGRA, 160, 120, 0, 1,
     VANTORDEC_THREADS_SLICE, 1},
    {"h264_reference_only", "progressive_352x288_bframes.264", Codec::H264, VANTORDEC_BGR24, 0, 0,
     VANTORDEC_FLAG_TOPDOWN, 1, VANTORDEC_THREADS_SLICE, 0, VANTORDEC_SKIP_NON_REFERENCE, 0},
    {"h265_key_only_least_delay", "hevc_320x240_bframes.265", Codec::H265, VANTORDEC_BGR24, 0, 0,
     VANTORDEC_FLAG_TOPDOWN, 2, VANTORDEC_THREADS_FRAME, 0, VANTORDEC_SKIP_TO_KEY, VANTORDEC_LATENCY_LEAST},
    {"h264_least_delay", "odd_150x100.264", Codec::H264, VANTORDEC_RGBA, 0, 0, 0, 1,
     VANTORDEC_THREADS_SLICE, 0, 0, VANTORDEC_LATENCY_LEAST},
};

std::vector<Bytes> UnitsOf(const Case &c) {
    const std::string path = vtest::FixturePath(c.fixture);
    switch (c.codec) {
    case Codec::H264: return vtest::ReadAccessUnits(path);
    case Codec::H265: return vtest::ReadCodecUnits(path, AV_CODEC_ID_HEVC);
    case Codec::Mjpeg: return vtest::ReadCodecUnits(path, AV_CODEC_ID_MJPEG);
    case Codec::Mpeg4: return vtest::ReadCodecUnits(path, AV_CODEC_ID_MPEG4);
    }
    // Reached only for a value outside the enum; the empty list then fails the caller's check for
    // units.
    return {};
}

using ClassDecode = int (CVantorDec::*)(enum _COLOR_SPACE, unsigned char *, unsigned long,
                                        unsigned char *, unsigned short *, unsigned short *,
                                        unsigned char);
using CDecode = int (*)(vantordec *, int, const unsigned char *, unsigned long, unsigned char *,
                        unsigned short *, unsigned short *, unsigned char);

// The four decoders share one signature, so a single call through the member pointer serves every
// codec. A row here must name the same codec as its row in CFunction, or the test would compare
// two different decoders.
ClassDecode ClassMember(Codec codec) {
    switch (codec) {
    case Codec::H264: return &CVantorDec::AVC_Decoder;
    case Codec::H265: return &CVantorDec::HEVC_Decoder;
    case Codec::Mjpeg: return &CVantorDec::MJPEG_Decoder;
    case Codec::Mpeg4: return &CVantorDec::MPEG4_Decoder;
    }
    return nullptr;
}

// The C counterpart of ClassMember; its functions take the handle as first argument and the data
// as const.
CDecode CFunction(Codec codec) {
    switch (codec) {
    case Codec::H264: return vantordec_avc_decode;
    case Codec::H265: return vantordec_hevc_decode;
    case Codec::Mjpeg: return vantordec_mjpeg_decode;
    case Codec::Mpeg4: return vantordec_mpeg4_decode;
    }
    return nullptr;
}

// The facts of the last written picture through both interfaces: the same
// result and the same bytes.
void ExpectSameFacts(CVantorDec *cls, vantordec *handle, const char *where, size_t i) {
    VANTORDEC_PICTURE_INFO k, c;
    // Both structures get the same fill before the calls, so padding and fields that neither side
    // writes compare equal, while a field written by one side alone shows up in memcmp.
    std::memset(&k, 0x11, sizeof k);
    std::memset(&c, 0x11, sizeof c);
    // Set after the fill, which would otherwise leave a meaningless size in the field.
    k.cbSize = c.cbSize = sizeof k;
    EXPECT_EQ(vantordec_get_picture_info(handle, &c), cls->GetPictureInfo(&k)) << where << " " << i;
    // Compares raw bytes, padding included, which works only because of the equal fill above.
    EXPECT_EQ(std::memcmp(&k, &c, sizeof k), 0) << where << " " << i;
}

// The stream's own size, as a host learns it: the size query where the codec
// has one, else the first picture's decoded size.
void LearnSize(const Case &c, const std::vector<Bytes> &units, unsigned short *w, unsigned short *h) {
    *w = c.width;
    *h = c.height;
    // A row that asks for a size, such as 200x150, needs no probing; one zero side is enough to go
    // on.
    if (*w && *h) return;
    void *probe = nullptr;
    // A failed ASSERT leaves this helper only, not the test that called it, which is why the
    // caller asks HasFatalFailure afterwards.
    ASSERT_EQ(CVantorDec::Create(&probe), 1);
    CVantorDec *d = static_cast<CVantorDec *>(probe);
    // Room for one 64x64 picture at four bytes a pixel, 16384 bytes, matching the size requested
    // in the loop.
    Bytes scratch(64 * 64 * 4);
    for (const Bytes &u : units) {
        // Set anew for each unit, because the call writes the stream's size back into them and the
        // scratch buffer holds no more than 64x64.
        unsigned short pw = 64, ph = 64;
        // Success alone is not enough: the size is taken once a picture was really written as
        // well.
        if ((d->*ClassMember(c.codec))(COLOR_SPACE_BGRA, const_cast<uint8_t *>(u.data()),
                                       static_cast<unsigned long>(u.size()), scratch.data(), &pw, &ph,
                                       0) == 1 &&
            d->PictureWritten() == 1) {
            *w = pw;
            *h = ph;
            break;
        }
    }
    // Deleted before the last check, since a failing ASSERT returns at once and would leave the
    // probe alive.
    CVantorDec::Delete(&probe);
    ASSERT_TRUE(*w && *h) << "no picture in " << c.fixture;
}

// The objects here are the test's own: each gets its own lock, so calls never
// wait for other processes of the user that hold the shared one (a wait that
// ran out on one side only would show as a difference).
class BothInterfaces : public ::testing::TestWithParam<Case> {
protected:
    // The scope can be changed only while no object lives, so a test that left one behind would
    // make this fail for the next.
    void SetUp() override { ASSERT_EQ(vantordec_set_lock_scope(VANTORDEC_LOCK_OBJECT), 1); }
};

// Runs one stream through a class object and a C handle in lockstep: same settings, same units,
// same flush. After each step the results, sizes, picture bytes and picture facts must agree, so a
// difference is reported at the unit where it first appears.
TEST_P(BothInterfaces, GiveTheSameResultsAndPictures) {
    const Case &c = GetParam();
    const std::vector<Bytes> units = UnitsOf(c);
    ASSERT_FALSE(units.empty()) << c.fixture;
    unsigned short w = 0, h = 0;
    LearnSize(c, units, &w, &h);
    // Stops here when LearnSize failed, since w and h would then be unusable for the buffers.
    if (HasFatalFailure()) return;
    // Compares the two answers, not their success; a setting refused by both sides alike would
    // pass here.
    ASSERT_EQ(vantordec_set_decoder_threads(c.threads, c.threadMode),
              CVantorDec::SetDecoderThreads(c.threads, c.threadMode));

    void *object = nullptr;
    ASSERT_EQ(CVantorDec::Create(&object), 1);
    CVantorDec *cls = static_cast<CVantorDec *>(object);
    vantordec *handle = nullptr;
    ASSERT_EQ(vantordec_create(&handle), 1);
    ASSERT_NE(handle, nullptr);

    // These three belong to one object, unlike the thread choice, so both the handle and the class
    // object have to be set before the first unit.
    ASSERT_EQ(vantordec_set_reduced_decoding(handle, c.reduced), cls->SetReducedDecoding(c.reduced));
    ASSERT_EQ(vantordec_set_skip_mode(handle, c.skipMode), cls->SetSkipMode(c.skipMode));
    ASSERT_EQ(vantordec_set_latency_mode(handle, c.latencyMode), cls->SetLatencyMode(c.latencyMode));

    // The two 24-bit formats take 3 bytes a pixel and the other formats in the table 4, so a
    // 352x288 BGR24 picture needs 304128 bytes.
    const size_t bpp = c.colorSpace == VANTORDEC_BGR24 || c.colorSpace == VANTORDEC_RGB24 ? 3 : 4;
    // The cast comes first so that the product is formed in size_t; two large 16-bit sides
    // multiplied as int could overflow.
    const size_t bytes = size_t(w) * h * bpp;
    // Both start from the same bytes, so a row either leaves unwritten shows.
    Bytes classOut(bytes, 0x5A), cOut(bytes, 0x5A);

    // Only H.264 and H.265 have a size query to compare. It is asked on both objects before their
    // first unit is decoded.
    if (c.codec == Codec::H264 || c.codec == Codec::H265) {
        const auto classInfo = c.codec == Codec::H264 ? &CVantorDec::GetInfo : &CVantorDec::HEVC_GetInfo;
        const auto cInfo = c.codec == Codec::H264 ? vantordec_get_info : vantordec_hevc_get_info;
        // Both sides start from the same odd values, so an output that one side leaves alone and
        // the other writes shows as a difference.
        unsigned short cw = 1, ch = 1, kw = 1, kh = 1;
        unsigned long cr = 7, kr = 7;
        const Bytes &u = units.front();
        const int rc = (cls->*classInfo)(const_cast<uint8_t *>(u.data()), u.size(), &kw, &kh, &kr);
        EXPECT_EQ(cInfo(handle, u.data(), u.size(), &cw, &ch, &cr), rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(cw, kw);
        EXPECT_EQ(ch, kh);
        EXPECT_EQ(cr, kr);
    }

    // Every second stream withholds damaged pictures (none are damaged
    // here: the policy must not change what is written).
    const int policy = (&c - kCases) % 2;
    ASSERT_EQ(vantordec_set_damage_policy(handle, policy), cls->SetDamagePolicy(policy));

    int pictures = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const Bytes &u = units[i];
        // The size goes in as the request and comes back as the answer, so each unit starts from w
        // and h again; otherwise one unit's answer would become the next one's request.
        unsigned short kw = w, kh = h, cw = w, ch = h;
        // Units 0, 3, 6 and so on are tagged. The tag of unit 6 is 7000000049, more than 32 bits
        // hold, so a tag cut short on one side would show in the picture facts.
        if (i % 3 == 0) { // some units tagged, the others carrying their call's number
            const long long tag = 1000000007LL * static_cast<long long>(i + 1);
            ASSERT_EQ(vantordec_set_unit_tag(handle, tag), cls->SetUnitTag(tag));
        }
        // The class takes its input as a non-const pointer, hence the cast; the C function below
        // gets the same bytes as const.
        const int rc = (cls->*ClassMember(c.codec))(static_cast<enum _COLOR_SPACE>(c.colorSpace),
                                                    const_cast<uint8_t *>(u.data()), u.size(),
                                                    classOut.data(), &kw, &kh, c.flags);
        // Fatal checks are used in this loop because both decoders carry state: after a first
        // difference the later units would fail as a mere consequence.
        ASSERT_EQ(CFunction(c.codec)(handle, c.colorSpace, u.data(), u.size(), cOut.data(), &cw, &ch,
                                     c.flags),
                  rc)
            << "unit " << i;
        ASSERT_EQ(cw, kw) << "unit " << i;
        ASSERT_EQ(ch, kh) << "unit " << i;
        // Asked apart from the return code, because a unit may succeed without a picture coming
        // out, as with streams whose pictures are reordered.
        const int written = cls->PictureWritten();
        ASSERT_EQ(vantordec_picture_written(handle), written) << "unit " << i;
        // The whole buffers are compared after every unit, with or without a picture. They are not
        // refilled in between, so a stray write on one side is caught too.
        ASSERT_TRUE(cOut == classOut) << "picture of unit " << i;
        ExpectSameFacts(cls, handle, "unit", i);
        // Counts pictures rather than units, for the check after the flush that something was
        // decoded at all.
        pictures += written == 1;
    }
    // Draws out the pictures still held back, one per call, until the result is no longer 1. The
    // bound of 64 turns a flush that keeps answering 1 into a failure instead of an endless loop.
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 64) << "flush never ended";
        unsigned short kw = w, kh = h, cw = w, ch = h;
        // The one flush function serves all four codecs, despite its name.
        const int rc = cls->AVC_Flush(static_cast<enum _COLOR_SPACE>(c.colorSpace), classOut.data(), &kw,
                                      &kh, c.flags);
        ASSERT_EQ(vantordec_flush(handle, c.colorSpace, cOut.data(), &cw, &ch, c.flags), rc);
        ASSERT_EQ(vantordec_picture_written(handle), cls->PictureWritten());
        ASSERT_EQ(cw, kw);
        ASSERT_EQ(ch, kh);
        ASSERT_TRUE(cOut == classOut) << "flushed picture " << n;
        ExpectSameFacts(cls, handle, "flushed picture", size_t(n));
        // The call that ends the loop has been compared like the others by now; it must end with
        // 0, nothing left, and not with an error.
        if (rc != 1) {
            EXPECT_EQ(rc, 0);
            break;
        }
        ++pictures;
    }
    // Without this, two interfaces that both decode nothing would agree at every step and pass.
    EXPECT_GT(pictures, 0);

    // Destroying has to clear the caller's pointer as well as answer 1.
    EXPECT_EQ(vantordec_destroy(&handle), 1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(CVantorDec::Delete(&object), 1);
}

// Makes one test per row, named after the row, so that a single stream can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Streams, BothInterfaces, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// The refusals, side by side: each row one call made through both, on a
// decoder whose gate is open (an H.264 SPS decoded first).
TEST(BothInterfacesRefuse, BadArgumentsAlike) {
    // Has to come before the two objects are created, since the scope is refused while one lives.
    ASSERT_EQ(vantordec_set_lock_scope(VANTORDEC_LOCK_OBJECT), 1);
    const std::vector<Bytes> units = vtest::ReadAccessUnits(vtest::FixturePath("baseline_320x240.264"));
    ASSERT_FALSE(units.empty());
    const Bytes jpeg = vtest::ReadFile(vtest::FixturePath("mjpeg_yuvj422p_160x90.jpg"));
    ASSERT_FALSE(jpeg.empty());
    void *object = nullptr;
    ASSERT_EQ(CVantorDec::Create(&object), 1);
    CVantorDec *cls = static_cast<CVantorDec *>(object);
    vantordec *handle = nullptr;
    ASSERT_EQ(vantordec_create(&handle), 1);

    // 320x240 at four bytes a pixel, 307200 bytes each, more than the 230400 that the BGR24 rows
    // need. Both start zeroed, so the comparison after a refused call is meaningful.
    Bytes classOut(320 * 240 * 4), cOut(320 * 240 * 4);
    // One call with the result it must give. The expected number is written out so that a wrong
    // answer shared by both interfaces fails as well.
    struct Call {
        const char *what;
        Codec codec;
        int colorSpace;
        const Bytes *unit;
        bool nullOutput;
        int expected;
    };
    // A bare start code with no unit behind it. It gives 0, nothing done, and not the -1 of a bad
    // argument.
    const Bytes tiny = {0, 0, 1};
    // The order of the rows is part of the test. Before the SPS row a null output and colour space
    // 7 give 0, as the closed gate is noticed first; after it the same arguments give -1. The last
    // row shows that the refusals left the decoder able to go on.
    const Call calls[] = {
        {"nothing before the first SPS", Codec::H264, VANTORDEC_BGR24, &units[1], false, 0},
        {"a null output with the gate still shut", Codec::H264, VANTORDEC_BGR24, &units[1], true, 0},
        {"colour space 7 with the gate still shut", Codec::H264, 7, &units[1], false, 0},
        {"the SPS unit", Codec::H264, VANTORDEC_BGR24, &units[0], false, 1},
        {"colour space 7", Codec::H264, 7, &units[1], false, -1},
        {"a negative colour space", Codec::H264, -1, &units[1], false, -1},
        {"a null output", Codec::H264, VANTORDEC_BGR24, &units[1], true, -1},
        {"three bytes", Codec::H264, VANTORDEC_BGR24, &tiny, false, 0},
        {"a JPEG picture on an H.264 decoder", Codec::Mjpeg, VANTORDEC_BGR24, &jpeg, false, -1},
        {"the next unit still decodes", Codec::H264, VANTORDEC_BGR24, &units[1], false, 1},
    };
    // One pair of decoders runs through all rows and keeps its state from row to row. The checks
    // do not stop the test, so a failing row still lets the later ones report.
    for (const Call &k : calls) {
        unsigned short kw = 320, kh = 240, cw = 320, ch = 240;
        const int rc = (cls->*ClassMember(k.codec))(static_cast<enum _COLOR_SPACE>(k.colorSpace),
                                                    const_cast<uint8_t *>(k.unit->data()),
                                                    k.unit->size(), k.nullOutput ? nullptr : classOut.data(),
                                                    &kw, &kh, VANTORDEC_FLAG_TOPDOWN);
        EXPECT_EQ(rc, k.expected) << k.what;
        EXPECT_EQ(CFunction(k.codec)(handle, k.colorSpace, k.unit->data(), k.unit->size(),
                                     k.nullOutput ? nullptr : cOut.data(), &cw, &ch,
                                     VANTORDEC_FLAG_TOPDOWN),
                  rc)
            << k.what;
        // The sizes are compared after refused calls too, so neither side may change them alone.
        EXPECT_EQ(cw, kw) << k.what;
        EXPECT_EQ(ch, kh) << k.what;
        EXPECT_EQ(vantordec_picture_written(handle), cls->PictureWritten()) << k.what;
        // A refused call that wrote into one output buffer would show here.
        EXPECT_TRUE(cOut == classOut) << k.what;
    }

    // The size queries' refusals.
    unsigned short w = 0, h = 0;
    unsigned long reserved = 0;
    // Null data with a length that is not zero; the two answers only have to match, no number is
    // fixed.
    EXPECT_EQ(vantordec_get_info(handle, nullptr, 10, &w, &h, &reserved),
              cls->GetInfo(nullptr, 10, &w, &h, &reserved));
    // The second unit on decoders that already know the stream; again the answers are only
    // compared with each other.
    EXPECT_EQ(vantordec_get_info(handle, units[1].data(), units[1].size(), &w, &h, &reserved),
              cls->GetInfo(const_cast<uint8_t *>(units[1].data()), units[1].size(), &w, &h, &reserved));
    // The first four bytes of the SPS unit are too few to give a size, so the query answers 0 and
    // not an error.
    EXPECT_EQ(vantordec_get_info(handle, units[0].data(), 4, &w, &h, &reserved), 0);
    // H.265's query on an object bound to H.264.
    EXPECT_EQ(vantordec_hevc_get_info(handle, units[0].data(), units[0].size(), &w, &h, &reserved), -1);
    // The class is held to the same fixed -1, so the two lines together also prove that both sides
    // agree.
    EXPECT_EQ(cls->HEVC_GetInfo(const_cast<uint8_t *>(units[0].data()), units[0].size(), &w, &h,
                                &reserved),
              -1);

    EXPECT_EQ(vantordec_destroy(&handle), 1);
    EXPECT_EQ(CVantorDec::Delete(&object), 1);
}

// Copies through both interfaces: the first half of a stream on one object,
// the rest alternately on it and its copy (they share the decoder), the
// flush on the copy; then an object assigned from the copy takes the next
// stream. The originals are destroyed first: the shared state outlives them.
TEST(BothInterfacesCopy, CopiesGoOnWithTheSameStream) {
    // The fixture's SetUp does not run for this test, so the scope is set here, before the first
    // object exists.
    ASSERT_EQ(vantordec_set_lock_scope(VANTORDEC_LOCK_OBJECT), 1);
    const std::vector<Bytes> units = vtest::ReadAccessUnits(vtest::FixturePath("progressive_352x288_bframes.264"));
    // Makes sure that both halves hold several units and that the alternating part really switches
    // between the objects.
    ASSERT_GT(units.size(), 8u);
    const unsigned short w = 352, h = 288;
    Bytes classOut(size_t(w) * h * 3), cOut(size_t(w) * h * 3);

    void *first = nullptr;
    ASSERT_EQ(CVantorDec::Create(&first), 1);
    CVantorDec *a = static_cast<CVantorDec *>(first);
    CVantorDec *b = nullptr;
    vantordec *ca = nullptr, *cb = nullptr;
    ASSERT_EQ(vantordec_create(&ca), 1);

    int pictures = 0;
    // Makes one call on both sides and compares them; a null unit stands for a flush. It returns
    // the class's result, which the flush loop uses to know when to stop.
    auto both = [&](CVantorDec *k, vantordec *c, const Bytes *unit, const char *what, size_t i) {
        unsigned short kw = w, kh = h, cw = w, ch = h;
        const int rc = unit ? k->AVC_Decoder(COLOR_SPACE_BGR24, const_cast<uint8_t *>(unit->data()), unit->size(),
                                             classOut.data(), &kw, &kh, DEC_FLAG_TOPDOWN)
                            : k->AVC_Flush(COLOR_SPACE_BGR24, classOut.data(), &kw, &kh, DEC_FLAG_TOPDOWN);
        const int rcC = unit ? vantordec_avc_decode(c, VANTORDEC_BGR24, unit->data(), unit->size(), cOut.data(),
                                                    &cw, &ch, VANTORDEC_FLAG_TOPDOWN)
                             : vantordec_flush(c, VANTORDEC_BGR24, cOut.data(), &cw, &ch, VANTORDEC_FLAG_TOPDOWN);
        EXPECT_EQ(rcC, rc) << what << " " << i;
        EXPECT_EQ(vantordec_picture_written(c), k->PictureWritten()) << what << " " << i;
        EXPECT_TRUE(cOut == classOut) << what << " " << i;
        // Counted across both objects, since the pictures of one stream may come out of the
        // original or the copy.
        pictures += k->PictureWritten() == 1;
        return rc;
    };
    const size_t half = units.size() / 2;
    // The first half opens the stream, so the copies below are taken from decoders that already
    // hold reference pictures.
    for (size_t i = 0; i < half; ++i) both(a, ca, &units[i], "first half", i);
    // The class copies by its copy constructor, the C form through vantordec_copy into an empty
    // slot.
    b = new CVantorDec(*a);
    ASSERT_EQ(vantordec_copy(&cb, ca), 1);
    ASSERT_NE(cb, nullptr);
    // Keeps the address so that the refused second copy can be shown to have left the slot alone.
    vantordec *const taken = cb;
    EXPECT_EQ(vantordec_copy(&cb, ca), 0); // a slot already set
    EXPECT_EQ(cb, taken);
    // Odd units go to the copy and even ones to the original. Inter-coded pictures refer to units
    // given to the other object, so this works only if the two share one decoder.
    for (size_t i = half; i < units.size(); ++i)
        i % 2 ? both(b, cb, &units[i], "copy", i) : both(a, ca, &units[i], "original", i);
    // From here on first holds a dangling address and is not used again; the flush must get the
    // remaining pictures from the copies alone.
    delete a;
    EXPECT_EQ(vantordec_destroy(&ca), 1);
    // The bound comes first in the condition, so at most 64 flushes are made; the loop otherwise
    // ends with the first result other than 1.
    for (int n = 0; n < 64 && both(b, cb, nullptr, "flush", size_t(n)) == 1; ++n) {}
    // Up to three pictures may be missing: with 30 units, 27 pictures pass and 26 fail. The cast
    // keeps the subtraction signed.
    EXPECT_GT(pictures, int(units.size()) - 4);

    // Assigned: the fresh objects let go of their own state and take the
    // copy's, which now begins a new stream.
    void *fresh = nullptr;
    ASSERT_EQ(CVantorDec::Create(&fresh), 1);
    vantordec *cfresh = nullptr;
    ASSERT_EQ(vantordec_create(&cfresh), 1);
    *static_cast<CVantorDec *>(fresh) = *b;
    // Assigning fills an existing handle, where vantordec_copy makes a new one in an empty slot.
    EXPECT_EQ(vantordec_assign(cfresh, cb), 1);
    // With b and cb gone, the assigned objects are the last holders of the shared state, and the
    // whole stream must still decode through them.
    delete b;
    EXPECT_EQ(vantordec_destroy(&cb), 1);
    // Reset so that the final check counts the second run alone.
    pictures = 0;
    for (size_t i = 0; i < units.size(); ++i) both(static_cast<CVantorDec *>(fresh), cfresh, &units[i], "assigned", i);
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(CVantorDec::Delete(&fresh), 1);
    EXPECT_EQ(vantordec_destroy(&cfresh), 1);
}

// What the C form adds: a null handle is a bad argument, not a crash;
// otherwise Create's and Delete's rules hold.
TEST(CInterface, HandlesAndChoices) {
    // 16 bytes hold a 2x2 picture at four bytes a pixel, matching w and h.
    unsigned char out[16];
    unsigned short w = 2, h = 2;
    unsigned long reserved = 0;
    // Starts like a real SPS unit, so in the calls below the null handle is what earns the -1, not
    // missing data.
    const unsigned char sps[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1e};
    // Each pair compares the C form with the class and then fixes the number, so a change made to
    // both at once is noticed.
    EXPECT_EQ(vantordec_create(nullptr), CVantorDec::Create(nullptr));
    EXPECT_EQ(vantordec_create(nullptr), -1);
    EXPECT_EQ(vantordec_destroy(nullptr), CVantorDec::Delete(nullptr));
    // Destroying a null slot answers 0, unlike creating into one, which answers -1.
    EXPECT_EQ(vantordec_destroy(nullptr), 0);
    vantordec *none = nullptr;
    EXPECT_EQ(vantordec_copy(nullptr, none), -1);
    // Here the slot is good and the source is null; the line before has the slot itself null.
    EXPECT_EQ(vantordec_copy(&none, nullptr), -1);
    EXPECT_EQ(vantordec_assign(nullptr, none), -1);
    EXPECT_EQ(vantordec_avc_decode(nullptr, 0, sps, sizeof sps, out, &w, &h, 0), -1);
    EXPECT_EQ(vantordec_hevc_decode(nullptr, 0, sps, sizeof sps, out, &w, &h, 0), -1);
    EXPECT_EQ(vantordec_mjpeg_decode(nullptr, 0, sps, sizeof sps, out, &w, &h, 0), -1);
    EXPECT_EQ(vantordec_mpeg4_decode(nullptr, 0, sps, sizeof sps, out, &w, &h, 0), -1);
    EXPECT_EQ(vantordec_flush(nullptr, 0, out, &w, &h, 0), -1);
    EXPECT_EQ(vantordec_get_info(nullptr, sps, sizeof sps, &w, &h, &reserved), -1);
    EXPECT_EQ(vantordec_hevc_get_info(nullptr, sps, sizeof sps, &w, &h, &reserved), -1);
    EXPECT_EQ(vantordec_picture_written(nullptr), -1);
    VANTORDEC_PICTURE_INFO info = {};
    // The size is filled in properly, so that the null handle is the one thing wrong with the
    // call.
    info.cbSize = sizeof info;
    EXPECT_EQ(vantordec_get_picture_info(nullptr, &info), -1);
    EXPECT_EQ(vantordec_set_unit_tag(nullptr, 5), -1);
    EXPECT_EQ(vantordec_set_damage_policy(nullptr, 1), -1);
    EXPECT_EQ(vantordec_set_reduced_decoding(nullptr, 1), -1);
    EXPECT_EQ(vantordec_set_skip_mode(nullptr, 1), -1);
    EXPECT_EQ(vantordec_set_latency_mode(nullptr, 1), -1);

    vantordec *empty = nullptr;
    // A slot that exists but holds null is also nothing to destroy, and answers 0.
    EXPECT_EQ(vantordec_destroy(&empty), 0);
    vantordec *handle = nullptr;
    ASSERT_EQ(vantordec_create(&handle), 1);
    // Remembered so that the refused second create can be shown to keep the handle, which would
    // leak if it were overwritten.
    vantordec *kept = handle;
    EXPECT_EQ(vantordec_create(&handle), 0); // already set: nothing made
    EXPECT_EQ(handle, kept);
    EXPECT_EQ(vantordec_picture_written(handle), 0);
    // A null structure is a bad argument, -1, while a proper one before the first picture gives 0;
    // callers can tell the two apart.
    EXPECT_EQ(vantordec_get_picture_info(handle, nullptr), -1);
    EXPECT_EQ(vantordec_get_picture_info(handle, &info), 0); // nothing written yet
    // On a live handle a choice out of range answers 0, where the null handle above gave -1.
    EXPECT_EQ(vantordec_set_damage_policy(handle, 2), 0);
    EXPECT_EQ(vantordec_set_reduced_decoding(handle, 2), 0);
    EXPECT_EQ(vantordec_set_skip_mode(handle, 3), 0);
    EXPECT_EQ(vantordec_set_latency_mode(handle, 2), 0);

    // The choices answer as the class's: refused values, and the lock scope
    // while an object lives.
    EXPECT_EQ(vantordec_set_lock_scope(VANTORDEC_LOCK_OBJECT), 0);
    EXPECT_EQ(vantordec_set_lock_scope(VANTORDEC_LOCK_OBJECT), CVantorDec::SetLockScope(1));
    // The scaler, thread and log calls take no handle, so they can be tried while one lives,
    // unlike the lock scope above.
    EXPECT_EQ(vantordec_set_scaler(3), 0);
    EXPECT_EQ(vantordec_set_scaler(VANTORDEC_SCALER_BICUBIC), 1);
    EXPECT_EQ(vantordec_set_scaler(VANTORDEC_SCALER_FAST_BILINEAR), 1);
    EXPECT_EQ(vantordec_set_decoder_threads(17, VANTORDEC_THREADS_FRAME), 0);
    // Zero threads and 17 are both refused, and the refusal is 0 rather than an error code.
    EXPECT_EQ(vantordec_set_decoder_threads(0, VANTORDEC_THREADS_FRAME), 0);
    EXPECT_EQ(vantordec_set_decoder_threads(2, 5), CVantorDec::SetDecoderThreads(2, 5));
    // Ends with one thread in slice mode, so that the settings tried here do not carry over into
    // later tests.
    EXPECT_EQ(vantordec_set_decoder_threads(1, VANTORDEC_THREADS_SLICE), 1);
    EXPECT_EQ(vantordec_set_ffmpeg_log_level(-8), 1);
    EXPECT_EQ(vantordec_set_ffmpeg_log_level(17), CVantorDec::SetFFmpegLogLevel(17));
    EXPECT_EQ(vantordec_destroy(&handle), 1);
    EXPECT_EQ(handle, nullptr);
    // The same call that was refused above now succeeds, because the last object has been
    // destroyed.
    EXPECT_EQ(vantordec_set_lock_scope(VANTORDEC_LOCK_OBJECT), 1);
    EXPECT_EQ(vantordec_set_lock_scope(2), 0);
    // Leaves the shared lock in force; the tests that need a lock per object set that scope
    // themselves.
    EXPECT_EQ(vantordec_set_lock_scope(VANTORDEC_LOCK_GLOBAL), 1);

    // Ties the version string the library reports to the one given to this test when it is
    // compiled.
    EXPECT_STREQ(vantordec_version(), VANTORDEC_EXPECTED_VERSION);
}

} // namespace
