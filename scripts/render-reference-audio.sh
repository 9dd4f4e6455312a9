#!/usr/bin/env bash
# Renders clean stems of every role (Vocal, Drums, Bass, Guitar, Keys, Synth, Master) from Debian's
# soundfonts, drum kits and voices into OUTDIR, with OUTDIR/manifest.csv (path, role, source, set,
# key, ...). Deterministic: the same set gives the same bytes. The sets share no programs, kits,
# voices, recordings or seeds.
#   scripts/render-reference-audio.sh OUTDIR [--set reference|benchmark|holdout] [--jobs N]
set -euo pipefail
if (($# < 1)) || [[ $1 == -* ]]; then
  echo "usage: $0 OUTDIR [--set reference|benchmark|holdout] [--jobs N] [--cache DIR]" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for tool in fluidsynth sox espeak-ng; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
exec /usr/bin/python3 "$here/reference_audio.py" "$@"
