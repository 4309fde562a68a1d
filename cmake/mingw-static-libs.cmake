# Read after CMake's Windows-GNU platform rules, which look for lib*.dll.a
# before lib*.a: every library this build finds is linked in statically.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
