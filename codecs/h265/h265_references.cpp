#include "codecs/h265/h265_references.h"

#include "codecs/bit_reader.h"
#include "codecs/h265/h265_ref_pic_set.h"
#include "codecs/h265/h265_syntax.h"
#include "codecs/h265/h265_units.h"
#include "codecs/nal_payload.h"
#include "codecs/start_code.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <cstring>

namespace {

constexpr int kNalPps = 34;
constexpr int kNalEos = 36;
constexpr int kMaxSps = 16;
constexpr int kMaxPps = 64;
constexpr int kMaxRps = 64;
constexpr int kMaxDeltas = 32;
constexpr int kMaxLongTermSps = 32;
constexpr int kMaxRefs = 32;
// More than an SPS with scaling lists and 64 reference picture sets needs,
// and than a slice header up to its long-term pictures.
constexpr unsigned long kHeadBytes = 8192;

struct Sps {
    bool valid;
    int log2MaxPocLsb;
    bool separatePlanes;
    int ctbAddressBits; // Ceil(Log2(PicSizeInCtbsY))
    int numSets;
    H265ShortTermSet sets[kMaxRps];
    bool longTermPresent;
    int numLongTermSps;
    int longTermLsbSps[kMaxLongTermSps];
    bool longTermUsedSps[kMaxLongTermSps];
};

struct Pps {
    bool valid;
    int spsId;
    bool dependentSlices;
    bool outputFlagPresent;
    int extraSliceHeaderBits;
};

int CeilLog2(uint32_t v) {
    int n = 0;
    while ((1u << n) < v) ++n;
    return n;
}

} // namespace

struct UnitReader {
    Sps sps[kMaxSps];
    Pps pps[kMaxPps];
    // The pictures kept for reference, by order count, since the last reset.
    int refs[kMaxRefs];
    int refCount;
    bool started;     // a picture has been seen since the last reset
    bool afterEos;    // an end of sequence came: the next IRAP starts afresh
    int prevTid0Poc;  // the order count of the last TemporalId 0 picture
    bool skippingRasl; // RASL pictures of a CRA that began decoding cannot be decoded
    // The kept pictures are known: false after a picture whose references
    // could not be read, until a picture that starts afresh.
    bool trusted;
    // What each SPS id last held (a hash of its bytes), the id the last
    // picture used plus one (0: none yet), and whether that SPS has since
    // been replaced by another. A picture under another SPS than the last
    // one belongs to a new sequence, which only an IRAP picture begins: the
    // pictures kept before it are not its references.
    uint64_t spsHash[kMaxSps];
    int lastSpsPlusOne;
    bool lastSpsReplaced;
};

namespace {

// FNV-1a over the unit's bytes, without the zero bytes that may trail it.
uint64_t HashOf(const uint8_t *nal, unsigned long size) {
    while (size > 0 && nal[size - 1] == 0) --size;
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned long i = 0; i < size; ++i) h = (h ^ nal[i]) * 0x100000001b3ULL;
    return h;
}

// Notes which SPS id the unit fills and whether it replaces the one the
// last picture used with other content.
void NoteSps(UnitReader *u, uint32_t id, const uint8_t *nal, unsigned long size) {
    const uint64_t hash = HashOf(nal, size);
    if (int(id) + 1 == u->lastSpsPlusOne && hash != u->spsHash[id]) u->lastSpsReplaced = true;
    u->spsHash[id] = hash;
}

