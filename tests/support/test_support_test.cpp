// Checks the committed fixtures against what the decoder is promised (four-byte
// start codes, SPS first), and the helpers that every other suite relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

using vtest::Bytes;

bool StartsWithFourByteStartCode(const Bytes &unit) {
  return unit.size() > 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1;
}

// Walks the units over the file they came from: each must be the next bytes
// of the file, or those bytes with one zero put in front of a three-byte
// start code. Returns the number of such widened units, or -1 when the units
// lose, add or reorder anything else.
int CountWidenedUnits(const Bytes &file, const std::vector<Bytes> &units) {
  size_t pos = 0;
  int widened = 0;
  for (const Bytes &unit : units) {
    const auto rest = file.begin() + static_cast<std::ptrdiff_t>(pos);
    if (unit.size() <= file.size() - pos && std::equal(unit.begin(), unit.end(), rest)) {
      pos += unit.size();
    } else if (!unit.empty() && unit[0] == 0 && unit.size() - 1 <= file.size() - pos &&
               std::equal(unit.begin() + 1, unit.end(), rest)) {
      pos += unit.size() - 1;
      ++widened;
    } else {
      return -1;
    }
  }
  return pos == file.size() ? widened : -1;
}

int CountSlices(const std::vector<int> &types) {
  int n = 0;
  for (int t : types) n += (t == 1 || t == 5);
  return n;
}

