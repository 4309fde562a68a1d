#include "console.h"

#include <cstdio>
#include <mutex>

#include "host_console.h"

namespace {

std::mutex g_console;
size_t g_progressLines = 0; // on the terminal, the cursor at the end of the last

// Clears the lines from the last up, leaving the cursor where the first began.
void ClearLocked() {
    for (size_t i = 0; i < g_progressLines; ++i) std::fputs(i == 0 ? "\r\033[K" : "\033[A\r\033[K", stderr);
    g_progressLines = 0;
}

} // namespace

void Report(const std::string &label, const std::string &message) {
    std::lock_guard<std::mutex> hold(g_console);
    ClearLocked();
    if (label.empty()) std::fprintf(stderr, "vantor-decode: %s\n", message.c_str());
    else std::fprintf(stderr, "vantor-decode: %s: %s\n", label.c_str(), message.c_str());
}

bool ProgressLineFits() { return StandardErrorIsTerminal(); }

void ShowProgressLines(const std::vector<std::string> &lines) {
    std::lock_guard<std::mutex> hold(g_console);
    ClearLocked();
    for (size_t i = 0; i < lines.size(); ++i)
        std::fprintf(stderr, "%s%s\033[K", i ? "\n" : "", lines[i].c_str());
    g_progressLines = lines.size();
    std::fflush(stderr);
}

void ClearProgressLine() {
    std::lock_guard<std::mutex> hold(g_console);
    ClearLocked();
}
