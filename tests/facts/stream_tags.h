// Streams cut into units, their reference display order by FFmpeg alone,
// and a host that decodes them through the library while tagging each unit.
#pragma once

#include "vantordec.h"
#include "tests/support/codec_units.h"

#include <ostream>
#include <string>
#include <vector>

namespace facttest {

using vtest::Bytes;

struct Stream {
    std::string name;
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<Bytes> units;
};

// A stream file and its codec.
struct StreamFile {
    std::string name, path;
    AVCodecID codec = AV_CODEC_ID_NONE;
};

// Test names show the stream's name.
inline void PrintTo(const StreamFile &f, std::ostream *os) { *os << f.name; }

// Every stream of the shared H.264 folder and of the other codecs' folder
// (its MANIFEST). A folder that is not there gives nothing.
std::vector<StreamFile> SharedStreamFiles(const std::string &h264Dir, const std::string &moreDir);

// The file cut into units as a host cuts them (a container's packets as the
// decoding members take them).
Stream LoadStream(const StreamFile &file);

// Whether FFmpeg's decoding would begin at this unit (a library member
// starts decoding at the same one): H.264 an SPS before any slice, H.265 a
// VPS or SPS before any slice data, MPEG-4 a VOL header, JPEG any.
bool OpensDecoding(AVCodecID codec, const Bytes &unit);

struct ReferenceFrame {
    long long pts;
    int width, height;
};

// FFmpeg's frames with each packet's pts set to its unit's index, in the
// order FFmpeg gives them: one thread, units before the opening one left
// out, drained at the end, and the reorder depth a first pass ended with
// set from the start, so no picture comes too late to be shown.
std::vector<ReferenceFrame> ReferenceOrder(const Stream &s);

// Calls on different objects need not wait for each other, nor for other
// processes' decoders: the lock scope of one object each. Call before the
// test makes its first object.
inline void UseObjectLocks() { CVantorDec::SetLockScope(1); }

using Member = int (CVantorDec::*)(enum _COLOR_SPACE, unsigned char *, unsigned long, unsigned char *,
                                   unsigned short *, unsigned short *, unsigned char);
Member MemberOf(AVCodecID codec);

// A written picture: its facts and, when asked for, its bytes.
struct Written {
    VANTORDEC_PICTURE_INFO info;
    Bytes picture;
};

// Decodes units on dec (tagging unit i with tags[i], or with i when tags is
// empty), then flushes; every written picture's facts, and its bytes when
// keepPictures. The output is width x height BGR24, top-down.
std::vector<Written> DecodeTagged(CVantorDec &dec, AVCodecID codec, const std::vector<Bytes> &units,
                                  const std::vector<long long> &tags, unsigned char flags, int width,
                                  int height, bool keepPictures, int *failures = nullptr);

}  // namespace facttest
