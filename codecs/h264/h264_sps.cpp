#include "codecs/h264/h264_sps.h"

#include "codecs/h264/h264_exp_golomb.h"
#include "codecs/nal_payload.h"

#include <cstddef>
#include <cstring>

namespace {

// Room for the payload of any SPS a stream can carry: the largest one
// (twelve scaling lists, a 255-entry POC cycle of 32-bit offsets, two HRDs of
// 32 CPBs) is under 5 KB. A longer NAL unit is read as far as this goes,
// which for a real SPS is past its end.
constexpr size_t kScratchBytes = 8192;

constexpr int kNalTypeSps = 7;
constexpr int kMaxSpsId = 31;
constexpr int kMaxBitDepthMinus8 = 6;
constexpr int kMaxLog2Minus4 = 12;
constexpr int kMaxPocCycle = 255;
constexpr int kMaxDpbFrames = 16;
constexpr int kMaxCpbCount = 32;
constexpr int kMaxChromaLocType = 5;
constexpr int kExtendedSar = 255;
// The largest level's limit on either side of the frame, Sqrt(MaxFS * 8)
// macroblocks (16880 samples, well inside the host's 16-bit sizes).
constexpr long long kMaxSideMbs = 1055;

// The RBSP of a NAL unit with the emulation-prevention bytes (the 03 of every
// 00 00 03) taken out; at most kScratchBytes of it.
struct Rbsp {
    unsigned char bytes[kScratchBytes];
    size_t size;
};

// A bit reader that never reads past its end: a read that would gives 0 and
// marks the reader overrun, and every later read gives 0 too.
struct BitReader {
    const unsigned char *data;
    size_t bitCount;
    size_t pos;
    bool overrun;
    bool malformed;  // an exp-Golomb code with 32 or more leading zeros
};

bool Failed(const BitReader &r) { return r.overrun || r.malformed; }

uint32_t ReadBits(BitReader *r, int n) {
    if (r->overrun || r->bitCount - r->pos < size_t(n)) {
        r->overrun = true;
        r->pos = r->bitCount;
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++r->pos)
        v = (v << 1) | ((r->data[r->pos >> 3] >> (7 - (r->pos & 7))) & 1u);
    return v;
}


// Profiles whose SPS carries the chroma format, bit depths and scaling lists,
// as FFmpeg's reader has them, which decides the picture it makes: 144 (the
// old High 4:4:4) carries them, the 3D profiles 134, 135 and 139 do not.
bool HasChromaFields(int profileIdc) {
    switch (profileIdc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 144:
        return true;
    default:
        return false;
    }
}

// scaling_list(): only the syntax matters here, the values are the decoder's.
bool SkipScalingList(BitReader *r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && next != 0; ++j) {
        const long long delta = ReadSe(r);
        if (Failed(*r) || delta < -128 || delta > 127) return false;
        next = int((last + delta + 256) % 256);
        if (next != 0) last = next;
    }
    return !Failed(*r);
}

bool ReadChromaFormat(BitReader *r, SequenceParameterSet *sps) {
    const uint32_t chroma = ReadUe(r);
    if (Failed(*r) || chroma > 3) return false;
    sps->chromaFormatIdc = int(chroma);
    if (chroma == 3) sps->separateColourPlane = ReadFlag(r);
    const uint32_t lumaMinus8 = ReadUe(r);
    const uint32_t chromaMinus8 = ReadUe(r);
    if (Failed(*r) || lumaMinus8 > kMaxBitDepthMinus8 || chromaMinus8 > kMaxBitDepthMinus8) return false;
    sps->bitDepthLuma = 8 + int(lumaMinus8);
    sps->bitDepthChroma = 8 + int(chromaMinus8);
    ReadFlag(r);  // qpprime_y_zero_transform_bypass_flag
    sps->scalingMatrixPresent = ReadFlag(r);
    if (!sps->scalingMatrixPresent) return !Failed(*r);
    const int lists = chroma != 3 ? 8 : 12;
    for (int i = 0; i < lists; ++i) {
        if (ReadFlag(r) && !SkipScalingList(r, i < 6 ? 16 : 64)) return false;
    }
    return !Failed(*r);
}

bool InSeRange(long long v) { return v >= -2147483647LL && v <= 2147483647LL; }