void ReadSps(UnitReader *u, const uint8_t *nal, unsigned long size) {
    static thread_local unsigned char rbsp[kHeadBytes];
    const unsigned long n = UnescapeNalPayload(nal + 2, size - 2, rbsp, kHeadBytes);
    BitReader r = MakeBitReader(rbsp, n);
    SkipBits(&r, 4);
    const int maxSub = int(ReadBits(&r, 3));
    if (maxSub > 6) return;
    SkipBits(&r, 1);
    SkipProfileTierLevel(&r, maxSub);
    const uint32_t id = ReadUe(&r);
    if (id >= uint32_t(kMaxSps)) return;
    NoteSps(u, id, nal, size);
    Sps &s = u->sps[id];
    s.valid = false;
    const uint32_t chroma = ReadUe(&r);
    if (chroma > 3) return;
    s.separatePlanes = chroma == 3 && ReadBits(&r, 1);
    const uint32_t w = ReadUe(&r), h = ReadUe(&r);
    if (ReadBits(&r, 1))
        for (int i = 0; i < 4; ++i) ReadUe(&r);
    ReadUe(&r);
    ReadUe(&r); // bit depths
    const uint32_t pocBits = ReadUe(&r) + 4;
    if (pocBits > 16) return;
    s.log2MaxPocLsb = int(pocBits);
    const bool ordering = ReadBits(&r, 1);
    for (int i = ordering ? 0 : maxSub; i <= maxSub; ++i) {
        ReadUe(&r);
        ReadUe(&r);
        ReadUe(&r);
    }
    const uint32_t minCb = ReadUe(&r) + 3, diffCb = ReadUe(&r);
    ReadUe(&r);
    ReadUe(&r);
    ReadUe(&r);
    ReadUe(&r); // transform block sizes and depths
    if (minCb + diffCb > 6 || w == 0 || h == 0) return;
    const uint32_t ctb = 1u << (minCb + diffCb);
    s.ctbAddressBits = CeilLog2(((w + ctb - 1) / ctb) * ((h + ctb - 1) / ctb));
    if (ReadBits(&r, 1) && ReadBits(&r, 1)) SkipScalingListData(&r);
    SkipBits(&r, 2); // amp, sample adaptive offset
    if (ReadBits(&r, 1)) { // pcm
        SkipBits(&r, 8);
        ReadUe(&r);
        ReadUe(&r);
        SkipBits(&r, 1);
    }
    const uint32_t sets = ReadUe(&r);
    if (sets > uint32_t(kMaxRps)) return;
    s.numSets = int(sets);
    for (int i = 0; i < s.numSets; ++i)
        if (!ReadH265ShortTermSet(&r, i, s.sets, s.numSets, &s.sets[i])) return;
    s.longTermPresent = ReadBits(&r, 1);
    s.numLongTermSps = 0;
    if (s.longTermPresent) {
        const uint32_t lt = ReadUe(&r);
        if (lt > uint32_t(kMaxLongTermSps)) return;
        s.numLongTermSps = int(lt);
        for (int i = 0; i < s.numLongTermSps; ++i) {
            s.longTermLsbSps[i] = int(ReadBits(&r, s.log2MaxPocLsb));
            s.longTermUsedSps[i] = ReadBits(&r, 1);
        }
    }
    s.valid = !r.overrun;
}

void ReadPps(UnitReader *u, const uint8_t *nal, unsigned long size) {
    unsigned char rbsp[64];
    const unsigned long n = UnescapeNalPayload(nal + 2, size - 2, rbsp, sizeof rbsp);
    BitReader r = MakeBitReader(rbsp, n);
    const uint32_t id = ReadUe(&r), spsId = ReadUe(&r);
    if (id >= uint32_t(kMaxPps) || spsId >= uint32_t(kMaxSps)) return;
    Pps &p = u->pps[id];
    p.spsId = int(spsId);
    p.dependentSlices = ReadBits(&r, 1);
    p.outputFlagPresent = ReadBits(&r, 1);
    p.extraSliceHeaderBits = int(ReadBits(&r, 3));
    p.valid = !r.overrun;
}

bool Holds(const UnitReader *u, int poc) {
    for (int i = 0; i < u->refCount; ++i)
        if (u->refs[i] == poc) return true;
    return false;
}

bool HoldsLsb(const UnitReader *u, int lsb, int maxLsb) {
    for (int i = 0; i < u->refCount; ++i)
        if ((u->refs[i] & (maxLsb - 1)) == lsb) return true;
    return false;
}

