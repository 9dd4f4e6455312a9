#!/usr/bin/env bash
# Builds the framework-free core and the companion service with ASan+UBSan and with TSan, each in its own
# build folder, and runs their tests: memory errors, undefined behaviour and data races in the code the audio
# thread shares with other threads. Tests that count heap calls skip there (the sanitizer owns the allocator).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

for sanitizer in address thread; do
  build="${TESSIVO_SANITIZER_BUILD_DIR:-$root/build-sanitize}-$sanitizer"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVO_WITH_JUCE=OFF \
    -DTESSIVO_BUILD_BENCHMARKS=OFF -DTESSIVO_SANITIZE="$sanitizer"
  cmake --build "$build" --parallel "$(nproc)"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  for suite in core/tessivo_core_tests companion/tessivo_companion_tests; do
    echo "== $sanitizer: $suite"
    "$build/tests/$suite" --gtest_brief=1
  done
done
echo "sanitizer runs clean"
