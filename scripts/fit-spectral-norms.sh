#!/usr/bin/env bash
# Renders the reference recordings and regenerates the committed spectral norm table from them:
#   scripts/fit-spectral-norms.sh [SCRATCHDIR]     (default /tmp/tessivo-reference)
# The table is what the analyzer measures on the reference set; the benchmark and holdout sets, which
# share no programs, kits or voices with it, are left for measuring how well it carries over.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=${1:-/tmp/tessivo-reference}
build="$root/build"

"$root/scripts/render-reference-audio.sh" "$scratch" --set reference
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DTESSIVO_WITH_JUCE=OFF -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target tessivo-spectral-norms

table="$root/source/core/spectral/SpectralNormTable.cpp"
"$build/tools/spectral-norms/tessivo-spectral-norms" fit "$scratch/manifest.csv" >"$table.new"
mv "$table.new" "$table"
command -v clang-format >/dev/null && clang-format -i "$table"
echo "wrote $table"
