#include "pipeline/filter_hook.h"

void RunFilterHook(DecodeContext *, unsigned char, DeinterlaceFilter **) {}

void ReleaseFilter(DeinterlaceFilter **) {}
