#!/usr/bin/env bash
# Fits the role suggestion's model and writes source/core/role/RoleModelTable.cpp.
#   scripts/fit-role-model.sh              render (if needed), extract, fit, write the table
#   scripts/fit-role-model.sh --evaluate   print the committed table's accuracy on the held-out parts
# Audio goes to $ROLE_AUDIO (default /work/scratch/role-audio); nothing there is committed. Needs the
# packages of scripts/install-deps.sh (fluidsynth, the soundfonts, hydrogen-data, espeak-ng, sox,
# python3-numpy) and a configured build directory ($BUILD_DIR, default build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
audio=${ROLE_AUDIO:-/work/scratch/role-audio}
build=${BUILD_DIR:-$root/build}
table=$root/source/core/role/RoleModelTable.cpp
python=/usr/bin/python3

"$python" "$root/scripts/render-role-parts.py" "$audio"
cmake --build "$build" --target tessivo-role-features >/dev/null
extract="$build/tools/role-features/tessivo-role-features"

for split in fit holdout; do
  { head -1 "$audio/manifest.csv"; grep ",$split," "$audio/manifest.csv"; } >"$audio/$split.csv"
  for channels in 1 2; do
    "$extract" "$audio/$split.csv" --channels "$channels" --clip-seconds 5 >"$audio/$split-features-$channels.csv"
  done
done

if [[ ${1:-} == --evaluate ]]; then
  "$python" "$root/scripts/fit-role-model.py" "$audio"/holdout-features-{1,2}.csv --table "$table" --evaluate
else
  "$python" "$root/scripts/fit-role-model.py" "$audio"/fit-features-{1,2}.csv --table "$table" \
    --command "scripts/fit-role-model.sh"
fi
