/*
 * Splits H.265 byte-stream data at its start codes and answers questions about the units found.
 * ForEachUnit does the walking for all but FindH265Start, which needs a single lookup; the others
 * hand it a visitor that returns false as soon as the answer is settled. Nothing is kept between
 * calls, and offsets count from data.
 */
#include "codecs/h265/h265_units.h"

#include "codecs/start_code.h"

namespace {

// Calls visit(type, header, next) for every unit with a whole header, in
// order, until it returns false.
template <typename Visit>
void ForEachUnit(const unsigned char *data, unsigned long length, Visit visit) {
    if (!data) return;
    // The second header byte, at prefix + 4, must be in the data: 00 00 01 40 01 is visited, one
    // byte less is not. A search without a match returns length, which ends the loop too.
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 4 < length;) {
        const unsigned long header = prefix + 3;
        // A four-byte start code is found at its last three bytes, so its leading zero counts into
        // the unit in front.
        const unsigned long next = NextStartCodePrefix(data, length, header);
        if (!visit(H265NalType(data + header), header, next)) return;
        prefix = next;
    }
}

} // namespace

long FindH265Start(const unsigned char *data, unsigned long length) {
    if (!data || length < 5) return -1;
    const unsigned long prefix = NextStartCodePrefix(data, length, 0);
    if (prefix + 4 >= length) return -1;
    return long(prefix > 0 && data[prefix - 1] == 0 ? prefix - 1 : prefix);
}

bool FindOpeningH265ParameterSet(const unsigned char *data, unsigned long length) {
    bool found = false;
    ForEachUnit(data, length, [&](int type, unsigned long, unsigned long) {
        if (type == kH265NalVps || type == kH265NalSps) found = true;
        return !found && !H265CarriesPictureData(type);
    });
    return found;
}

bool FindOpeningH265Sps(const unsigned char *data, unsigned long length, unsigned long *offset,
                        unsigned long *size) {
    bool found = false;
    ForEachUnit(data, length, [&](int type, unsigned long header, unsigned long next) {
        // The outputs are written only here, so they keep the caller's values when the result is
        // false.
        if (type == kH265NalSps) {
            *offset = header;
            *size = next - header;
            found = true;
        }
        return !found && !H265CarriesPictureData(type);
    });
    return found;
}

unsigned long FirstH265PictureAt(const unsigned char *data, unsigned long length) {
    unsigned long at = length;
    ForEachUnit(data, length, [&](int type, unsigned long header, unsigned long) {
        if (!H265CarriesPictureData(type)) return true;
        const unsigned long prefix = header - 3;
        at = prefix > 0 && data[prefix - 1] == 0 ? prefix - 1 : prefix;
        return false;
    });
    return at;
}

UnitFacts ReadH265UnitFacts(UnitReader *, const uint8_t *data, unsigned long length) {
    UnitFacts facts{};
    ForEachUnit(data, length, [&](int type, unsigned long header, unsigned long next) {
        if (!H265CarriesPictureData(type)) return true;
        facts.picture = true;
        facts.key = type >= 16 && type <= 23;
        facts.leading = type == 8 || type == 9;
        // The bound of 14 matters: type 20 (IDR) is even as well, but is a reference.
        facts.reference = !(type <= 14 && type % 2 == 0);
        // first_slice_segment_in_pic_flag, the first bit behind the header.
        facts.incomplete = header + 2 < next && !(data[header + 2] & 0x80);
        return false;
    });
    return facts;
}
