#!/usr/bin/env bash
# Fits the role suggestion's model and writes source/core/role/RoleModelTable.cpp.
#   scripts/fit-role-model.sh              render what is missing, extract, fit, write the table
#   scripts/fit-role-model.sh --evaluate   the committed table's accuracy on held-out 5-second clips
# It fits on the parts of scripts/render-role-parts.py ($ROLE_AUDIO, default /work/scratch/role-audio)
# and the reference and benchmark sets of scripts/render-reference-audio.sh ($REFERENCE_AUDIO/reference
# and /benchmark, default /work/scratch); it checks on the held-out parts of the first and the holdout set
# of the second, which shares no program, kit, voice or seed with the other two sets. Nothing rendered is
# committed. Needs the packages of scripts/install-deps.sh and a configured build directory ($BUILD_DIR,
# default build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
audio=${ROLE_AUDIO:-/work/scratch/role-audio}
sets=${REFERENCE_AUDIO:-/work/scratch}
build=${BUILD_DIR:-$root/build}
table=$root/source/core/role/RoleModelTable.cpp
python=/usr/bin/python3

cmake --build "$build" --target tessivo-role-features >/dev/null
extract="$build/tools/role-features/tessivo-role-features"

# extract MANIFEST NAME: feature rows of every 5-second clip, mono and stereo.
extract() {
  for channels in 1 2; do
    "$extract" "$1" --channels "$channels" --clip-seconds 5 >"$audio/$2-$channels.csv"
  done
}

reference_set() {
  [[ -f $sets/$1/manifest.csv ]] || "$root/scripts/render-reference-audio.sh" "$sets/$1" --set "$1" --jobs 2
}

mkdir -p "$audio"
"$python" "$root/scripts/render-role-parts.py" "$audio"
for split in fit holdout; do
  { head -1 "$audio/manifest.csv"; grep ",$split," "$audio/manifest.csv"; } >"$audio/$split.csv"
done

if [[ ${1:-} == --evaluate ]]; then
  reference_set holdout
  # The holdout set comes at 48 kHz; a 44.1 kHz copy checks the other rate on the same stems.
  copy=$audio/holdout-44100
  mkdir -p "$copy"
  { head -1 "$sets/holdout/manifest.csv"
    tail -n +2 "$sets/holdout/manifest.csv" | while IFS= read -r line; do
      path=${line%%,*}
      mkdir -p "$copy/$(dirname "$path")"
      [[ -f $copy/$path ]] || sox "$sets/holdout/$path" -r 44100 "$copy/$path"
      echo "$line"
    done; } >"$copy/manifest.csv"
  cp "$sets/holdout/manifest.csv" "$audio/holdout-set.csv"
  extract "$audio/holdout.csv" parts-holdout
  extract "$copy/manifest.csv" set-holdout-44100
  extract "$sets/holdout/manifest.csv" set-holdout-48000
  echo "== held-out parts (scripts/render-role-parts.py)"
  "$python" "$root/scripts/fit-role-model.py" "$audio"/parts-holdout-{1,2}.csv --table "$table" --evaluate
  echo
  echo "== holdout set (scripts/render-reference-audio.sh --set holdout, at 48 and 44.1 kHz)"
  "$python" "$root/scripts/fit-role-model.py" "$audio"/set-holdout-{44100,48000}-{1,2}.csv --table "$table" --evaluate
  echo
  echo "== both"
  "$python" "$root/scripts/fit-role-model.py" "$audio"/parts-holdout-{1,2}.csv \
    "$audio"/set-holdout-{44100,48000}-{1,2}.csv --table "$table" --evaluate
else
  reference_set reference
  reference_set benchmark
  extract "$audio/fit.csv" parts-fit
  # One mix per song: the masters rearranged without some parts drew bass, guitar and keys clips towards
  # Master (held-out parts 88 % -> 86 %); they serve the spectral norms and the evaluation.
  for set in reference benchmark; do
    grep -v -- '-mix-[a-z]*\.wav,' "$sets/$set/manifest.csv" >"$sets/$set/one-mix-per-song.csv"
    extract "$sets/$set/one-mix-per-song.csv" "set-$set"
  done
  "$python" "$root/scripts/fit-role-model.py" "$audio"/parts-fit-{1,2}.csv "$audio"/set-{reference,benchmark}-{1,2}.csv \
    --table "$table" --command "scripts/fit-role-model.sh"
fi
