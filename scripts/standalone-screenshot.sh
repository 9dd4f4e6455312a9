#!/usr/bin/env bash
# Starts the Standalone Tessivo on a virtual X display, checks that its window shows the editor,
# saves a screenshot of the display and stops the program.
# Usage: standalone-screenshot.sh [path/to/Standalone/Tessivo] [output.png]
# Exits 77 (a skip for CTest) when xvfb-run or ImageMagick's import/identify are not installed.
set -euo pipefail

# Second stage, run by xvfb-run on the virtual display: start, wait for the window, grab the screen, stop.
if [[ "${1:-}" == "--on-display" ]]; then
  binary="$2"
  output="$3"
  # A throw-away home keeps the Standalone's settings file out of the user's.
  home="$(mktemp -d)"
  trap 'rm -rf "$home"' EXIT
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
  if ((shown)); then
    timeout 10 import -window Tessivo "$window"
    timeout 10 import -window root "$output"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  if ((! shown)); then
    echo "the Tessivo window did not appear" >&2
    cat "$home/standalone.log" >&2
    exit 1
  fi
  read -r width height <<<"$(identify -format '%w %h' "$window")"
  echo "window ${width}x${height}"
  if ((width < 1180 || height < 820)); then
    echo "the window is smaller than the 1180 x 820 editor" >&2
    exit 1
  fi
  # The editor fills the window's lower part: near its bottom-left corner the window background shows.
  colour="$(identify -format "%[hex:p{6,$((height - 6))}]" "$window")"
  if [[ "${colour^^}" != 0D0F12* ]]; then
    echo "expected the editor background 0D0F12 inside the window, found $colour" >&2
    exit 1
  fi
  echo "screenshot: $output"
  exit 0
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${1:-$root/build/source/plugin/Tessivo_artefacts/Release/Standalone/Tessivo}"
output="${2:-$PWD/tessivo-standalone.png}"

for tool in xvfb-run import identify timeout; do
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

xvfb-run -a -s "-screen 0 1600x1200x24" bash "${BASH_SOURCE[0]}" --on-display "$binary" "$output"