// The first slice segment of a picture: its order count and reference
// picture set, checked against the pictures kept. False when it cannot be
// read (nothing is then claimed lost until a picture starts afresh).
bool CheckReferences(UnitReader *u, int type, int temporalId, const uint8_t *nal, unsigned long size,
                     bool *lost) {
    static thread_local unsigned char rbsp[kHeadBytes];
    const unsigned long n = UnescapeNalPayload(nal + 2, size - 2, rbsp, kHeadBytes);
    BitReader r = MakeBitReader(rbsp, n);
    const bool irap = type >= 16 && type <= 23;
    const bool idr = type == 19 || type == 20;
    if (!ReadBits(&r, 1)) return false; // not the first slice segment
    if (irap) SkipBits(&r, 1);
    const uint32_t ppsId = ReadUe(&r);
    if (ppsId >= uint32_t(kMaxPps) || !u->pps[ppsId].valid) return false;
    const Pps &p = u->pps[ppsId];
    const Sps &s = u->sps[p.spsId];
    if (!s.valid) return false;
    SkipBits(&r, unsigned(p.extraSliceHeaderBits));
    ReadUe(&r); // slice_type
    if (p.outputFlagPresent) SkipBits(&r, 1);
    if (s.separatePlanes) SkipBits(&r, 2);
    const int maxLsb = 1 << s.log2MaxPocLsb;
    const bool newSps = u->lastSpsPlusOne != p.spsId + 1 || u->lastSpsReplaced;
    u->lastSpsPlusOne = p.spsId + 1;
    u->lastSpsReplaced = false;
    // Pictures that start afresh: an IDR or BLA, or an IRAP at the start,
    // after an end of sequence or under a new SPS. The decoder drops the
    // RASL pictures of such a CRA, except under a new SPS alone (there they
    // are decoded from pictures made up, and are found to have lost them).
    const bool restart = idr || (type >= 16 && type <= 18) || !u->started || u->afterEos;
    const bool fresh = irap && (restart || newSps);
    // Another picture under a new SPS lost the IRAP picture that began its
    // sequence: nothing kept before is a picture of that sequence.
    if (newSps && !irap) u->refCount = 0;
    if (irap) u->skippingRasl = restart && !idr && type >= 21;
    if (fresh) u->trusted = true;
    int poc = 0;
    H265ShortTermSet set{};
    int longTerm[kMaxDeltas];
    bool longTermMsb[kMaxDeltas], longTermUsed[kMaxDeltas];
    int longTerms = 0;
    if (!idr) {
        const int lsb = int(ReadBits(&r, s.log2MaxPocLsb));
        int msb = 0;
        if (!fresh) {
            const int prevLsb = u->prevTid0Poc & (maxLsb - 1);
            const int prevMsb = u->prevTid0Poc - prevLsb;
            if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) msb = prevMsb + maxLsb;
            else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) msb = prevMsb - maxLsb;
            else msb = prevMsb;
        }
        poc = msb + lsb;
        if (!ReadBits(&r, 1)) {
            if (!ReadH265ShortTermSet(&r, s.numSets, s.sets, s.numSets, &set)) return false;
        } else if (s.numSets > 0) {
            const int idx = s.numSets > 1 ? int(ReadBits(&r, CeilLog2(uint32_t(s.numSets)))) : 0;
            if (idx >= s.numSets) return false;
            set = s.sets[idx];
        } else {
            return false;
        }
        if (s.longTermPresent) {
            const uint32_t fromSps = s.numLongTermSps > 0 ? ReadUe(&r) : 0;
            const uint32_t own = ReadUe(&r);
            if (fromSps > uint32_t(s.numLongTermSps) || fromSps + own > uint32_t(kMaxDeltas)) return false;
            longTerms = int(fromSps + own);
            int cycle = 0;
            for (int i = 0; i < longTerms; ++i) {
                if (i < int(fromSps)) {
                    const int idx = s.numLongTermSps > 1 ? int(ReadBits(&r, CeilLog2(uint32_t(s.numLongTermSps)))) : 0;
                    if (idx >= s.numLongTermSps) return false;
                    longTerm[i] = s.longTermLsbSps[idx];
                    longTermUsed[i] = s.longTermUsedSps[idx];
                } else {
                    longTerm[i] = int(ReadBits(&r, s.log2MaxPocLsb));
                    longTermUsed[i] = ReadBits(&r, 1);
                }
                longTermMsb[i] = ReadBits(&r, 1);
                if (longTermMsb[i]) {
                    // delta_poc_msb_cycle_lt adds up within each half of the list.
                    const uint32_t delta = ReadUe(&r);
                    if (delta > 65536) return false;
                    cycle = (i == 0 || i == int(fromSps)) ? int(delta) : cycle + int(delta);
                    const long long full = (long long)longTerm[i] + poc - lsb - (long long)cycle * maxLsb;
                    if (full < -(1LL << 30) || full > (1LL << 30)) return false;
                    longTerm[i] = int(full);
                }
            }
        }
        if (r.overrun) return false;
    }
    // A RASL picture of a CRA that began decoding predicts from pictures the
    // stream never had; the decoder drops it, so nothing is lost to others.
    const bool rasl = type == 8 || type == 9;
    if (u->trusted && !(rasl && u->skippingRasl)) {
        for (int i = 0; i < set.negative; ++i)
            if (set.used0[i] && !Holds(u, poc + set.delta0[i])) *lost = true;
        for (int i = 0; i < set.positive; ++i)
            if (set.used1[i] && !Holds(u, poc + set.delta1[i])) *lost = true;
        for (int i = 0; i < longTerms; ++i)
            if (longTermUsed[i] && !(longTermMsb[i] ? Holds(u, longTerm[i]) : HoldsLsb(u, longTerm[i], maxLsb)))
                *lost = true;
    }
    // The pictures kept are the ones the set names, and this one.
    int kept[kMaxRefs];
    int count = 0;
    for (int i = 0; i < u->refCount; ++i) {
        const int ref = u->refs[i];
        bool named = false;
        for (int j = 0; j < set.negative && !named; ++j) named = ref == poc + set.delta0[j];
        for (int j = 0; j < set.positive && !named; ++j) named = ref == poc + set.delta1[j];
        for (int j = 0; j < longTerms && !named; ++j)
            named = longTermMsb[j] ? ref == longTerm[j] : (ref & (maxLsb - 1)) == longTerm[j];
        if (named && count < kMaxRefs - 1) kept[count++] = ref;
    }
    kept[count++] = poc;
    std::memcpy(u->refs, kept, sizeof(int) * size_t(count));
    u->refCount = count;
    const bool subLayerNonReference = type <= 14 && type % 2 == 0;
    if (temporalId == 0 && !rasl && type != 6 && type != 7 && !subLayerNonReference) u->prevTid0Poc = poc;
    u->started = true;
    u->afterEos = false;
    return true;
}

} // namespace

