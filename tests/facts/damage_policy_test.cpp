// Damage policy 1 on copies of clean streams that lost data as a lossy
// network loses it: NAL units dropped (single slices, whole pictures,
// reference and non-reference ones) and JPEG pictures cut short. Each unit
// is tagged with its index in the clean stream. Every picture a copy writes
// under policy 1 must be byte for byte the clean stream's picture of the
// same tag, and every picture it withholds must be one that really came out
// damaged (it differs from the clean one under policy 0).
#include "tests/facts/stream_tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace {

using facttest::Stream;
using vtest::Bytes;

struct Nal {
    size_t begin, end;  // from the start code's first byte to the next start code
    int type;           // H.264: low five bits; H.265: the six type bits
    bool vcl, reference;
};

std::vector<Nal> NalsOf(AVCodecID codec, const Bytes &u) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < u.size(); ++i)
        if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) starts.push_back(i > 0 && u[i - 1] == 0 ? i - 1 : i);
    std::vector<Nal> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        Nal n{starts[k], k + 1 < starts.size() ? starts[k + 1] : u.size(), 0, false, true};
        size_t h = starts[k] + (u[starts[k] + 2] == 1 ? 3 : 4);
        if (h >= u.size()) continue;
        if (codec == AV_CODEC_ID_H264) {
            n.type = u[h] & 0x1F;
            n.vcl = n.type >= 1 && n.type <= 5;
            n.reference = (u[h] >> 5) != 0;
        } else {
            n.type = (u[h] >> 1) & 0x3F;
            n.vcl = n.type <= 31;
            n.reference = !(n.type <= 14 && n.type % 2 == 0);
        }
        nals.push_back(n);
    }
    return nals;
}

Bytes Without(const Bytes &u, const std::vector<Nal> &nals, bool (*drop)(const Nal &, size_t, size_t), size_t which) {
    Bytes out;
    size_t vclIndex = 0;
    for (const Nal &n : nals) {
        const bool gone = n.vcl && drop(n, vclIndex, which);
        if (n.vcl) ++vclIndex;
        if (!gone) out.insert(out.end(), u.begin() + long(n.begin), u.begin() + long(n.end));
    }
    return out;
}

struct Copy {
    std::string what;
    std::vector<Bytes> units;
    std::vector<long long> tags;
    // Whether the library can see this loss before any picture decoded after
    // it is written: losses of whole pictures, first slices and JPEG ends,
    // which the headers show (H.264's frame_num and fields, H.265's
    // reference picture sets, JPEG's end marker), and slices lost inside a
    // picture, which the decoder marks on the picture as it comes out
    // (H.264's), or the library finds undecoded in it (H.265's); pictures
    // shown before it wait for it. MPEG-4 losses are counted, not held to
    // the property (see the README).
    bool claimed;
    // The unit that lost data, and whether it is a reference picture: the
    // pictures decoded after it up to the next key picture are damaged by
    // the policy's own definition, though they may come out byte for byte
    // clean (when they happen not to be predicted from the lost part).
    size_t lossAt;
    bool lossInReference;
};

// Copies of the first units of s, each with one loss.
std::vector<Copy> LossyCopies(const Stream &s, size_t units) {
    std::vector<Copy> copies;
    bool claimed = true, reference = true;
    auto with = [&](size_t at, Bytes replacement, const std::string &what) {
        Copy c{what, {}, {}, claimed, at, reference};
        for (size_t i = 0; i < units; ++i) {
            if (i == at && replacement.empty()) continue;  // the whole unit is gone
            c.units.push_back(i == at ? replacement : s.units[i]);
            c.tags.push_back((long long)i);
        }
        copies.push_back(std::move(c));
    };
    for (size_t i = 1; i < units; ++i) {
        const Bytes &u = s.units[i];
        if (s.codec == AV_CODEC_ID_MJPEG) {
            reference = false;
            with(i, Bytes(u.begin(), u.begin() + long(u.size() / 2)), "picture " + std::to_string(i) + " cut short");
            continue;
        }
        if (s.codec == AV_CODEC_ID_MPEG4) {
            claimed = false;
            reference = true;
            with(i, Bytes(), "VOP unit " + std::to_string(i) + " dropped");
            continue;
        }
        const auto nals = NalsOf(s.codec, u);
        size_t slices = 0;
        reference = false;
        for (const Nal &n : nals)
            if (n.vcl) {
                ++slices;
                reference = reference || n.reference;
            }
        if (slices == 0) continue;
        const std::string kind = reference ? "reference" : "non-reference";
        claimed = true;
        with(i, Without(u, nals, [](const Nal &, size_t, size_t) { return true; }, 0),
             kind + " picture " + std::to_string(i) + " dropped");
        if (slices < 2) continue;
        for (size_t m : {size_t(0), slices / 2, slices - 1})
            with(i, Without(u, nals, [](const Nal &, size_t k, size_t which) { return k == which; }, m),
                 "slice " + std::to_string(m) + " of " + kind + " picture " + std::to_string(i) + " dropped");
    }
    return copies;
}

