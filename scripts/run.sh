#!/usr/bin/env bash
# The main job: install dependencies, build Tessivo, install the plug-ins for the current user and run
# tessivo-cli on a short spoken demo phrase, with "Analyze Track" answered by tessivo-companion.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSIVO_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)" --target Tessivo_VST3 Tessivo_LV2 Tessivo_Standalone tessivo-cli tessivo-companion

artefacts="$build/source/plugin/Tessivo_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Tessivo.vst3" "$HOME/.lv2/Tessivo.lv2"
cp -R "$artefacts/VST3/Tessivo.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Tessivo.lv2" "$HOME/.lv2/"

echo "Installed for $(id -un):"
echo "  VST3:       $HOME/.vst3/Tessivo.vst3"
echo "  LV2:        $HOME/.lv2/Tessivo.lv2"
echo "  Standalone: $artefacts/Standalone/Tessivo"

# The demo recording is made at run time by espeak-ng (Debian package espeak-ng, GPL-3+), so no audio file is
# shipped: a 22.05 kHz mono spoken phrase with plenty of esses, played through Tessivo as a vocal track.
cli="$build/tools/cli/tessivo-cli"
demo="$build/demo"
mkdir -p "$demo"
espeak-ng -v en-us -s 150 -w "$demo/phrase.wav" \
  "Tessivo cleans up this short vocal take. Sibilant sounds, such as seven silver snakes, show the de-esser at work."

# The planning service answers the demo's "Analyze Track" on 127.0.0.1:8788 and is stopped however the
# script ends.
companion="$build/tools/companion/tessivo-companion"
"$companion" 2> "$demo/companion.log" &
companion_pid=$!
stop_companion() {
  kill "$companion_pid" 2>/dev/null || true
  wait "$companion_pid" 2>/dev/null || true
}
trap stop_companion EXIT
for _ in $(seq 200); do
  grep -q "listening on" "$demo/companion.log" && break
  if ! kill -0 "$companion_pid" 2>/dev/null; then
    echo "tessivo-companion did not start (the demo continues with whatever answers on port 8788):" >&2
    cat "$demo/companion.log" >&2
    break
  fi
  sleep 0.05
done

"$cli" process "$demo/phrase.wav" --role Vocal --analyze-track \
  -o "$demo/phrase-cleaned.wav" --report "$demo/report.txt" --json "$demo/analysis.json" --snapshot "$demo/window.png"
stop_companion
trap - EXIT

echo "Command-line tool: $cli"
echo "Planning service:  $companion"
echo "Demo (role Vocal, Analyze Track) on $demo/phrase.wav:"
echo "  cleaned audio: $demo/phrase-cleaned.wav"
echo "  report:        $demo/report.txt"
echo "  analysis JSON: $demo/analysis.json"
echo "  window:        $demo/window.png"
echo "  service log:   $demo/companion.log"
grep "^Planner:" "$demo/report.txt" | sed "s/^/  /" || true