bool Contains(const std::vector<int> &types, int type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

struct Rgb {
  int r, g, b;
};

Rgb PixelAt(const vtest::ReferencePicture &p, int x, int y) {
  const uint8_t *px = p.pixels.data() + (static_cast<size_t>(y) * p.decodedWidth + x) * 3;
  return {px[0], px[1], px[2]};
}

bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// A test name from a file name: letters and digits kept, the rest '_'.
std::string ParamName(const std::string &file, bool isSample = false) {
  std::string name = (isSample ? "sample_" : "") + file;
  for (char &ch : name) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

std::string TempPath(const std::string &name) { return testing::TempDir() + name; }

// ---------------------------------------------------------------------------
// Fixtures

struct FixtureCase {
  const char *file;
  bool isSample;        // under samples/ rather than tests/data/
  size_t accessUnits;
  size_t pictures;      // from ReferenceDecode: B-frame streams hold back two
  int width, height;    // of every picture (first part only for the size change)
  AVPixelFormat format;
};

void PrintTo(const FixtureCase &c, std::ostream *os) {
  *os << (c.isSample ? "samples/" : "tests/data/") << c.file;
}

// x264's B-pyramid gives num_reorder_frames 2, so the decoder keeps the last
// two pictures of a B-frame stream until a flush that the host never sends.
const FixtureCase kFixtures[] = {
    {"progressive_352x288_bframes.264", false, 30, 28, 352, 288, AV_PIX_FMT_YUV420P},
    {"baseline_320x240.264", false, 20, 20, 320, 240, AV_PIX_FMT_YUV420P},
    {"fieldstacked_704x480.264", false, 30, 28, 704, 480, AV_PIX_FMT_YUV420P},
    {"fieldstacked_1280x720.264", false, 8, 6, 1280, 720, AV_PIX_FMT_YUV420P},
    {"fieldstacked_1920x1080.264", false, 8, 6, 1920, 1080, AV_PIX_FMT_YUV420P},
    {"reschange_352x288_176x144.264", false, 20, 20, 352, 288, AV_PIX_FMT_YUV420P},
    {"yuv422_176x144.264", false, 10, 8, 176, 144, AV_PIX_FMT_YUV422P},
    {"yuv444_176x144.264", false, 10, 8, 176, 144, AV_PIX_FMT_YUV444P},
    {"yuv420p10_176x144.264", false, 10, 8, 176, 144, AV_PIX_FMT_YUV420P10LE},
    {"odd_150x100.264", false, 10, 8, 150, 100, AV_PIX_FMT_YUV420P},
    {"oddhalves_96x54.264", false, 6, 4, 96, 54, AV_PIX_FMT_YUV420P},
    {"fieldstacked_704x480.264", true, 120, 118, 704, 480, AV_PIX_FMT_YUV420P},
};

class FixtureTest : public testing::TestWithParam<FixtureCase> {
 protected:
  std::string Path() const {
    return GetParam().isSample ? vtest::SamplePath(GetParam().file)
                               : vtest::FixturePath(GetParam().file);
  }
};

TEST_P(FixtureTest, SplitsIntoAccessUnitsTheDecoderAccepts) {
  const Bytes file = vtest::ReadFile(Path());
  ASSERT_FALSE(file.empty()) << Path();
  const auto units = vtest::ReadAccessUnits(Path());
  ASSERT_EQ(units.size(), GetParam().accessUnits);
  // x264 starts every picture with a four-byte start code, so nothing is
  // widened and the units are the file cut into pieces.
  EXPECT_EQ(CountWidenedUnits(file, units), 0);

  EXPECT_EQ(vtest::NalTypes(units[0]), (std::vector<int>{7, 8, 6, 5}))
      << "x264 writes SPS, PPS, SEI, IDR at the start";
  for (size_t i = 0; i < units.size(); ++i) {
    const auto types = vtest::NalTypes(units[i]);
    EXPECT_TRUE(StartsWithFourByteStartCode(units[i])) << "unit " << i;
    EXPECT_EQ(CountSlices(types), 1) << "unit " << i << " should hold one picture";
    if (Contains(types, 5)) {
      EXPECT_EQ(types[0], 7) << "keyframe unit " << i;
    }
  }
}

TEST_P(FixtureTest, ReferenceDecodeGivesEveryPictureAtItsSize) {
  const FixtureCase &c = GetParam();
  const auto pictures =
      vtest::ReferenceDecode(vtest::ReadAccessUnits(Path()), AV_PIX_FMT_RGB24, 0, 0);
  ASSERT_EQ(pictures.size(), c.pictures);
  // The size change is checked picture by picture below.
  const size_t checked = std::string(c.file).find("reschange") == 0 ? 10 : pictures.size();
  for (size_t i = 0; i < checked; ++i) {
    const auto &p = pictures[i];
    ASSERT_EQ(p.decodedWidth, c.width) << "picture " << i;
    ASSERT_EQ(p.decodedHeight, c.height) << "picture " << i;
    ASSERT_EQ(p.decodedFormat, c.format) << av_get_pix_fmt_name(p.decodedFormat);
    ASSERT_EQ(p.pixels.size(), static_cast<size_t>(c.width) * c.height * 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<FixtureCase> &info) {
                           return ParamName(info.param.file, info.param.isSample);
                         });

// testsrc2 draws six bars of equal width (red, green, yellow, blue, magenta,
// cyan) whose bottom edge nothing crosses in the first picture. Finding them
// in every chroma format and bit depth, up to the right-most column of a
// cropped odd-sized picture, shows the conversion reads the decoder's planes
// right. (The baseline fixture is a Mandelbrot zoom and has no bars.)
class ColourBarsTest : public testing::TestWithParam<const char *> {};

TEST_P(ColourBarsTest, FirstPictureShowsTheColourBars) {
  const auto pictures = vtest::ReferenceDecode(
      vtest::ReadAccessUnits(vtest::FixturePath(GetParam())), AV_PIX_FMT_RGB24, 0, 0);
  ASSERT_FALSE(pictures.empty());
  const auto &p = pictures[0];
  const Rgb bars[6] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 0},
                       {0, 0, 255}, {255, 0, 255}, {0, 255, 255}};
  const int y = p.decodedHeight - 3;
  for (int k = 0; k < 6; ++k) {
    const int x = (2 * k + 1) * p.decodedWidth / 12;
    const Rgb got = PixelAt(p, x, y);
    EXPECT_TRUE(Near(got, bars[k], 48))
        << "bar " << k << " at " << x << "," << y << ": " << got.r << " " << got.g << " "
        << got.b;
  }
  const Rgb last = PixelAt(p, p.decodedWidth - 1, y);
  EXPECT_TRUE(Near(last, bars[5], 48))
      << "right-most column: " << last.r << " " << last.g << " " << last.b;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ColourBarsTest,
                         testing::Values("progressive_352x288_bframes.264",
                                         "fieldstacked_704x480.264",
                                         "fieldstacked_1920x1080.264",
                                         "reschange_352x288_176x144.264", "yuv422_176x144.264",
                                         "yuv444_176x144.264", "yuv420p10_176x144.264",
                                         "odd_150x100.264"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           return ParamName(info.param);
                         });

TEST(FixtureContent, ResolutionChangeShowsBothSizesInOrder) {
  const auto units = vtest::ReadAccessUnits(vtest::FixturePath("reschange_352x288_176x144.264"));
  ASSERT_EQ(units.size(), 20u);
  EXPECT_EQ(vtest::NalTypes(units[10]), (std::vector<int>{7, 8, 6, 5}))
      << "the second stream must start with its own SPS";
  const auto pictures = vtest::ReferenceDecode(units, AV_PIX_FMT_RGB24, 0, 0);
  ASSERT_EQ(pictures.size(), 20u);
  for (size_t i = 0; i < pictures.size(); ++i) {
    const int w = i < 10 ? 352 : 176, h = i < 10 ? 288 : 144;
    EXPECT_EQ(pictures[i].decodedWidth, w) << "picture " << i;
    EXPECT_EQ(pictures[i].decodedHeight, h) << "picture " << i;
    EXPECT_EQ(pictures[i].pixels.size(), static_cast<size_t>(w) * h * 3) << "picture " << i;
  }
}

// Left edge of the white bar in row y, or -1.
int WhiteBarLeft(const vtest::ReferencePicture &p, int y) {
  for (int x = 0; x < p.decodedWidth; ++x) {
    const Rgb px = PixelAt(p, x, y);
    if (px.r > 200 && px.g > 200 && px.b > 200) return x;
  }
  return -1;
}

// The white bar moves 12 pixels per field, right, so the lower half (the
// later field) shows it 12 pixels further on than the upper half, and the
// next picture 24 further on.
TEST(FixtureContent, FieldStackedHalvesAreConsecutiveFields) {
  const auto pictures = vtest::ReferenceDecode(
      vtest::ReadAccessUnits(vtest::FixturePath("fieldstacked_704x480.264")), AV_PIX_FMT_RGB24,
      0, 0);
  ASSERT_EQ(pictures.size(), 28u);
  const int fieldRow = 120;  // inside the bar, which spans field rows 70 to 169
  int previousUpper = -1;
  for (size_t i = 0; i < 20; ++i) {
    const int upper = WhiteBarLeft(pictures[i], fieldRow);
    const int lower = WhiteBarLeft(pictures[i], 240 + fieldRow);
    ASSERT_GE(upper, 0) << "picture " << i;
    EXPECT_NEAR(lower - upper, 12, 2) << "picture " << i;
    if (i > 0) {
      EXPECT_NEAR(upper - previousUpper, 24, 2) << "picture " << i;
    }
    previousUpper = upper;
  }
}

// ---------------------------------------------------------------------------
// Reference decoder: where it starts

Bytes WithPrefix(const Bytes &prefix, const Bytes &unit) {
  Bytes out(prefix);
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// The size-change fixture has SPS-first units at 0 and 10, so where decoding
// starts shows in the number of 352x288 pictures.
TEST(ReferenceDecode, StartsAtTheFirstUnitWithAnSpsAheadOfItsPictureData) {
  const auto units = vtest::ReadAccessUnits(vtest::FixturePath("reschange_352x288_176x144.264"));
  ASSERT_EQ(units.size(), 20u);
  const Bytes unspecified30 = {0, 0, 0, 1, 0x1e, 0x80};
  const Bytes unspecified31 = {0, 0, 0, 1, 0x1f, 0x80};
  const Bytes delimiter = {0, 0, 0, 1, 0x09, 0xf0};
  struct Case {
    const char *what;
    std::vector<Bytes> units;
    size_t pictures, large;
  };
  std::vector<Bytes> fromThird(units.begin() + 3, units.end());
  const Bytes slice = {0, 0, 0, 1, 0x41, 0x9a, 0x02};
  std::vector<Bytes> after30(units), after31(units), afterDelimiter(units), afterSlice(units);
  after30[0] = WithPrefix(unspecified30, units[0]);
  after31[0] = WithPrefix(WithPrefix(unspecified30, unspecified31), units[0]);
  afterDelimiter[0] = WithPrefix(delimiter, units[0]);
  afterSlice[0] = WithPrefix(slice, units[0]);
  const Case cases[] = {
      {"whole stream", units, 20, 10},
      {"first SPS cut off", fromThird, 10, 0},
      {"type 30 before the SPS", after30, 20, 10},
      {"types 30, 31 before the SPS", after31, 20, 10},
      {"delimiter before the SPS", afterDelimiter, 20, 10},
      {"slice before the SPS", afterSlice, 10, 0},
  };
  for (const Case &c : cases) {
    const auto pictures = vtest::ReferenceDecode(c.units, AV_PIX_FMT_RGB24, 0, 0);
    ASSERT_EQ(pictures.size(), c.pictures) << c.what;
    size_t large = 0;
    for (const auto &p : pictures) large += p.decodedWidth == 352;
    EXPECT_EQ(large, c.large) << c.what;
    EXPECT_EQ(pictures.back().decodedWidth, 176) << c.what;
  }
}

TEST(ReferenceDecode, ScalesToTheRequestedSizeAndFormat) {
  const auto units = vtest::ReadAccessUnits(vtest::FixturePath("odd_150x100.264"));
  const auto rgba = vtest::ReferenceDecode(units, AV_PIX_FMT_RGBA, 97, 61);
  ASSERT_EQ(rgba.size(), 8u);
  EXPECT_EQ(rgba[0].decodedWidth, 150);
  EXPECT_EQ(rgba[0].decodedHeight, 100);
  EXPECT_EQ(rgba[0].pixels.size(), 97u * 61 * 4);
  EXPECT_EQ(rgba[0].pixels[3], 255) << "alpha of an opaque picture";
  const auto yuv = vtest::ReferenceDecode(units, AV_PIX_FMT_YUV420P, 0, 0);
  ASSERT_EQ(yuv.size(), 8u);
  EXPECT_EQ(yuv[0].pixels.size(), 150u * 100 + 2 * (75 * 50));
}

// ---------------------------------------------------------------------------
// Splitter on streams not made by x264

// A shared conformance stream whose units start with four-byte start codes
// but carry three-byte ones inside; every unit begins with an SEI, and the
// reference decoder starts at the first that carries an SPS.
TEST(ReadAccessUnits, SharedStreamWithThreeByteStartCodesInside) {
  const std::string path = vtest::SharedStreamPath("test-25fps.h264");
  if (path.empty())
    GTEST_SKIP() << "shared stream test-25fps.h264 is not in " << vtest::SharedStreamsDir();
  const Bytes file = vtest::ReadFile(path);
  const auto units = vtest::ReadAccessUnits(path);
  ASSERT_EQ(units.size(), 250u);
  EXPECT_EQ(CountWidenedUnits(file, units), 0);
  size_t nals = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    ASSERT_TRUE(StartsWithFourByteStartCode(units[i])) << "unit " << i;
    EXPECT_EQ(vtest::NalTypes(units[i])[0], 6) << "unit " << i;
    nals += vtest::NalTypes(units[i]).size();
  }
  EXPECT_EQ(nals, 258u + 501u) << "four- and three-byte start codes of the whole file";
  // All 250 pictures but the one the decoder still holds at the end.
  EXPECT_EQ(vtest::ReferenceDecode(units, AV_PIX_FMT_RGB24, 0, 0).size(), 249u);
}

// The same pictures with every unit introduced by a three-byte start code:
// the splitter must give back the original four-byte units.
TEST(ReadAccessUnits, WidensLeadingThreeByteStartCodes) {
  const auto original =
      vtest::ReadAccessUnits(vtest::FixturePath("progressive_352x288_bframes.264"));
  ASSERT_EQ(original.size(), 30u);
  Bytes narrowed;
  for (const Bytes &unit : original) narrowed.insert(narrowed.end(), unit.begin() + 1, unit.end());
  const std::string path = TempPath("narrowed_start_codes.264");
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(narrowed.data(), 1, narrowed.size(), f), narrowed.size());
  ASSERT_EQ(fclose(f), 0);

  const auto units = vtest::ReadAccessUnits(path);
  EXPECT_EQ(CountWidenedUnits(narrowed, units), 30);
  EXPECT_EQ(units, original);
  remove(path.c_str());
}

