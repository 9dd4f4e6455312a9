#!/usr/bin/env bash
# The main job: install dependencies, build Tessivo and install the plug-ins for the current user.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSIVO_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$(nproc)" --target Tessivo_VST3 Tessivo_LV2 Tessivo_Standalone

artefacts="$build/source/plugin/Tessivo_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Tessivo.vst3" "$HOME/.lv2/Tessivo.lv2"
cp -R "$artefacts/VST3/Tessivo.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Tessivo.lv2" "$HOME/.lv2/"

echo "Installed for $(id -un):"
echo "  VST3:       $HOME/.vst3/Tessivo.vst3"
echo "  LV2:        $HOME/.lv2/Tessivo.lv2"
echo "  Standalone: $artefacts/Standalone/Tessivo"
