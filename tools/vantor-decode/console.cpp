#include "console.h"

#include <cstdio>
#include <mutex>

#include "host_console.h"

namespace {

std::mutex g_console;
bool g_progressOnScreen = false;

void ClearLocked() {
    if (g_progressOnScreen) std::fputs("\r\033[K", stderr);
    g_progressOnScreen = false;
}

} // namespace

void Report(const std::string &label, const std::string &message) {
    std::lock_guard<std::mutex> hold(g_console);
    ClearLocked();
    if (label.empty()) std::fprintf(stderr, "vantor-decode: %s\n", message.c_str());
    else std::fprintf(stderr, "vantor-decode: %s: %s\n", label.c_str(), message.c_str());
}

bool ProgressLineFits() { return StandardErrorIsTerminal(); }

void ShowProgressLine(const std::string &text) {
    std::lock_guard<std::mutex> hold(g_console);
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    g_progressOnScreen = true;
}

void ClearProgressLine() {
    std::lock_guard<std::mutex> hold(g_console);
    ClearLocked();
}
