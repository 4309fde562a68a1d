// --picture-info: one JSON line per written picture, with the facts the
// library reports for it and its presentation time, from the container's
// time stamp that the picture's access unit was tagged with.
#ifndef VANTOR_DECODE_PICTURE_INFO_H
#define VANTOR_DECODE_PICTURE_INFO_H

#include "vantordec.h"

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

// The tag of a unit whose packet has no time stamp.
constexpr long long kNoTimestampTag = INT64_MIN;

// The container's time stamp as the tag of its unit.
long long TagOfTimestamp(int64_t pts);

// Opens the lines' destination for the whole run: a file (made or emptied),
// or standard error for "-". Every input of the run writes to it. 0, or -1
// with a reason.
int OpenPictureInfo(const std::string &path, std::string *error);

// One line for picture number `number` (1, 2, ... of its input), its time
// in seconds by the stream's time base. `input` names it when several
// inputs share the destination (empty: one input). 0, or -1 with a reason.
int WritePictureInfo(const std::string &input, long number, const VANTORDEC_PICTURE_INFO &info,
                     AVRational timeBase, std::string *error);

#endif
