// What a host built with Microsoft's compiler needs beyond the aliases of the
// export list (msvc_exports.py): its constructor calls expect `this` back in
// EAX, and GCC's constructors return nothing, so the MSVC-named constructors
// are these functions, which construct in place and return the object.
// __thiscall like every member call of an MSVC host: `this` comes in ECX, any
// further argument on the stack, popped here.
#include "vantordec.h"

#include <new>

extern "C" __attribute__((thiscall)) CVantorDec *VantorDecConstructForMsvc(CVantorDec *self) {
    return new (self) CVantorDec();
}

// An MSVC host copying an object (CVantorDec b(a);) calls the class's implicit
// copy constructor through the DLL: a copy of the fields, as operator= makes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-copy"
extern "C" __attribute__((thiscall)) CVantorDec *
VantorDecCopyConstructForMsvc(CVantorDec *self, const CVantorDec *other) {
    return new (self) CVantorDec(*other);
}
#pragma GCC diagnostic pop