bool ReadPictureOrder(BitReader *r, SequenceParameterSet *sps) {
    const uint32_t log2FrameNumMinus4 = ReadUe(r);
    const uint32_t pocType = ReadUe(r);
    if (Failed(*r) || log2FrameNumMinus4 > kMaxLog2Minus4 || pocType > 2) return false;
    sps->log2MaxFrameNum = 4 + int(log2FrameNumMinus4);
    sps->pocType = int(pocType);
    if (pocType == 0) {
        const uint32_t lsbMinus4 = ReadUe(r);
        sps->log2MaxPocLsb = 4 + int(lsbMinus4);
        return lsbMinus4 <= kMaxLog2Minus4 && !Failed(*r);
    }
    if (pocType == 1) {
        sps->deltaPicOrderAlwaysZero = ReadFlag(r);
        const long long nonRef = ReadSe(r);
        const long long topToBottom = ReadSe(r);
        const uint32_t cycle = ReadUe(r);
        if (Failed(*r) || !InSeRange(nonRef) || !InSeRange(topToBottom) || cycle > kMaxPocCycle) return false;
        sps->offsetForNonRefPic = int(nonRef);
        sps->offsetForTopToBottomField = int(topToBottom);
        sps->numRefFramesInPocCycle = int(cycle);
        for (uint32_t i = 0; i < cycle; ++i) {
            const long long offset = ReadSe(r);
            if (!InSeRange(offset) || Failed(*r)) return false;
            sps->offsetForRefFrame[i] = int(offset);
        }
    }
    return !Failed(*r);
}

// Crop units in luma samples: chroma subsampling, times two for field pairs.
void CropUnits(const SequenceParameterSet &sps, int *unitX, int *unitY) {
    const int chromaArrayType = sps.separateColourPlane ? 0 : sps.chromaFormatIdc;
    const int subWidth = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
    const int subHeight = chromaArrayType == 1 ? 2 : 1;
    *unitX = subWidth;
    *unitY = subHeight * (sps.frameMbsOnly ? 1 : 2);
}

bool ReadFrameSize(BitReader *r, SequenceParameterSet *sps) {
    const uint32_t refFrames = ReadUe(r);
    sps->gapsInFrameNumAllowed = ReadFlag(r);
    const long long widthInMbs = (long long)ReadUe(r) + 1;
    const long long heightInMapUnits = (long long)ReadUe(r) + 1;
    sps->frameMbsOnly = ReadFlag(r);
    if (Failed(*r) || refFrames > kMaxDpbFrames) return false;
    const long long frameHeightInMbs = heightInMapUnits * (sps->frameMbsOnly ? 1 : 2);
    if (widthInMbs > kMaxSideMbs || frameHeightInMbs > kMaxSideMbs || widthInMbs * frameHeightInMbs > kMaxFrameMbs) {
        sps->oversized = true;
        return false;
    }
    sps->maxNumRefFrames = int(refFrames);
    sps->widthInMbs = int(widthInMbs);
    sps->frameHeightInMbs = int(frameHeightInMbs);
    if (!sps->frameMbsOnly) sps->mbAdaptiveFrameField = ReadFlag(r);
    sps->direct8x8Inference = ReadFlag(r);
    return !Failed(*r);
}

bool ReadCropping(BitReader *r, SequenceParameterSet *sps) {
    const int codedWidth = sps->widthInMbs * 16;
    const int codedHeight = sps->frameHeightInMbs * 16;
    sps->width = codedWidth;
    sps->height = codedHeight;
    sps->frameCropping = ReadFlag(r);
    if (!sps->frameCropping) return !Failed(*r);
    const unsigned long long left = ReadUe(r), right = ReadUe(r), top = ReadUe(r), bottom = ReadUe(r);
    if (Failed(*r)) return false;
    int unitX = 1, unitY = 1;
    CropUnits(*sps, &unitX, &unitY);
    if ((left + right) * unitX >= (unsigned long long)codedWidth ||
        (top + bottom) * unitY >= (unsigned long long)codedHeight)
        return false;
    sps->cropLeft = int(left) * unitX;
    sps->cropRight = int(right) * unitX;
    sps->cropTop = int(top) * unitY;
    sps->cropBottom = int(bottom) * unitY;
    sps->width = codedWidth - sps->cropLeft - sps->cropRight;
    sps->height = codedHeight - sps->cropTop - sps->cropBottom;
    return true;
}

