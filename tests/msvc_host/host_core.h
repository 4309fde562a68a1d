// A host of vantordec written as the library's Windows hosts are: it uses
// nothing but the public header, so the same scenario builds as a 32-bit
// MSVC-ABI program (host_msvc.cpp, no C runtime) and as a Linux program
// (host_reference.cpp) whose output it must match line for line.
#pragma once

#include "vantordec.h"
#include "vantordec_c.h"

// What the scenario needs from its program.
struct HostIo {
    void *(*allocate)(unsigned long bytes); // zeroed, or null
    void (*release)(void *p);
    void (*print)(const char *text);        // one line, without its end
    // Copy-constructs an object into raw storage (CVantorDec c(src);),
    // which is never destroyed.
    CVantorDec *(*copyInto)(void *raw, const CVantorDec &src);
};

// Runs every call of the scenario on the stream and prints one line per
// step: its name, the size, the pictures written (as PictureWritten tells,
// AVC_Flush taking out the last ones) and their checksum.
// Returns 0, or 1 if a call failed.
int RunHostScenario(const HostIo &io, const unsigned char *stream, unsigned long size);
