#include "access_unit.h"

namespace {

bool IsVcl(int type) { return type >= kNalSliceFirst && type <= kNalSliceLast; }

// Offset of the next 00 00 01 at or after from, or size.
size_t FindStartCode(const uint8_t *data, size_t size, size_t from) {
    for (size_t i = from; i + 3 <= size; ++i) {
        if (data[i + 2] > 1) {
            i += 2; // no start code can end on any of the next two bytes
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    }
    return size;
}

} // namespace

std::vector<NalUnit> SplitNalUnits(const uint8_t *data, size_t size) {
    std::vector<NalUnit> units;
    size_t at = FindStartCode(data, size, 0);
    while (at < size) {
        const size_t payload = at + 3;
        const size_t next = FindStartCode(data, size, payload);
        size_t end = next;
        while (end > payload && data[end - 1] == 0) --end;
        // Trailing zeros were dropped from the unit before, so a zero right
        // before 00 00 01 is the first byte of a four-byte start code.
        const size_t startCode = at > 0 && data[at - 1] == 0 ? at - 1 : at;
        if (end > payload) units.push_back({startCode, payload, end - payload, data[payload] & 0x1F});
        at = next;
    }
    return units;
}

PreparedAccessUnit PrepareAccessUnit(uint8_t *data, size_t size, std::vector<uint8_t> *scratch) {
    const std::vector<NalUnit> units = SplitNalUnits(data, size);
    if (units.empty()) return {data, 0, false};

    bool carriesSps = false;
    for (size_t i = 0; i < units.size() && !IsVcl(units[i].type); ++i)
        carriesSps = carriesSps || units[i].type == kNalSps;

    const NalUnit &first = units[0];
    if (first.startCode == 0 && first.payload == 4) return {data, size, carriesSps};
    scratch->assign(4, 0);
    scratch->back() = 1;
    scratch->insert(scratch->end(), data + first.payload, data + size);
    return {scratch->data(), scratch->size(), carriesSps};
}
