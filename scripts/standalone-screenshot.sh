#!/usr/bin/env bash
# Starts the Standalone Tessivo on a virtual X display under a window manager, checks that its window
# shows the editor, has the window manager resize it to 150 % and checks that the editor scaled with it;
# saves screenshots of the display before and after and stops the program.
# Usage: standalone-screenshot.sh [path/to/Standalone/Tessivo] [output.png]
# Exits 77 (a skip for CTest) when xvfb-run, twm, xdotool or ImageMagick's import/identify are missing.
set -euo pipefail

# Second stage, run by xvfb-run on the virtual display: start, wait for the window, grab the screen, stop.
if [[ "${1:-}" == "--on-display" ]]; then
  binary="$2"
  output="$3"
  # A throw-away home keeps the Standalone's settings file out of the user's.
  home="$(mktemp -d)"
  # New windows are placed at once, without asking for a click, and get no title bar.
  printf 'RandomPlacement\nNoTitle\n' >"$home/.twmrc"
  twm -f "$home/.twmrc" >"$home/twm.log" 2>&1 &
  wm=$!
  trap 'kill "$wm" 2>/dev/null || true; rm -rf "$home"' EXIT
  HOME="$home" "$binary" >"$home/standalone.log" 2>&1 &
  pid=$!
  # import finds the window by its title once it is mapped; before that it reports the window missing
  # and then waits, so each try is cut short.
  window="$home/window.png"
  shown=0
  for _ in $(seq 1 40); do
    if timeout 2 import -window Tessivo "$window" 2>/dev/null; then
      shown=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  # Give the editor time for its first refreshes before grabbing the window and the screen.
  sleep 1
  resized="$home/resized.png"
  if ((shown)); then
    timeout 10 import -window Tessivo "$window"
    timeout 10 import -window root "$output"
    # The window manager applies the request; the editor keeps its aspect ratio inside the new size.
    id="$(xdotool search --name '^Tessivo$' | head -n 1)"
    xdotool windowsize "$id" 1770 1300
    sleep 1.5
    timeout 10 import -window Tessivo "$resized"
    timeout 10 import -window root "${output%.png}-resized.png"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  if ((! shown)); then
    echo "the Tessivo window did not appear" >&2
    cat "$home/standalone.log" >&2
    exit 1
  fi

  # The editor fills the window's lower part, from edge to edge. Its content is whole when, at the scale
  # of the window's width, the background shows in the margin at the bottom corners and the System log
  # panel's body just inside that margin.
  check_editor() {
    local image="$1" min_width="$2" max_width="$3"
    local width height scale colour x y
    read -r width height <<<"$(identify -format '%w %h' "$image")"
    echo "window ${width}x${height}"
    if ((width < min_width || width > max_width || height < width * 820 / 1180)); then
      echo "expected a window from $min_width to $max_width wide holding the editor, found ${width}x${height}" >&2
      return 1
    fi
    for point in "6 $((height - 6))" "$((width - 6)) $((height - 6))"; do
      read -r x y <<<"$point"
      colour="$(identify -format "%[hex:p{$x,$y}]" "$image")"
      if [[ "${colour^^}" != 0D0F12* ]]; then
        echo "expected the editor background 0D0F12 at $x,$y, found $colour" >&2
        return 1
      fi
    done
    scale="$(awk -v w="$width" 'BEGIN { printf "%.4f", w / 1180 }')"
    x="$(awk -v w="$width" -v s="$scale" 'BEGIN { printf "%d", w - 42 * s }')"
    y="$(awk -v h="$height" -v s="$scale" 'BEGIN { printf "%d", h - 28 * s }')"
    colour="$(identify -format "%[hex:p{$x,$y}]" "$image")"
    if [[ "${colour^^}" == 0D0F12* ]]; then
      echo "at scale $scale the System log panel is missing at $x,$y: the content did not follow the window" >&2
      return 1
    fi
    echo "editor at scale $scale"
  }
  check_editor "$window" 1180 1200
  check_editor "$resized" 1700 1840
  echo "screenshots: $output ${output%.png}-resized.png"
  exit 0
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${1:-$root/build/source/plugin/Tessivo_artefacts/Release/Standalone/Tessivo}"
output="${2:-$PWD/tessivo-standalone.png}"

for tool in xvfb-run twm xdotool import identify timeout awk; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
if [[ ! -x "$binary" ]]; then
  echo "no Standalone binary at $binary" >&2
  exit 1
fi
mkdir -p "$(dirname "$output")"

xvfb-run -a -s "-screen 0 2560x1920x24" bash "${BASH_SOURCE[0]}" --on-display "$binary" "$output"
