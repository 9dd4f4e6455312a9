#!/usr/bin/env bash
# Opens Tessivo's LV2 window in jalv.gtk3 (GTK 3, JACK's dummy driver) on a virtual X display under a
# click-to-focus window manager (openbox), with a metronome playing into it, and acts as a user would:
#   typing: clicks the Output value box, types 7 and Return; the Output knob must turn;
#   resizing: drags the corner resizer outwards; jalv's window must grow with the editor;
#             drags it inwards and reports whether the window shrank (jalv 1.6 keeps a resizable GTK
#             window at its size when a plug-in asks for less, so this is reported, not judged).
# Needs (Debian packages): jalv jackd2 openbox xvfb xdotool imagemagick. Not run in CI; run it by hand
# after a build. Usage: jalv-check.sh [BUNDLE_DIR]   (default build/.../LV2/Tessivo.lv2)
# Exits 0 when typing and growing worked, 1 when one did not, 77 when a tool is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bundle="${1:-$root/build/source/plugin/Tessivo_artefacts/Release/LV2/Tessivo.lv2}"
for tool in jalv.gtk3 jackd jack_metro jack_connect openbox Xvfb xdotool xwininfo import compare; do
  command -v "$tool" >/dev/null || { echo "jalv-check: $tool not installed"; exit 77; }
done
[[ -f "$bundle/dsp.ttl" ]] || { echo "jalv-check: no LV2 bundle at $bundle" >&2; exit 1; }

work="$(mktemp -d)"
mkdir -p "$work/lv2"
cp -R "$bundle" "$work/lv2/Tessivo.lv2"
display=":$((90 + RANDOM % 100))"
server="tessivo-check-$$"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1700x1200x24 >"$work/xvfb.log" 2>&1 & pids+=($!)
sleep 1
export DISPLAY="$display" JACK_DEFAULT_SERVER="$server" HOME="$work" LV2_PATH="$work/lv2"
openbox >"$work/openbox.log" 2>&1 & pids+=($!)
jackd -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 & pids+=($!)
sleep 2
jalv.gtk3 https://ombravex.com/plugins/tessivo >"$work/jalv.log" 2>&1 & pids+=($!)

# The editor is the 1180 x 820 X window inside jalv's window.
editor=""
for _ in $(seq 1 60); do
  editor="$(xwininfo -root -tree | awk '/\(has no name\): \(\)  1180x820\+0\+0/ { print $1; exit }')"
  [[ -n "$editor" ]] && break
  sleep 0.5
done
[[ -n "$editor" ]] || { echo "jalv-check: the plug-in window did not open"; cat "$work/jalv.log"; exit 1; }
jack_metro -n metro -b 300 -f 660 -D 150 -A 0.5 >"$work/metro.log" 2>&1 & pids+=($!)
sleep 1
jack_connect metro:300_bpm Tessivo:audio_in_1
jack_connect metro:300_bpm Tessivo:audio_in_2
sleep 2

geometry() { xwininfo -id "$editor" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
  /Width/ {w=$2} /Height/ {h=$2} END {print x, y, w, h}'; }
read -r x y w h < <(geometry)
failed=0

# Typing: the Output value box sits under the Output knob of Gain staging, at (402, 766) of the editor.
knob="110x66+$((x + 350))+$((y + 688))"
import -window root -crop "$knob" "$work/knob-before.png"
xdotool mousemove $((x + 402)) $((y + 766)) click 1
sleep 0.5
xdotool type --delay 100 7
xdotool key Return
sleep 1
import -window root -crop "$knob" "$work/knob-after.png"
changed="$(compare -metric AE "$work/knob-before.png" "$work/knob-after.png" null: 2>&1 || true)"
if [[ "${changed%% *}" -gt 50 ]]; then
  echo "typing: the Output knob turned after typing 7 ($changed pixels changed)"
else
  echo "typing: FAILED, the Output knob did not move"
  failed=1
fi

# Resizing with the editor's own corner.
drag() {
  xdotool mousemove $((x + w - 5)) $((y + h - 5)) mousedown 1
  for step in 1 2 3 4; do
    xdotool mousemove $((x + w - 5 + step * $1 / 4)) $((y + h - 5 + step * $2 / 4))
    sleep 0.2
  done
  xdotool mouseup 1
  sleep 1.5
}
drag 240 170
read -r _ _ grown_w grown_h < <(geometry)
if ((grown_w > w)); then
  echo "resize: the window grew from ${w}x${h} to ${grown_w}x${grown_h}"
else
  echo "resize: FAILED, the window stayed ${grown_w}x${grown_h} when dragged outwards"
  failed=1
fi
w=$grown_w h=$grown_h
drag -300 -210
read -r _ _ shrunk_w shrunk_h < <(geometry)
echo "resize: dragged inwards, the window is ${shrunk_w}x${shrunk_h} (was ${w}x${h})"
exit "$failed"