struct Outcome {
    std::map<long long, Bytes> pictures;  // by tag
    std::vector<long long> order;
};

Outcome Decode(const Stream &s, const std::vector<Bytes> &units, const std::vector<long long> &tags, int policy,
               int w, int h) {
    CVantorDec dec;
    EXPECT_EQ(dec.SetDamagePolicy(policy), 1);
    Outcome o;
    for (auto &p : facttest::DecodeTagged(dec, s.codec, units, tags, 0, w, h, true)) {
        o.order.push_back(p.info.llTag);
        o.pictures[p.info.llTag] = std::move(p.picture);
    }
    return o;
}

// Whether unit u of the clean stream is a key picture.
bool IsKey(AVCodecID codec, const Bytes &u) {
    if (codec == AV_CODEC_ID_MJPEG) return true;
    if (codec == AV_CODEC_ID_MPEG4) return false;  // only loss in VOPs is looked at, unclaimed
    for (const Nal &n : NalsOf(codec, u))
        if (n.vcl) return codec == AV_CODEC_ID_H264 ? n.type == 5 : n.type >= 16 && n.type <= 23;
    return false;
}

struct Tally {
    int copies = 0, written = 0, withheld = 0, damagedWritten = 0, cleanWithheld = 0, byRule = 0;
    int unclaimedCopies = 0, unclaimedDamagedWritten = 0;
};

// The property on every copy of s; failures are counted, the first few told.
Tally CheckStream(const Stream &s, size_t maxUnits) {
    Tally t;
    const auto ref = facttest::ReferenceOrder(s);
    if (ref.empty()) return t;
    const int w = ref[0].width, h = ref[0].height;
    // Large pictures take long to decode twice per copy: fewer units of them.
    if (w * h > 640 * 480) maxUnits /= 2;
    const size_t units = std::min(maxUnits, s.units.size());
    std::vector<long long> cleanTags;
    for (size_t i = 0; i < units; ++i) cleanTags.push_back((long long)i);
    const std::vector<Bytes> cleanUnits(s.units.begin(), s.units.begin() + long(units));
    const Outcome clean = Decode(s, cleanUnits, cleanTags, 0, w, h);
    const Outcome cleanHeld = Decode(s, cleanUnits, cleanTags, 1, w, h);
    EXPECT_EQ(cleanHeld.order, clean.order) << s.name << ": policy 1 withheld pictures of the clean stream";
    int told = 0;
    for (const Copy &c : LossyCopies(s, units)) {
        ++t.copies;
        if (!c.claimed) ++t.unclaimedCopies;
        const Outcome all = Decode(s, c.units, c.tags, 0, w, h);
        const Outcome held = Decode(s, c.units, c.tags, 1, w, h);
        for (const auto &[tag, picture] : held.pictures) {
            ++t.written;
            auto it = clean.pictures.find(tag);
            if (it != clean.pictures.end() && it->second == picture) continue;
            if (!c.claimed) {
                ++t.unclaimedDamagedWritten;
                continue;
            }
            ++t.damagedWritten;
            if (told++ < 5) ADD_FAILURE() << s.name << ", " << c.what << ": picture " << tag << " written damaged";
        }
        for (const auto &[tag, picture] : all.pictures) {
            if (held.pictures.count(tag)) continue;
            ++t.withheld;
            auto it = clean.pictures.find(tag);
            if (it == clean.pictures.end() || it->second != picture) continue;
            bool keyBetween = false;
            for (size_t k = c.lossAt + 1; k <= size_t(tag) && k < units; ++k) keyBetween = keyBetween || IsKey(s.codec, s.units[k]);
            if (c.lossInReference && size_t(tag) > c.lossAt && !keyBetween) {
                ++t.byRule;
                continue;
            }
            ++t.cleanWithheld;
            if (told++ < 5) ADD_FAILURE() << s.name << ", " << c.what << ": picture " << tag << " withheld undamaged";
        }
    }
    std::printf("%-44s copies %4d  written %5d  withheld %4d (clean-looking, after a damaged reference %3d)"
                "  damaged written %3d  clean withheld %3d  | not held to it: copies %3d, damaged written %4d\n",
                s.name.c_str(), t.copies, t.written, t.withheld, t.byRule, t.damagedWritten, t.cleanWithheld,
                t.unclaimedCopies, t.unclaimedDamagedWritten);
    return t;
}

