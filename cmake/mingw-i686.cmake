# Cross-building for 32-bit Windows with Debian's mingw-w64 (posix threads:
# std::timed_mutex and std::thread need them). scripts/build-windows.sh passes
# VANTORDEC_WIN_DEPS, the prefix its FFmpeg, Highway and GoogleTest builds
# are installed in, and VANTORDEC_WINE_PREFIX for running the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
if(VANTORDEC_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VANTORDEC_WIN_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${VANTORDEC_WIN_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything but the system DLLs linked in: the C++ runtime, libgcc,
# winpthread, zlib and FFmpeg's static archives. -static makes the linker
# take lib*.a over lib*.dll.a; the override does the same for find_library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-static-libs.cmake)

if(VANTORDEC_WINE_PREFIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${VANTORDEC_WINE_PREFIX} WINEARCH=win32 WINEDEBUG=-all wine)
endif()

# FFmpeg is there as static archives only: its pkg-config files must give the
# static link line (zlib and the system DLLs it calls).
set(PKG_CONFIG_ARGN --static)
