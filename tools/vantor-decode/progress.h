// The progress lines shown on a terminal while inputs decode: one per input.
#ifndef VANTOR_DECODE_PROGRESS_H
#define VANTOR_DECODE_PROGRESS_H

#include <string>

struct ProgressFigures {
    long pictures = 0;    // written so far
    long long total = 0;  // the container's frame count; 0: it does not say
    int permille = -1;    // how far into the input by time; -1: the container does not say
    double seconds = 0;   // since the run began
};

// "label: 120 of 300 pictures, 40%, 61.2 pictures/s"; the total where the
// container counts frames, else the share of its duration where it gives
// one, else the count and rate alone. label may be empty.
std::string ProgressText(const std::string &label, const ProgressFigures &f);

#endif
