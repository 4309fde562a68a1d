# vantordec.dll for 32-bit Windows hosts: named as a Windows host expects,
# self-contained (the toolchain links the runtimes statically), exporting
# every public member of CVantorDec under its GCC and its MSVC-decorated
# name and the C functions of vantordec_c.h under their own, with an import library for MSVC linkers (vantordec.lib) beside
# mingw's (vantordec.dll.a).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(VANTORDEC_CLANG NAMES clang-14 clang REQUIRED)
find_program(VANTORDEC_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
find_program(VANTORDEC_OBJDUMP NAMES ${CMAKE_OBJDUMP} i686-w64-mingw32-objdump objdump REQUIRED)

set(VANTORDEC_EXPORTS_SCRIPT ${PROJECT_SOURCE_DIR}/platform/msvc_exports.py)
set(VANTORDEC_HEADER ${PROJECT_SOURCE_DIR}/include/vantordec.h)
set(VANTORDEC_C_HEADER ${PROJECT_SOURCE_DIR}/include/vantordec_c.h)
set(VANTORDEC_DEF ${CMAKE_CURRENT_BINARY_DIR}/vantordec_msvc_names.def)
set(VANTORDEC_IMPLIB_DEF ${CMAKE_CURRENT_BINARY_DIR}/vantordec_implib.def)
add_custom_command(
  OUTPUT ${VANTORDEC_DEF} ${VANTORDEC_IMPLIB_DEF}
  COMMAND ${Python3_EXECUTABLE} ${VANTORDEC_EXPORTS_SCRIPT} --clang ${VANTORDEC_CLANG}
          --header ${VANTORDEC_HEADER} --c-header ${VANTORDEC_C_HEADER}
          --def ${VANTORDEC_DEF} --implib-def ${VANTORDEC_IMPLIB_DEF}
  DEPENDS ${VANTORDEC_EXPORTS_SCRIPT} ${VANTORDEC_HEADER} ${VANTORDEC_C_HEADER}
  COMMENT "Export list of vantordec.dll from vantordec.h"
  VERBATIM)
target_sources(vantordec PRIVATE ${VANTORDEC_DEF})

set_target_properties(vantordec PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".dll.a")
add_custom_command(TARGET vantordec POST_BUILD
  COMMAND ${VANTORDEC_DLLTOOL} -m i386 -d ${VANTORDEC_IMPLIB_DEF} -D vantordec.dll
          -l $<TARGET_FILE_DIR:vantordec>/vantordec.lib
  COMMENT "Import library for MSVC linkers: vantordec.lib"
  VERBATIM)
