#!/usr/bin/env bash
# Installs dependencies, builds everything (core, plug-in, tests, benchmarks) and runs every test, then the
# core's tests again under ASan+UBSan and TSan.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSIVO_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
bash "$root/scripts/test-sanitizers.sh"
