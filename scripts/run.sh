#!/usr/bin/env bash
# The main job: install dependencies, build Tessivo, install the plug-ins for the current user and run
# tessivo-cli on a short spoken demo phrase.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSIVO_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)" --target Tessivo_VST3 Tessivo_LV2 Tessivo_Standalone tessivo-cli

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
"$cli" process "$demo/phrase.wav" --role Vocal \
  -o "$demo/phrase-cleaned.wav" --report "$demo/report.txt" --json "$demo/analysis.json" --snapshot "$demo/window.png"

echo "Command-line tool: $cli"
echo "Demo (role Vocal) on $demo/phrase.wav:"
echo "  cleaned audio: $demo/phrase-cleaned.wav"
echo "  report:        $demo/report.txt"
echo "  analysis JSON: $demo/analysis.json"
echo "  window:        $demo/window.png"
