#!/usr/bin/env bash
# Builds the two fuzz targets with Debian's clang 14 and libFuzzer (the
# library's objects instrumented for coverage, ASan + UBSan on) and runs each
# for a bounded time from the seed corpora made from the test fixtures. Any
# finding (crash, sanitizer report, broken check, timeout, memory blow-up)
# fails the run and is kept under build-fuzz/fuzz/run/TARGET/findings/.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]    (default 60; JOBS sets build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
"$(dirname "$0")/install-deps.sh" --fuzz

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVANTORDEC_BUILD_FUZZ=ON \
  -DVANTORDEC_BUILD_TESTS=OFF -DVANTORDEC_BUILD_BENCH=OFF -DVANTORDEC_BUILD_TOOLS=OFF
cmake --build build-fuzz -j"${JOBS:-$(nproc)}" --target fuzz_decode fuzz_deinterlace

# The call lock is shared by every process of the user; a runtime directory
# of the run's own gives the fuzzer a lock of its own, so it neither waits
# behind nor slows whatever else of the user decodes on this machine.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

failed=0
for t in decode deinterlace; do
  run=build-fuzz/fuzz/run/$t
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/findings"
  echo "== fuzz_$t for ${seconds}s"
  # A call that runs 25 s or needs 2 GB is a finding too: work per call is bounded.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$run/findings/" \
      "$run/corpus" "build-fuzz/fuzz/seeds/$t" >"$run/log" 2>&1; then
    failed=1
  fi
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$run/log" || true
  if [ -n "$(ls -A "$run/findings")" ]; then failed=1; fi
  if [ "$failed" -ne 0 ]; then
    tail -n 60 "$run/log"
    echo "fuzz_$t found a fault; inputs in $run/findings/:" >&2
    ls -l "$run/findings" >&2
    exit 1
  fi
done
echo "fuzzing found nothing"
