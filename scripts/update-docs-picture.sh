#!/usr/bin/env bash
# Renders docs/editor.png from the real editor: the plug-in test that holds the picture to the window
# (EditorWithIssues.ReadmePictureShowsTheCurrentEditor) writes it instead of comparing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSIVO_BUILD_DIR:-$root/build}"

cmake --build "$build" --target tessivo_plugin_tests
TESSIVO_UPDATE_EDITOR_REFERENCES=1 "$build/tests/plugin/tessivo_plugin_tests" \
  --gtest_filter='EditorWithIssues.ReadmePictureShowsTheCurrentEditor'
echo "Wrote $root/docs/editor.png"