Stream FixtureStream(const char *name, AVCodecID codec) {
    const std::string path = vtest::FixturePath(name);
    return {name, codec, codec == AV_CODEC_ID_H264 ? vtest::ReadAccessUnits(path) : vtest::ReadCodecUnits(path, codec)};
}

TEST(DamagePolicy, MadeStreamsWriteOnlyCleanPicturesAndWithholdOnlyDamagedOnes) {
    facttest::UseObjectLocks();
    for (const Stream &s : {FixtureStream("progressive_352x288_bframes.264", AV_CODEC_ID_H264),
                            FixtureStream("slices4_352x288.264", AV_CODEC_ID_H264),
                            FixtureStream("baseline_320x240.264", AV_CODEC_ID_H264),
                            FixtureStream("mbaff_ip_176x144.264", AV_CODEC_ID_H264),
                            FixtureStream("hevc_320x240_bframes.265", AV_CODEC_ID_HEVC),
                            FixtureStream("hevc_slices_formats.265", AV_CODEC_ID_HEVC),
                            FixtureStream("mpeg4_320x240_bframes.m4v", AV_CODEC_ID_MPEG4),
                            FixtureStream("mjpeg_320x240_420.mjpeg", AV_CODEC_ID_MJPEG)}) {
        ASSERT_FALSE(s.units.empty()) << s.name;
        CheckStream(s, 24);
    }
}

// Threads for the objects a test makes, back to one thread when it ends.
struct DecoderThreads {
    DecoderThreads(int threads, int mode) { EXPECT_EQ(CVantorDec::SetDecoderThreads(threads, mode), 1); }
    ~DecoderThreads() { CVantorDec::SetDecoderThreads(1, 0); }
};

// Under policy 1, a picture that lost a slice segment other than its first
// (which its headers show) is found undecoded in part and withheld,
// whatever its format, size and cropping, with one thread and with frame
// threads; every picture of the clean stream is written clean. The stream
// changes format and size three times: 4:2:0 cropped, with 16x16 CTBs;
// 4:2:2 10-bit, 4:0:0 and 4:4:4 with 32x32 ones. (Under policy 0 H.265
// pictures are not looked at for such parts.)
TEST(DamagePolicy, H265PicturesMissingASliceAreWithheld) {
    facttest::UseObjectLocks();
    const Stream s = FixtureStream("hevc_slices_formats.265", AV_CODEC_ID_HEVC);
    ASSERT_EQ(s.units.size(), 12u);
    for (const int threadMode : {-1, 1}) {
        const DecoderThreads threads(threadMode < 0 ? 1 : 4, threadMode < 0 ? 0 : threadMode);
        const std::string how = threadMode < 0 ? "one thread" : "4 frame threads";
        auto damageOf = [&](const std::vector<Bytes> &units, int policy) {
            CVantorDec dec;
            EXPECT_EQ(dec.SetDamagePolicy(policy), 1);
            std::map<long long, int> damage;
            for (const auto &p : facttest::DecodeTagged(dec, s.codec, units, {}, 0, 236, 134, false))
                damage[p.info.llTag] = p.info.nDamage;
            return damage;
        };
        const auto clean = damageOf(s.units, 1);
        EXPECT_EQ(clean.size(), s.units.size()) << how;
        for (const auto &[tag, damage] : clean) EXPECT_EQ(damage, 0) << how << ": clean picture " << tag;
        for (size_t i = 0; i < s.units.size(); ++i) {
            const auto nals = NalsOf(s.codec, s.units[i]);
            const size_t slices = size_t(std::count_if(nals.begin(), nals.end(), [](const Nal &n) { return n.vcl; }));
            ASSERT_GE(slices, 2u) << "unit " << i;
            for (size_t m = 1; m < slices; ++m) {
                std::vector<Bytes> units = s.units;
                units[i] = Without(s.units[i], nals, [](const Nal &, size_t k, size_t which) { return k == which; }, m);
                const std::string what = how + ": picture " + std::to_string(i) + " without slice " + std::to_string(m);
                // Written under policy 0 (its headers are whole), withheld under 1.
                const auto all = damageOf(units, 0);
                EXPECT_TRUE(all.count((long long)i)) << what << " not written under policy 0";
                const auto held = damageOf(units, 1);
                EXPECT_FALSE(held.count((long long)i)) << what << " written, damage " << held.at((long long)i);
            }
        }
    }
}

