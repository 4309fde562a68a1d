# The Highway targets every object library with Highway kernels compiles.
#
# Highway 1.0.3 leaves AVX2 out of 32-bit x86 builds as possibly failing to
# compile. With GCC 12 it compiles, passes the plane-operation and filter tests
# (under Wine), and runs the filter 1.3-1.5x faster than SSE4 on the same
# fixtures: the 32-bit DLL keeps it. AVX3 (AVX-512) does not compile there.
include_guard(GLOBAL)

function(vantordec_highway_targets target)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i[3-6]86)$")
    target_compile_definitions(${target} PUBLIC "HWY_BROKEN_TARGETS=(HWY_AVX3|HWY_AVX3_DL)")
  endif()
endfunction()