// How one part of the VUI went: read, cut off by the end of the data (the
// part and everything after it count as absent), or out of range.
enum VuiPart { VuiPartRead, VuiPartTruncated, VuiPartBad };

VuiPart Outcome(const BitReader &r, bool inRange) {
    if (r.malformed) return VuiPartBad;
    if (r.overrun) return VuiPartTruncated;
    return inRange ? VuiPartRead : VuiPartBad;
}

void SampleAspect(int idc, int *w, int *h) {
    static const unsigned char kSar[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                              {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                              {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
    const bool known = idc >= 0 && idc < 17;
    *w = known ? kSar[idc][0] : 0;
    *h = known ? kSar[idc][1] : 0;
}

VuiPart ReadAspectAndSignal(BitReader *r, SequenceParameterSet *sps) {
    const bool aspect = ReadFlag(r);
    int idc = 0, sarW = 0, sarH = 0;
    if (aspect) {
        idc = int(ReadBits(r, 8));
        if (idc == kExtendedSar) {
            sarW = int(ReadBits(r, 16));
            sarH = int(ReadBits(r, 16));
        } else {
            SampleAspect(idc, &sarW, &sarH);
        }
    }
    if (ReadFlag(r)) ReadFlag(r);  // overscan_info_present_flag, overscan_appropriate_flag
    const VuiPart aspectPart = Outcome(*r, true);
    if (aspectPart != VuiPartRead) return aspectPart;
    sps->aspectRatioPresent = aspect;
    sps->aspectRatioIdc = idc;
    sps->sarWidth = sarW;
    sps->sarHeight = sarH;

    const bool signal = ReadFlag(r);
    int format = 5, fullRange = 0, colour = 0, primaries = 2, transfer = 2, matrix = 2;
    if (signal) {
        format = int(ReadBits(r, 3));
        fullRange = int(ReadBits(r, 1));
        colour = int(ReadBits(r, 1));
        if (colour) {
            primaries = int(ReadBits(r, 8));
            transfer = int(ReadBits(r, 8));
            matrix = int(ReadBits(r, 8));
        }
    }
    const VuiPart signalPart = Outcome(*r, true);
    if (signalPart != VuiPartRead) return signalPart;
    sps->videoSignalTypePresent = signal;
    sps->videoFormat = format;
    sps->videoFullRange = fullRange != 0;
    sps->colourDescriptionPresent = colour != 0;
    sps->colourPrimaries = primaries;
    sps->transferCharacteristics = transfer;
    sps->matrixCoefficients = matrix;
    return VuiPartRead;
}

VuiPart ReadChromaLocation(BitReader *r, SequenceParameterSet *sps) {
    const bool present = ReadFlag(r);
    uint32_t top = 0, bottom = 0;
    if (present) {
        top = ReadUe(r);
        bottom = ReadUe(r);
    }
    const VuiPart part = Outcome(*r, top <= kMaxChromaLocType && bottom <= kMaxChromaLocType);
    if (part != VuiPartRead) return part;
    sps->chromaLocationPresent = present;
    sps->chromaSampleLocTop = int(top);
    sps->chromaSampleLocBottom = int(bottom);
    return VuiPartRead;
}

VuiPart ReadTiming(BitReader *r, SequenceParameterSet *sps) {
    const bool present = ReadFlag(r);
    uint32_t units = 0, scale = 0;
    bool fixed = false;
    if (present) {
        units = ReadBits(r, 32);
        scale = ReadBits(r, 32);
        fixed = ReadFlag(r);
    }
    const VuiPart part = Outcome(*r, true);
    if (part != VuiPartRead) return part;
    sps->timingInfoPresent = present;
    sps->numUnitsInTick = units;
    sps->timeScale = scale;
    sps->fixedFrameRate = fixed;
    return VuiPartRead;
}

// hrd_parameters(): skipped, only its extent and its CPB count matter.
bool SkipHrd(BitReader *r) {
    const uint32_t cpbCount = ReadUe(r) + 1;
    if (Failed(*r) || cpbCount > kMaxCpbCount) return false;
    ReadBits(r, 8);  // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < cpbCount && !Failed(*r); ++i) {
        ReadUe(r);    // bit_rate_value_minus1
        ReadUe(r);    // cpb_size_value_minus1
        ReadFlag(r);  // cbr_flag
    }
    ReadBits(r, 20);  // the four delay and offset lengths, 5 bits each
    return !Failed(*r);
}

VuiPart ReadHrdAndPicStruct(BitReader *r, SequenceParameterSet *sps) {
    const bool nal = ReadFlag(r);
    if (nal && !SkipHrd(r)) return Outcome(*r, false);
    const bool vcl = ReadFlag(r);
    if (vcl && !SkipHrd(r)) return Outcome(*r, false);
    const bool lowDelay = (nal || vcl) && ReadFlag(r);
    const bool picStruct = ReadFlag(r);
    const VuiPart part = Outcome(*r, true);
    if (part != VuiPartRead) return part;
    sps->nalHrdPresent = nal;
    sps->vclHrdPresent = vcl;
    sps->lowDelayHrd = lowDelay;
    sps->picStructPresent = picStruct;
    return VuiPartRead;
}

VuiPart ReadBitstreamRestriction(BitReader *r, SequenceParameterSet *sps) {
    sps->restrictionFlagBit = static_cast<unsigned long>(r->pos);
    const bool present = ReadFlag(r);
    uint32_t reorder = 0, buffering = 0;
    if (present) {
        ReadFlag(r);  // motion_vectors_over_pic_boundaries_flag
        ReadUe(r);    // max_bytes_per_pic_denom
        ReadUe(r);    // max_bits_per_mb_denom
        ReadUe(r);    // log2_max_mv_length_horizontal
        ReadUe(r);    // log2_max_mv_length_vertical
        reorder = ReadUe(r);
        buffering = ReadUe(r);
    }
    const VuiPart part = Outcome(*r, reorder <= kMaxDpbFrames && buffering <= kMaxDpbFrames);
    if (part != VuiPartRead) return part;
    sps->bitstreamRestrictionPresent = present;
    sps->maxNumReorderFrames = int(reorder);
    sps->maxDecFrameBuffering = int(buffering);
    return VuiPartRead;
}

// vui_parameters(), part by part; false only for a value out of range.
bool ReadVui(BitReader *r, SequenceParameterSet *sps) {
    VuiPart (*const parts[])(BitReader *, SequenceParameterSet *) = {
        ReadAspectAndSignal, ReadChromaLocation, ReadTiming, ReadHrdAndPicStruct, ReadBitstreamRestriction};
    for (auto part : parts) {
        const VuiPart outcome = part(r, sps);
        if (outcome == VuiPartBad) return false;
        if (outcome == VuiPartTruncated) {
            sps->vuiTruncated = true;
            return true;
        }
    }
    return true;
}

void SetInferredValues(SequenceParameterSet *sps) {
    std::memset(sps, 0, sizeof *sps);
    sps->chromaFormatIdc = 1;
    sps->bitDepthLuma = sps->bitDepthChroma = 8;
    sps->videoFormat = 5;  // unspecified
    sps->colourPrimaries = sps->transferCharacteristics = sps->matrixCoefficients = 2;  // unspecified
}

bool ReadFields(BitReader *r, SequenceParameterSet *sps) {
    sps->profileIdc = int(ReadBits(r, 8));
    sps->constraintFlags = int(ReadBits(r, 8)) & 0xFC;
    sps->levelIdc = int(ReadBits(r, 8));
    const uint32_t id = ReadUe(r);
    if (Failed(*r) || id > kMaxSpsId) return false;
    sps->spsId = int(id);
    if (HasChromaFields(sps->profileIdc) && !ReadChromaFormat(r, sps)) return false;
    if (!ReadPictureOrder(r, sps) || !ReadFrameSize(r, sps) || !ReadCropping(r, sps)) return false;
    sps->vuiFlagBit = static_cast<unsigned long>(r->pos);
    sps->vuiPresent = ReadFlag(r);
    if (Failed(*r)) return false;
    return !sps->vuiPresent || ReadVui(r, sps);
}

} // namespace

bool ReadSequenceParameterSet(const unsigned char *nalUnit, unsigned long size, SequenceParameterSet *sps) {
    if (!sps) return false;
    SetInferredValues(sps);
    if (!nalUnit || size < 2 || (nalUnit[0] & 0x80) || (nalUnit[0] & 0x1F) != kNalTypeSps) return false;
    // Zero bytes after the last byte of the RBSP belong to the byte stream
    // (trailing_zero_8bits, or the first byte of a four-byte start code).
    while (size > 1 && nalUnit[size - 1] == 0) --size;

    Rbsp rbsp;
    rbsp.size = UnescapeNalPayload(nalUnit + 1, size - 1, rbsp.bytes, kScratchBytes);
    BitReader r{rbsp.bytes, rbsp.size * 8, 0, false, false};
    sps->valid = ReadFields(&r, sps);
    return sps->valid;
}

namespace {

// MaxDpbMbs of H.264 Table A-1 for a level_idc; 0 for one it does not list.
// Level 1b is level_idc 9, or 11 with constraint_set3_flag in the profiles
// that have no level_idc of their own for it.
long MaxDpbMbs(const SequenceParameterSet &sps) {
    const bool cs3 = (sps.constraintFlags & 0x10) != 0;
    const bool level1b = sps.levelIdc == 9 ||
                         (sps.levelIdc == 11 && cs3 &&
                          (sps.profileIdc == 66 || sps.profileIdc == 77 || sps.profileIdc == 88));
    if (level1b) return 396;
    switch (sps.levelIdc) {
    case 10: return 396;
    case 11: return 900;
    case 12: case 13: case 20: return 2376;
    case 21: return 4752;
    case 22: case 30: return 8100;
    case 31: return 18000;
    case 32: return 20480;
    case 40: case 41: return 32768;
    case 42: return 34816;
    case 50: return 110400;
    case 51: case 52: return 184320;
    case 60: case 61: case 62: return 696320;
    default: return 0;
    }
}

constexpr long kLargestLevelDpbMbs = 696320;

// MaxDpbMbs of the smallest level whose MaxFS (Table A-1) holds frameMbs.
long FittingLevelDpbMbs(long frameMbs) {
    static const long kLevels[][2] = {{99, 396},     {396, 2376},    {792, 4752},    {1620, 8100},
                                      {3600, 18000}, {5120, 20480},  {8192, 32768},  {8704, 34816},
                                      {22080, 110400}, {36864, 184320}, {139264, 696320}};
    for (const auto &level : kLevels)
        if (frameMbs <= level[0]) return level[1];
    return kLargestLevelDpbMbs;
}

// Frames of a picture buffer of dpbMbs macroblocks at the SPS's frame size,
// at most the 16 every level allows.
int DpbFramesOf(const SequenceParameterSet &sps, long dpbMbs) {
    const long frames = dpbMbs / (long(sps.widthInMbs) * sps.frameHeightInMbs);
    return int(frames < kMaxDpbFrames ? frames : kMaxDpbFrames);
}

bool IntraOnly(const SequenceParameterSet &sps) {
    if (sps.profileIdc == 44) return true;
    const bool cs3 = (sps.constraintFlags & 0x10) != 0;
    switch (sps.profileIdc) {
    case 86: case 100: case 110: case 122: case 244: return cs3;
    default: return false;
    }
}

bool BaselineOnly(const SequenceParameterSet &sps) {
    return sps.profileIdc == 66 || (sps.constraintFlags & 0x80) != 0;
}

} // namespace

int ReorderDepth(const SequenceParameterSet &sps) {
    if (!sps.valid || IntraOnly(sps) || sps.pocType == 2) return 0;
    if (sps.bitstreamRestrictionPresent) return sps.maxNumReorderFrames;
    if (BaselineOnly(sps)) return 0;
    return LevelDpbFrames(sps);
}

int LevelDpbFrames(const SequenceParameterSet &sps) {
    if (!sps.valid) return 0;
    // A frame larger than its level's buffer gets the largest level's.
    const int frames = DpbFramesOf(sps, MaxDpbMbs(sps));
    return frames > 0 ? frames : DpbFramesOf(sps, kLargestLevelDpbMbs);
}

int MaxDpbFrames(const SequenceParameterSet &sps) {
    if (!sps.valid) return 0;
    const long signalled = MaxDpbMbs(sps);
    const long fitting = FittingLevelDpbMbs(long(sps.widthInMbs) * sps.frameHeightInMbs);
    return DpbFramesOf(sps, signalled > fitting ? signalled : fitting);
}
