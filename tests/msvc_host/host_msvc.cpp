// The scenario as a 32-bit Windows program built the way the library's hosts
// are: Microsoft's ABI (clang --target=i686-pc-windows-msvc, lld-link), the
// members called by their MSVC-decorated names through vantordec.lib. It
// needs no C runtime: kernel32 gives it files, memory and its output.
//
//   msvc_host.exe STREAM
#include "host_core.h"

extern "C" {
typedef void *HANDLE;
// The imports are declared by hand. __stdcall names carry the byte size of their arguments, so a
// parameter of another size would no longer match the import library and the link would fail.
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long);
__declspec(dllimport) int __stdcall WriteFile(HANDLE, const void *, unsigned long, unsigned long *, void *);
__declspec(dllimport) int __stdcall ReadFile(HANDLE, void *, unsigned long, unsigned long *, void *);
__declspec(dllimport) HANDLE __stdcall CreateFileA(const char *, unsigned long, unsigned long, void *,
                                                   unsigned long, unsigned long, HANDLE);
__declspec(dllimport) unsigned long __stdcall GetFileSize(HANDLE, unsigned long *);
__declspec(dllimport) int __stdcall CloseHandle(HANDLE);
__declspec(dllimport) HANDLE __stdcall GetProcessHeap();
__declspec(dllimport) void *__stdcall HeapAlloc(HANDLE, unsigned long, unsigned long);
__declspec(dllimport) int __stdcall HeapFree(HANDLE, unsigned long, void *);
__declspec(dllimport) const char *__stdcall GetCommandLineA();
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int);

// The compiler may call these for copies and zeroing of its own.
void *memset(void *d, int v, unsigned int n) {
    // Through a plain pointer the optimiser may turn this loop into a call to memset, which would
    // then call itself without end; volatile prevents that. memcpy below does the same.
    volatile unsigned char *p = static_cast<unsigned char *>(d);
    while (n--) *p++ = static_cast<unsigned char>(v);
    return d;
}
void *memcpy(void *d, const void *s, unsigned int n) {
    volatile unsigned char *p = static_cast<unsigned char *>(d);
    const unsigned char *q = static_cast<const unsigned char *>(s);
    while (n--) *p++ = *q++;
    return d;
}
}

// Stands in for the placement form in <new>. On this 32-bit target size_t is unsigned int.
inline void *operator new(unsigned int, void *p) noexcept { return p; }

namespace {

// Wraps to 0xFFFFFFF5, the unsigned form in which GetStdHandle takes its selector.
constexpr unsigned long kStdOutput = static_cast<unsigned long>(-11);
constexpr unsigned long kGenericRead = 0x80000000ul;
constexpr unsigned long kShareRead = 1, kOpenExisting = 3, kHeapZero = 8;
HANDLE const kInvalidHandle = reinterpret_cast<HANDLE>(-1);

// A request for 0 bytes becomes 1, so null means only that the allocation failed.
void *Allocate(unsigned long bytes) { return HeapAlloc(GetProcessHeap(), kHeapZero, bytes ? bytes : 1); }
void Release(void *p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

void Print(const char *text) {
    unsigned long n = 0;
    while (text[n]) ++n;
    // WriteFile needs somewhere to put the count when no OVERLAPPED is passed, even though the
    // count is not used.
    unsigned long written;
    HANDLE out = GetStdHandle(kStdOutput);
    WriteFile(out, text, n, &written, nullptr);
    WriteFile(out, "\n", 1, &written, nullptr);
}

CVantorDec *CopyInto(void *raw, const CVantorDec &src) { return new (raw) CVantorDec(src); }

// The first argument of the command line, quoted or not.
const char *FirstArgument(char *buffer, unsigned long size) {
    // The command line starts with the program's own name, which is skipped first. From "C:\my
    // dir\host.exe" "a b.264" the buffer receives a b.264.
    const char *c = GetCommandLineA();
    if (*c == '"') {
        for (++c; *c && *c != '"'; ++c) {
        }
        if (*c) ++c;
    } else {
        while (*c && *c != ' ') ++c;
    }
    while (*c == ' ') ++c;
    // Chosen before the opening quote is stepped over: a quoted argument may contain spaces, a
    // bare one ends at the first.
    const char end = *c == '"' ? '"' : ' ';
    if (*c == '"') ++c;
    // The copy stops one short of size to leave room for the terminator, so a longer argument is
    // cut.
    unsigned long n = 0;
    while (*c && *c != end && n + 1 < size) buffer[n++] = *c++;
    buffer[n] = 0;
    return n ? buffer : nullptr;
}

int Run() {
    char path[1024];
    if (!FirstArgument(path, sizeof path)) {
        Print("usage: msvc_host STREAM");
        return 2;
    }
    HANDLE f = CreateFileA(path, kGenericRead, kShareRead, nullptr, kOpenExisting, 0, nullptr);
    if (f == kInvalidHandle) {
        Print("cannot open the stream");
        return 2;
    }
    const unsigned long size = GetFileSize(f, nullptr);
    auto *data = static_cast<unsigned char *>(Allocate(size));
    unsigned long got = 0;
    // A short read counts as a failure. An empty file passes here and is turned down by
    // RunHostScenario, which wants at least four access units.
    const bool read = data && ReadFile(f, data, size, &got, nullptr) && got == size;
    CloseHandle(f);
    if (!read) {
        Print("cannot read the stream");
        return 2;
    }
    const HostIo io{Allocate, Release, Print, CopyInto};
    const int r = RunHostScenario(io, data, size);
    Release(data);
    return r;
}

} // namespace

// The exit code is 2 when the stream could not be named, opened or read, otherwise the scenario's
// 0 or 1.
extern "C" void __stdcall HostEntry() { ExitProcess(static_cast<unsigned int>(Run())); }
