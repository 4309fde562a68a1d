#!/usr/bin/env python3
"""The DLL's export list, derived from the public header.

clang reads vantordec.h twice, once as Microsoft's compiler sees it
(i686-pc-windows-msvc) and once as mingw-w64's GCC does (i686-w64-mingw32),
and names every public member of CVantorDec both ways. From that:

  --def FILE       the .def for GNU ld: every MSVC-decorated name exported as
                   an alias of the GCC-named function (GCC's own names are
                   exported by the class's dllexport); constructors point at
                   this-returning functions of msvc_abi_win32.cpp instead
  --implib-def FILE  the .def for llvm-dlltool: the MSVC-decorated names of
                   the import library an MSVC linker takes
  --check FILE     FILE is `objdump -p` of the built DLL: fails unless it
                   exports every member under both names
  --list           prints the members, MSVC name and GCC name

With --c-header, the C functions of vantordec_c.h join the list: cdecl, so
their exported name is their own on both sides (GCC exports them through their
dllexport, the import library names them for MSVC linkers), and --check
fails unless each is exported.

So a member added to the header is exported without anyone writing its
decorated name, and a constructor with no this-returning function fails the
build instead of crashing an MSVC host.
"""
import argparse
import json
import re
import subprocess
import sys

CLASS = "CVantorDec"

# Constructors as MSVC decorates them -> our this-returning functions.
CONSTRUCTOR_FUNCTIONS = {
    "??0CVantorDec@@QAE@XZ": "VantorDecConstructForMsvc",
    "??0CVantorDec@@QAE@ABV0@@Z": "VantorDecCopyConstructForMsvc",
}


def class_members(clang, header, target):
    """(kind, name, mangled, implicit) of the public members, in header order."""
    out = subprocess.run(
        [clang, "--target=" + target, "-x", "c++", "-std=c++17", "-fsyntax-only",
         "-Xclang", "-ast-dump=json", header],
        check=True, capture_output=True, text=True).stdout
    tu = json.loads(out)
    for node in tu.get("inner", []):
        if node.get("kind") == "CXXRecordDecl" and node.get("name") == CLASS \
                and node.get("completeDefinition"):
            break
    else:
        sys.exit("%s: no definition of %s" % (header, CLASS))
    members = []
    access = "private" if node.get("tagUsed") == "class" else "public"
    for m in node.get("inner", []):
        kind = m.get("kind")
        if kind == "AccessSpecDecl":
            access = m.get("access")
            continue
        if kind not in ("CXXConstructorDecl", "CXXDestructorDecl", "CXXMethodDecl"):
            continue
        if m.get("isImplicit"):
            # Implicit members are declared after the written ones and keep
            # the class's public access.
            access_here = "public"
        else:
            access_here = access
        if access_here != "public" or m.get("isDeleted"):
            continue
        members.append((kind, m.get("name"), m.get("mangledName"), bool(m.get("isImplicit"))))
    return members


def msvc_destructor_name(name):
    # The AST names the vbase destructor (??_D, returns void); a caller calls
    # the complete one, ??1, whose encoding has no return type.
    m = re.fullmatch(r"\?\?_D(\w+)@@(Q[AE]E)XXZ", name)
    if not m:
        sys.exit("unexpected destructor name %s" % name)
    return "??1%s@@%s@XZ" % (m.group(1), m.group(2))


def c_functions(clang, header):
    """Names of the functions the C header declares, in header order."""
    out = subprocess.run(
        [clang, "--target=i686-w64-mingw32", "-x", "c", "-std=c99", "-fsyntax-only",
         "-Xclang", "-ast-dump=json", header],
        check=True, capture_output=True, text=True).stdout
    names = []
    for node in json.loads(out).get("inner", []):
        if node.get("kind") != "FunctionDecl" or node.get("isImplicit"):
            continue
        if node.get("storageClass") == "static":
            continue
        name = node.get("name")
        if name.startswith("vantordec_") and name not in names:
            names.append(name)
    if not names:
        sys.exit("%s: no C function found" % header)
    return names


def export_table(clang, header):
    msvc = class_members(clang, header, "i686-pc-windows-msvc")
    gnu = class_members(clang, header, "i686-w64-mingw32")
    written_gnu = [g for g in gnu if not g[3]]
    rows = []
    gi = 0
    for kind, name, mname, implicit in msvc:
        if kind == "CXXDestructorDecl":
            mname = msvc_destructor_name(mname)
        if implicit:
            # GCC defines implicit members inline in the caller; only the
            # MSVC side needs them, through a function of ours.
            gname = None
        else:
            if gi >= len(written_gnu) or written_gnu[gi][1] != name:
                sys.exit("the two readings of %s disagree at %s" % (header, name))
            gname = written_gnu[gi][2][1:]  # i686 C symbols carry one leading _
            gi += 1
        if kind == "CXXConstructorDecl":
            if mname not in CONSTRUCTOR_FUNCTIONS:
                sys.exit("constructor %s has no this-returning function in "
                         "platform/msvc_abi_win32.cpp" % mname)
            target = CONSTRUCTOR_FUNCTIONS[mname]
        else:
            target = gname
        if target is None:
            sys.exit("implicit member %s %s cannot be exported" % (kind, mname))
        rows.append((name, mname, gname, target))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clang", default="clang-14")
    ap.add_argument("--header", required=True)
    ap.add_argument("--c-header")
    ap.add_argument("--def", dest="def_file")
    ap.add_argument("--implib-def")
    ap.add_argument("--check")
    ap.add_argument("--list", action="store_true")
    args = ap.parse_args()
    rows = export_table(args.clang, args.header)
    cnames = c_functions(args.clang, args.c_header) if args.c_header else []

    if args.def_file:
        with open(args.def_file, "w") as f:
            f.write("EXPORTS\n")
            for _, mname, _, target in rows:
                f.write('  "%s" = %s\n' % (mname, target))
    if args.implib_def:
        with open(args.implib_def, "w") as f:
            f.write("LIBRARY vantordec.dll\nEXPORTS\n")
            for _, mname, _, _ in rows:
                f.write("  %s\n" % mname)
            for name in cnames:
                f.write("  %s\n" % name)
    if args.list:
        for name, mname, gname, target in rows:
            print("%-12s %-60s %s" % (name, mname, gname or "(" + target + ")"))
        for name in cnames:
            print("%-12s %-60s %s" % ("(C)", name, name))
    if args.check:
        text = open(args.check).read()
        exported = set(re.findall(r"^\s*\[\s*\d+\]\s+\+?(?:base\[\s*\d+\]\s+0x[0-9a-f]+\s+)?(\S+)",
                                  text, re.M))
        missing = []
        for name, mname, gname, _ in rows:
            for sym in (mname, gname):
                if sym and sym not in exported:
                    missing.append(sym)
        missing += [name for name in cnames if name not in exported]
        if missing:
            print("the DLL does not export:\n  " + "\n  ".join(missing), file=sys.stderr)
            return 1
        print("%d members of %s exported under their MSVC names, %d under GCC's, "
              "%d C functions under their own" % (len(rows), CLASS, sum(1 for r in rows if r[2]),
                                                  len(cnames)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