UnitReader *CreateH265UnitReader() { return static_cast<UnitReader *>(av_mallocz(sizeof(UnitReader))); }

void FreeH265UnitReader(UnitReader **reader) { av_freep(reader); }

void ResetH265UnitReader(UnitReader *u) {
    if (!u) return;
    u->refCount = 0;
    u->started = false;
    u->afterEos = false;
    u->skippingRasl = false;
    u->trusted = false;
    u->lastSpsPlusOne = 0;
    u->lastSpsReplaced = false;
}

UnitFacts ReadH265UnitFactsWithReferences(UnitReader *u, const uint8_t *data, unsigned long length) {
    UnitFacts facts = ReadH265UnitFacts(nullptr, data, length);
    if (!u) return facts;
    for (unsigned long prefix = NextStartCodePrefix(data, length, 0); prefix + 5 < length;) {
        const unsigned long header = prefix + 3;
        const unsigned long next = NextStartCodePrefix(data, length, header);
        // A start code right behind another leaves no NAL header to read.
        if (next < header + 2) {
            prefix = next;
            continue;
        }
        const int type = H265NalType(data + header);
        if (type == kH265NalSps) ReadSps(u, data + header, next - header);
        else if (type == kNalPps) ReadPps(u, data + header, next - header);
        else if (type == kNalEos) u->afterEos = true;
        else if (H265CarriesPictureData(type)) {
            bool lost = false;
            const int temporalId = (data[header + 1] & 7) - 1;
            // Only the picture's first slice segment names its references; a
            // picture without it (incomplete) cannot be checked, and what it
            // would have kept is not known any more.
            if (!CheckReferences(u, type, temporalId, data + header, next - header, &lost)) u->trusted = false;
            facts.referenceLost = lost;
            facts.neverShown = (type == 8 || type == 9) && u->skippingRasl;
            break;
        }
        prefix = next;
    }
    return facts;
}
