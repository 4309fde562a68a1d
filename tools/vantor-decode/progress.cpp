#include "progress.h"

#include <algorithm>
#include <cstdio>

std::string ProgressText(const std::string &label, const ProgressFigures &f) {
    char text[160];
    const double rate = f.seconds > 0 ? f.pictures / f.seconds : 0;
    const char *noun = f.pictures == 1 && f.total <= 0 ? "picture" : "pictures";
    if (f.total > 0) {
        // An edit list or --frames can end a run short of the count, a
        // container's count can be short of the pictures: never past 100%.
        const double percent = std::min(100.0, 100.0 * double(f.pictures) / double(f.total));
        std::snprintf(text, sizeof text, "%ld of %lld %s, %3.0f%%, %.1f pictures/s", f.pictures, f.total,
                      f.total == 1 ? "picture" : "pictures", percent, rate);
    } else if (f.permille >= 0) {
        std::snprintf(text, sizeof text, "%ld %s, %3.0f%%, %.1f pictures/s", f.pictures, noun,
                      f.permille / 10.0, rate);
    } else {
        std::snprintf(text, sizeof text, "%ld %s, %.1f pictures/s", f.pictures, noun, rate);
    }
    return label.empty() ? text : label + ": " + text;
}
