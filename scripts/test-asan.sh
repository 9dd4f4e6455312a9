#!/usr/bin/env bash
# Builds the core, plug-in and CLI tests with ASan+UBSan in their own build folder and runs them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSIVO_ASAN_BUILD_DIR:-$root/build-asan}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVO_SANITIZE=address \
  -DTESSIVO_BUILD_BENCHMARKS=OFF
cmake --build "$build" --parallel "$(nproc)" --target tessivo_core_tests tessivo_plugin_tests tessivo_cli_tests

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
for suite in core/tessivo_core_tests plugin/tessivo_plugin_tests cli/tessivo_cli_tests; do
  echo "== $suite"
  "$build/tests/$suite" --gtest_brief=1
done
echo "sanitizer run clean"
