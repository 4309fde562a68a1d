// The progress line: the total and share where the container counts frames,
// the share of its duration where it gives one, else count and rate alone.
#include "progress.h"

#include <gtest/gtest.h>

namespace {

TEST(Progress, SaysAsMuchAsTheContainerKnows) {
    const struct {
        const char *label;
        ProgressFigures figures;
        const char *text;
    } cases[] = {
        {"", {120, 300, 500, 2.0}, "120 of 300 pictures,  40%, 60.0 pictures/s"},
        {"cam1.ts", {120, 300, -1, 2.0}, "cam1.ts: 120 of 300 pictures,  40%, 60.0 pictures/s"},
        {"", {310, 300, -1, 1.0}, "310 of 300 pictures, 100%, 310.0 pictures/s"},
        {"", {50, 0, 250, 1.0}, "50 pictures,  25%, 50.0 pictures/s"},
        {"", {1, 0, -1, 0.5}, "1 picture, 2.0 pictures/s"},
        {"x", {0, 0, -1, 0}, "x: 0 pictures, 0.0 pictures/s"},
    };
    for (const auto &c : cases) EXPECT_EQ(ProgressText(c.label, c.figures), c.text);
}

} // namespace
