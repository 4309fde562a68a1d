#include "codecs/h265/h265_unit_kind.h"

#include "codecs/bit_reader.h"
#include "codecs/h265/h265_units.h"
#include "codecs/nal_payload.h"
#include "codecs/start_code.h"

namespace {

constexpr int kNalPps = 34;
constexpr int kFirstIrap = 16, kLastIrap = 23;
constexpr int kSliceTypeI = 2;
// More than the head of a PPS or slice header that is read here.
constexpr unsigned long kHeadBytes = 64;

bool NonReference(int type) { return type <= 14 && type % 2 == 0; }

// A reader over the unescaped head of a NAL unit, past its two-byte header.
struct Head {
    unsigned char bytes[kHeadBytes];
    BitReader r;
};

void ReadHead(const unsigned char *nal, unsigned long size, Head *h) {
    const unsigned long n = UnescapeNalPayload(nal, size, h->bytes, kHeadBytes);
    h->r = MakeBitReader(h->bytes, n);
    SkipBits(&h->r, 16);
}

void NotePps(H265SliceFacts *facts, const unsigned char *nal, unsigned long size) {
    Head h;
    ReadHead(nal, size, &h);
    const uint32_t id = ReadUe(&h.r);
    ReadUe(&h.r);         // pps_seq_parameter_set_id
    ReadBits(&h.r, 2);    // dependent_slice_segments_enabled_flag, output_flag_present_flag
    const uint32_t extra = ReadBits(&h.r, 3);
    if (!h.r.overrun && id < 64) facts->extraBitsPlusOne[id] = static_cast<unsigned char>(extra + 1);
}

// 1 when the first slice of a picture is an I slice, 0 when it is not, -1
// when that cannot be read (its PPS is not known, or the unit does not begin
// a picture).
int FirstSliceIsIntra(const H265SliceFacts *facts, int type, const unsigned char *nal, unsigned long size) {
    Head h;
    ReadHead(nal, size, &h);
    if (!ReadBits(&h.r, 1)) return -1; // first_slice_segment_in_pic_flag
    if (type >= kFirstIrap && type <= kLastIrap) ReadBits(&h.r, 1);
    const uint32_t pps = ReadUe(&h.r);
    if (h.r.overrun || pps >= 64 || !facts->extraBitsPlusOne[pps]) return -1;
    ReadBits(&h.r, facts->extraBitsPlusOne[pps] - 1); // slice_reserved_flag
    const uint32_t sliceType = ReadUe(&h.r);
    if (h.r.overrun) return -1;
    return sliceType == kSliceTypeI ? 1 : 0;
}

} // namespace

int H265UnitSkipped(H265SliceFacts *facts, const unsigned char *data, unsigned long length, int mode) {
    if (!data) return 0;
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 4 < length;) {
        const unsigned long header = prefix + 3;
        const int type = H265NalType(data + header);
        if (H265CarriesPictureData(type)) {
            // Only the slice's head is read, not its data.
            const unsigned long size = length - header < kHeadBytes ? length - header : kHeadBytes;
            if (mode == 1) return NonReference(type) ? 1 : 0;
            if (mode != 2 || (type >= kFirstIrap && type <= kLastIrap) || !facts) return 0;
            return FirstSliceIsIntra(facts, type, data + header, size) == 0 ? 1 : 0;
        }
        const unsigned long next = NextStartCodePrefix(data, length, header);
        if (type == kNalPps && facts) NotePps(facts, data + header, next - header);
        prefix = next;
    }
    return 0;
}
