#!/usr/bin/env bash
# Soak outside CI: the processor under random automation (non-finite values included), random block sizes
# and state saved and restored from a second thread, built with ASan+UBSan. Usage:
#   scripts/soak.sh [SECONDS] [SEED]      (default 1800 s, seed 1)
# Fails on a non-finite output sample or parameter value, any sanitizer report, or growing memory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSIVO_ASAN_BUILD_DIR:-$root/build-asan}"
seconds="${1:-1800}"
seed="${2:-1}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVO_SANITIZE=address \
  -DTESSIVO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tessivo_soak

# Leak checking stays on: a leak at exit is a report like any other. A smaller quarantine fills within the
# first minute, so the resident memory the soak compares levels off early and growth means a real leak.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:quarantine_size_mb=32"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
"$build/tests/soak/tessivo_soak" "$seconds" "$seed"