// Switching to key pictures only takes out what the decoder still holds; a
// picture in there that lost a slice is found as on every other road, and
// withheld with the picture decoded from it.
TEST(DamagePolicy, H265PictureMissingASliceStillInTheDecoderAtTheSwitchToKeyPicturesIsWithheld) {
    facttest::UseObjectLocks();
    const Stream s = FixtureStream("hevc_slices_formats.265", AV_CODEC_ID_HEVC);
    ASSERT_EQ(s.units.size(), 12u);
    const DecoderThreads threads(4, 1);
    std::vector<Bytes> units = s.units;
    const auto nals = NalsOf(s.codec, s.units[1]);
    units[1] = Without(s.units[1], nals, [](const Nal &, size_t k, size_t which) { return k == which; }, 1);
    CVantorDec dec;
    ASSERT_EQ(dec.SetDamagePolicy(1), 1);
    const facttest::Member member = facttest::MemberOf(s.codec);
    Bytes buffer(size_t(236) * 134 * 3);
    std::vector<long long> tags;
    auto collect = [&] {
        VANTORDEC_PICTURE_INFO info{};
        info.cbSize = sizeof info;
        if (dec.PictureWritten() == 1 && dec.GetPictureInfo(&info) == 1) tags.push_back(info.llTag);
    };
    for (size_t i = 0; i < units.size(); ++i) {
        if (i == 3) {
            ASSERT_EQ(dec.SetSkipMode(2), 1);
        }
        dec.SetUnitTag((long long)i);
        unsigned short w = 236, h = 134;
        EXPECT_NE((dec.*member)(COLOR_SPACE_BGR24, units[i].data(), (unsigned long)units[i].size(), buffer.data(), &w,
                                &h, DEC_FLAG_TOPDOWN),
                  -1)
            << "unit " << i;
        collect();
    }
    for (int i = 0; i < 16; ++i) {
        unsigned short w = 236, h = 134;
        if (dec.AVC_Flush(COLOR_SPACE_BGR24, buffer.data(), &w, &h, DEC_FLAG_TOPDOWN) != 1) break;
        collect();
    }
    // Unit 0 is clean; 1 lost a slice and 2 is decoded from it; from unit 3
    // on only the key pictures, each its format's first.
    EXPECT_EQ(tags, (std::vector<long long>{0, 3, 6, 9}));
}

// B-frames, fields, several slices per picture; H.265 with B-frames and slices.
const char *const kSharedStreams[] = {
    "HPCAMOLQ_BRCM_B.264", "CVFC1_Sony_C.jsv", "HCAFF1_HHI.264", "SVA_Base_B.264", "BA1_FT_C.264",
    "MR1_BT_A.h264", "test-25fps-interlaced.h264", "gen_hevc_704x480_main_bf3.265",
    "gen_hevc_1280x720_main_4slices_wpp.265", "croscodecs_bear.h265"};

class SharedDamage : public ::testing::TestWithParam<const char *> {};

TEST_P(SharedDamage, WritesOnlyCleanPicturesAndWithholdsOnlyDamagedOnes) {
    facttest::UseObjectLocks();
    const auto all = facttest::SharedStreamFiles(vtest::SharedStreamsDir(), VANTORDEC_SHARED_STREAMS_MORE_DIR);
    auto it = std::find_if(all.begin(), all.end(), [&](const facttest::StreamFile &f) { return f.name == GetParam(); });
    if (it == all.end())
        GTEST_SKIP() << GetParam() << " is not in " << vtest::SharedStreamsDir() << " or "
                     << VANTORDEC_SHARED_STREAMS_MORE_DIR;
    const Stream s = facttest::LoadStream(*it);
    ASSERT_FALSE(s.units.empty()) << s.name;
    CheckStream(s, 24);
}

std::string NameOf(const ::testing::TestParamInfo<const char *> &info) {
    std::string name;
    for (const char *c = info.param; *c; ++c) name += std::isalnum((unsigned char)*c) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shared, SharedDamage, ::testing::ValuesIn(kSharedStreams), NameOf);

} // namespace
