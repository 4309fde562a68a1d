// Runs a whole stream through one decoder object and records what every call
// gave: its result, the size it reported and a hash of the picture, if one
// was written. Two runs of the same stream can then be compared call by call.
#pragma once

#include "vantordec.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scaletest {

struct CallRecord {
    int result = -2;
    unsigned short width = 0, height = 0;
    bool wrote = false;  // the output buffer changed
    uint64_t hash = 0;   // FNV-1a of the output buffer, when wrote
    bool operator==(const CallRecord &o) const {
        return result == o.result && width == o.width && height == o.height && wrote == o.wrote &&
               hash == o.hash;
    }
};

struct Stream {
    std::string name;
    std::vector<vtest::Bytes> units;
    unsigned short width = 0, height = 0; // the output size asked for: the stream's first
};

// The fixture split into access units, with the size of its first picture.
Stream LoadStream(const std::string &fixture);

CVantorDec *NewDecoder();
void DeleteDecoder(CVantorDec *d);

// Every access unit of the stream, one AVC_Decoder call each, into BGR24 at
// the stream's first size with flags.
std::vector<CallRecord> DecodeStream(CVantorDec *d, const Stream &s, unsigned char flags);

// End of stream: AVC_Flush until it returns 0 (at most 64 calls), one record
// per call that wrote a picture.
std::vector<CallRecord> FlushStream(CVantorDec *d, const Stream &s, unsigned char flags);

// The same on a fresh object, which is deleted afterwards.
std::vector<CallRecord> DecodeStreamOnNewObject(const Stream &s, unsigned char flags);

// The records that wrote a picture, in call order.
std::vector<CallRecord> Pictures(const std::vector<CallRecord> &calls);

} // namespace scaletest