TEST(ReadAccessUnits, MissingFileGivesNothing) {
  EXPECT_TRUE(vtest::ReadAccessUnits(vtest::FixturePath("no_such_file.264")).empty());
  EXPECT_TRUE(vtest::SharedStreamPath("no_such_file.264").empty());
}

TEST(NalTypes, FindsFourAndThreeByteStartCodes) {
  // SPS (4-byte), PPS (3-byte), a payload holding 00 00 03 (emulation
  // prevention, not a start code), then an IDR slice (3-byte).
  const Bytes unit = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xce, 0, 0, 3,
                      1, 0,    0,    1, 0x65, 0x88};
  EXPECT_EQ(vtest::NalTypes(unit), (std::vector<int>{7, 8, 5}));
  EXPECT_TRUE(vtest::NalTypes(Bytes{0, 0, 1}).empty());
}

// ---------------------------------------------------------------------------
// PNG

Bytes TestPattern(int width, int height, int bpp) {
  Bytes pixels(static_cast<size_t>(width) * height * bpp);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 13);
  return pixels;
}

uint32_t BigEndian32(const Bytes &b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(Png, RoundTripsEveryPackedFormat) {
  const int w = 37, h = 23;  // odd sizes: no row padding hides a stride error
  struct Case {
    AVPixelFormat format;
    int bpp;
    uint8_t pngColourType;  // 2 truecolour, 6 truecolour with alpha
  };
  const Case cases[] = {{AV_PIX_FMT_RGB24, 3, 2},
                        {AV_PIX_FMT_BGR24, 3, 2},
                        {AV_PIX_FMT_RGBA, 4, 6},
                        {AV_PIX_FMT_BGRA, 4, 6}};
  for (const Case &c : cases) {
    const char *name = av_get_pix_fmt_name(c.format);
    const Bytes pixels = TestPattern(w, h, c.bpp);
    const std::string path = TempPath(std::string("roundtrip_") + name + ".png");
    ASSERT_EQ(vtest::WritePng(path, pixels.data(), w, h, c.format), 0) << name;

    const Bytes png = vtest::ReadFile(path);
    ASSERT_GT(png.size(), 33u) << name;
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}))
        << name;
    EXPECT_EQ(BigEndian32(png, 16), uint32_t(w)) << name;
    EXPECT_EQ(BigEndian32(png, 20), uint32_t(h)) << name;
    EXPECT_EQ(png[25], c.pngColourType) << name;

    int rw = 0, rh = 0;
    Bytes back;
    ASSERT_EQ(vtest::ReadPng(path, c.format, &rw, &rh, &back), 0) << name;
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(back, pixels) << name;
    remove(path.c_str());
  }
}

