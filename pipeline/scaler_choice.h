// Which libswscale algorithm scales pictures to the size the host asks for.
// The host chooses it for the whole process; every context takes the choice
// once, when it is first opened, and keeps it through its reopens.
#pragma once

enum ScalerChoice {
    ScalerFastBilinear = 0, // the default: the cheapest, as pictures kept at their size need no more
    ScalerBilinear = 1,
    ScalerBicubic = 2,     // what FFmpeg's command line tools scale with
};

// Applies a choice for contexts opened from now on; false (nothing changed)
// for an unknown value.
bool ChooseScaler(int scaler);
int CurrentScaler();

// The SWS_* flag of a ScalerChoice.
int SwsFlagsOfScaler(int scaler);

// Reads "fast-bilinear", "bilinear" or "bicubic". False, with *scaler
// untouched, for anything else.
bool ParseScaler(const char *text, int *scaler);