// Reading back in the same order would also pass if both sides forgot to
// swap; reading BGR as RGB must show the channels reversed.
TEST(Png, StoresBlueFirstOrdersAsRgb) {
  const int w = 5, h = 3;
  const Bytes bgra = TestPattern(w, h, 4);
  const std::string path = TempPath("swap_bgra.png");
  ASSERT_EQ(vtest::WritePng(path, bgra.data(), w, h, AV_PIX_FMT_BGRA), 0);
  int rw = 0, rh = 0;
  Bytes rgb;
  ASSERT_EQ(vtest::ReadPng(path, AV_PIX_FMT_RGB24, &rw, &rh, &rgb), 0);
  ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(rgb[3 * i + 0], bgra[4 * i + 2]) << "pixel " << i;
    EXPECT_EQ(rgb[3 * i + 1], bgra[4 * i + 1]) << "pixel " << i;
    EXPECT_EQ(rgb[3 * i + 2], bgra[4 * i + 0]) << "pixel " << i;
  }
  remove(path.c_str());
}

TEST(Png, RoundTripsADecodedPicture) {
  const auto pictures = vtest::ReferenceDecode(
      vtest::ReadAccessUnits(vtest::FixturePath("odd_150x100.264")), AV_PIX_FMT_BGR24, 0, 0);
  ASSERT_FALSE(pictures.empty());
  const auto &p = pictures.back();
  const std::string path = TempPath("decoded_odd.png");
  ASSERT_EQ(vtest::WritePng(path, p.pixels.data(), 150, 100, AV_PIX_FMT_BGR24), 0);
  int rw = 0, rh = 0;
  Bytes back;
  ASSERT_EQ(vtest::ReadPng(path, AV_PIX_FMT_BGR24, &rw, &rh, &back), 0);
  EXPECT_EQ(back, p.pixels);
  remove(path.c_str());
}

TEST(Png, RefusesWhatItCannotWrite) {
  const Bytes pixels = TestPattern(4, 4, 4);
  EXPECT_LT(vtest::WritePng(TempPath("x.png"), pixels.data(), 4, 4, AV_PIX_FMT_YUV420P), 0);
  EXPECT_LT(vtest::WritePng(TempPath("x.png"), nullptr, 4, 4, AV_PIX_FMT_RGBA), 0);
  EXPECT_LT(vtest::WritePng(TempPath("x.png"), pixels.data(), 0, 4, AV_PIX_FMT_RGBA), 0);
  EXPECT_LT(vtest::WritePng("/nonexistent-dir/x.png", pixels.data(), 4, 4, AV_PIX_FMT_RGBA), 0);
  int w = 0, h = 0;
  Bytes back;
  EXPECT_LT(vtest::ReadPng(TempPath("no_such.png"), AV_PIX_FMT_RGB24, &w, &h, &back), 0);
  remove(TempPath("x.png").c_str());
}

}  // namespace
