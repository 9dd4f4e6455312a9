#!/usr/bin/env bash
# Drives a headless Ardour 7 session (Debian package `ardour`: ardour7-lua, ardour7-export) with Tessivo as a
# user would: a stereo track with a 20 s region, Tessivo inserted with a role and a few parameters, then
# repeated exports, a save and a reload. Judges each export by the WAV it wrote, since Ardour 7.3's own exit
# status is not reliable (it aborts or hangs in its export teardown with or without plug-ins).
#
# Usage: ardour-check.sh [--plugin lv2|none] [--runs N] [--build DIR] [--work DIR]
#   --plugin none   the same session without a plug-in, for Ardour's own failure rate
# LV2 only: headless Ardour 7.3 lists VST3 plug-ins only after a scan its GUI starts. Comparing with
# tessivo-cli (built at DIR/tools/cli) and reading the saved plug-in state need python3. Not run in CI:
# Ardour's own aborts make a short run flaky; run it by hand after a build.
# Exits 0 when every check passed, 1 when one failed, 77 when Ardour is not installed.
# Prints one line per export and a summary: complete, identical, aborted, hung.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
plugin=lv2
runs=5
build="$root/build"
work=""
while (($#)); do
  case "$1" in
    --plugin) plugin="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
command -v ardour7-lua >/dev/null && command -v ardour7-export >/dev/null || { echo "ardour7 not installed"; exit 77; }
[[ "$plugin" == lv2 || "$plugin" == none ]] || { echo "--plugin must be lv2 or none" >&2; exit 2; }

work="${work:-$(mktemp -d)}"
mkdir -p "$work"
export HOME="$work/home" # Ardour's configuration and caches stay out of the user's
mkdir -p "$HOME"
export LV2_PATH="$build/source/plugin/Tessivo_artefacts/Release/LV2:/usr/lib/lv2"
export TESSIVO_SESSION_DIR="$work/session" TESSIVO_SESSION_NAME=check TESSIVO_PLUGIN="$plugin"
export TESSIVO_SECONDS=20 TESSIVO_URI="https://ombravex.com/plugins/tessivo"
rm -rf "$TESSIVO_SESSION_DIR"

# The settings a user would make, as property URI suffix and value in the parameter's own units.
settings="trackRole=1 cleanupAmount=63 gateEnabled=1 delayEnabled=1 delayTimeMs=120 delayMix=30"
export TESSIVO_SETTINGS="$settings"

cat >"$work/create.lua" <<'EOF'
-- A session with one stereo track holding a 20 s noise region, and Tessivo after it.
AudioEngine:set_backend ("None (Dummy)", "", "")
local seconds = tonumber (os.getenv ("TESSIVO_SECONDS"))
local s = create_session (os.getenv ("TESSIVO_SESSION_DIR"), os.getenv ("TESSIVO_SESSION_NAME"), 48000)
assert (s, "could not create the session")
local tl = Session:new_audio_track (2, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
local track = tl:front ()
-- Ardour's own noise generator, bounced once into a region: the session then holds fixed audio.
local gen = ARDOUR.LuaAPI.new_luaproc (Session, "ACE Noise")
assert (not gen:isnil (), "no ACE Noise")
track:add_processor_by_index (gen, 0, nil, true)
local length = 48000 * seconds
local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), gen, true, "source")
assert (not region:isnil (), "bounce failed")
track:remove_processor (gen, nil, true)
track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false, 0, 0, false)

if os.getenv ("TESSIVO_PLUGIN") == "lv2" then
  local proc = ARDOUR.LuaAPI.new_plugin (Session, os.getenv ("TESSIVO_URI"), ARDOUR.PluginType.LV2, "")
  assert (not proc:isnil (), "Tessivo LV2 not found")
  track:add_processor_by_index (proc, 0, nil, true)
  ARDOUR.LuaAPI.usleep (200000)
  local a = proc:to_automatable ()
  for setting in string.gmatch (os.getenv ("TESSIVO_SETTINGS"), "%S+") do
    local key, value = string.match (setting, "([^=]+)=(.+)")
    local found = false
    for p in a:all_automatable_params ():iter () do
      local c = a:automation_control (p, false)
      if not c:isnil () and c:name () == "property-" .. os.getenv ("TESSIVO_URI") .. ":" .. key then
        c:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
        found = true
      end
    end
    assert (found, "no property " .. key)
  end
  ARDOUR.LuaAPI.usleep (200000)
end
Session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
EOF

cat >"$work/reload.lua" <<'EOF'
-- Reloads the session and prints each Tessivo property the host holds, and the plug-in's own saved state.
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = load_session (os.getenv ("TESSIVO_SESSION_DIR"), os.getenv ("TESSIVO_SESSION_NAME"))
assert (s, "could not load the session")
ARDOUR.LuaAPI.usleep (500000)
for r in Session:get_tracks ():iter () do
  local i = 0
  while true do
    local proc = r:nth_plugin (i)
    if proc:isnil () then break end
    local a = proc:to_automatable ()
    for p in a:all_automatable_params ():iter () do
      local c = a:automation_control (p, false)
      if not c:isnil () then print ("control", c:name (), c:get_value ()) end
    end
    i = i + 1
  end
end
-- A snapshot with Tessivo switched off: its export is the track's dry signal, for tessivo-cli.
for r in Session:get_tracks ():iter () do
  local proc = r:nth_plugin (0)
  if not proc:isnil () then proc:deactivate () end
end
Session:save_state ("dry", false, false, false, false, false)
close_session ()
quit ()
EOF

echo "== creating the session ($plugin)"
ardour7-lua "$work/create.lua" >"$work/create.log" 2>&1 || { cat "$work/create.log"; exit 1; }
session_file="$TESSIVO_SESSION_DIR/$TESSIVO_SESSION_NAME.ardour"
[[ -f "$session_file" ]] || { echo "no session file"; exit 1; }
# ardour7-export writes the session range, which Ardour 7.3's Lua bindings cannot set: add it to the
# saved session (positions in superclock ticks, 282240000 a second).
end=$((TESSIVO_SECONDS * 282240000))
sed -i "s|<Locations/>|<Locations><Location id=\"999999\" name=\"session\" start=\"a0\" end=\"a$end\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>|" "$session_file"
grep -q IsSessionRange "$session_file" || { echo "could not set the session range"; exit 1; }

# The data chunk of a WAV file as "offset bytes frame-size" (libsndfile's float WAVs also carry a PEAK chunk
# with a time stamp, so only the samples are compared). Prints "0 0 0" when unreadable.
wav_data() {
  local file="$1" offset=12 size id block=0 total
  [[ -f "$file" ]] || { echo "0 0 0"; return; }
  total=$(stat -c %s "$file")
  while ((offset + 8 <= total)); do
    id=$(dd if="$file" bs=1 skip="$offset" count=4 status=none)
    size=$(od -An -t u4 -j $((offset + 4)) -N 4 "$file" | tr -d ' ')
    if [[ "$id" == "fmt " ]]; then
      block=$(od -An -t u2 -j $((offset + 20)) -N 2 "$file" | tr -d ' ')
    elif [[ "$id" == data ]]; then
      echo "$((offset + 8)) $size $block"
      return
    fi
    offset=$((offset + 8 + size + size % 2))
  done
  echo "0 0 0"
}

expected_frames=$((TESSIVO_SECONDS * 48000))
complete=0 aborted=0 hung=0 identical=0 first=""
for run in $(seq 1 "$runs"); do
  out="$work/export-$run.wav"
  rm -f "$out"
  set +e
  timeout 180 ardour7-export -b float -o "$out" "$TESSIVO_SESSION_DIR" "$TESSIVO_SESSION_NAME" >"$work/export-$run.log" 2>&1
  status=$?
  set -e
  read -r data_offset data_bytes frame_bytes < <(wav_data "$out")
  frames=$((frame_bytes > 0 ? data_bytes / frame_bytes : 0))
  sum=$(tail -c +$((data_offset + 1)) "$out" 2>/dev/null | head -c "$data_bytes" | md5sum | cut -d' ' -f1)
  state="status $status"
  ((status == 124)) && { hung=$((hung + 1)); state="hung"; }
  ((status != 0 && status != 124)) && aborted=$((aborted + 1))
  if ((frames == expected_frames)); then
    complete=$((complete + 1))
    [[ -z "$first" ]] && first="$sum"
    [[ "$sum" == "$first" ]] && identical=$((identical + 1))
  fi
  echo "export $run: $state, $frames frames, md5 $sum"
done
echo "== $plugin: $runs exports, $complete complete, $identical identical to the first complete, $aborted aborted, $hung hung"

fail=0
((complete >= 1)) || { echo "no complete export"; fail=1; }
silence=$(head -c $((expected_frames * 8)) /dev/zero | md5sum | cut -d' ' -f1)
[[ "$first" != "$silence" ]] || { echo "the export is silent"; fail=1; }
((identical == complete)) || { echo "complete exports differ"; fail=1; }

if [[ "$plugin" == lv2 ]]; then
  echo "== reloading"
  ardour7-lua "$work/reload.lua" >"$work/reload.log" 2>&1 || { cat "$work/reload.log"; exit 1; }
  # Ardour 7.3's property controls keep only values the host itself set and do not save them, so after a
  # reload they read 0 whatever the plug-in holds; they are printed for the record, not judged.
  grep "^control property-" "$work/reload.log" | sed 's/^control /host control after reload: /'
  # The plug-in's own state, as Ardour saved it, must hold the role and every parameter that was set.
  state=$(find "$TESSIVO_SESSION_DIR/plugins" -name state.ttl | sort | tail -n1)
  if [[ -z "$state" ]]; then
    echo "no plug-in state saved"; fail=1
  elif ! command -v python3 >/dev/null; then
    echo "python3 missing: the saved plug-in state is not decoded"
  else
    for setting in $settings; do
      key="${setting%%=*}"
      want="${setting#*=}"
      got=$(python3 - "$state" "$key" <<'PY'
import re, struct, sys
text = open(sys.argv[1]).read()
blob = re.search(r':StateString> "(\d+)\.([^"]*)"', text)
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
size, chars = int(blob.group(1)), blob.group(2)
bits = 0
out = bytearray(size)
for i, c in enumerate(chars):  # JUCE's MemoryBlock base64: 6 bits a character, least significant first
    value = table.index(c)
    for b in range(6):
        bit = i * 6 + b
        if bit < size * 8 and value >> b & 1:
            out[bit // 8] |= 1 << (bit % 8)
magic, length = struct.unpack_from("<II", out)
xml = out[8:8 + length].decode()
match = re.search(r'<PARAM id="%s" value="([^"]*)"' % sys.argv[2], xml)
print(match.group(1) if match else "")
PY
)
      if awk -v a="$got" -v b="$want" 'BEGIN { exit !(a != "" && (a - b) ^ 2 < 1e-6) }'; then
        echo "saved state: $key = $got"
      else
        echo "saved state: $key = '$got', set $want"; fail=1
      fi
    done
  fi
fi
if [[ "$plugin" == lv2 && -n "$first" ]]; then
  echo "== against tessivo-cli"
  cli="$build/tools/cli/tessivo-cli"
  timeout 180 ardour7-export -b float -o "$work/dry.wav" "$TESSIVO_SESSION_DIR" dry >"$work/export-dry.log" 2>&1 || true
  read -r data_offset data_bytes frame_bytes < <(wav_data "$work/dry.wav")
  if [[ ! -x "$cli" ]]; then
    echo "no tessivo-cli at $cli"
  elif ((data_bytes != expected_frames * 8)); then
    echo "the dry export is incomplete"
  elif ! command -v python3 >/dev/null; then
    echo "python3 missing: no comparison with tessivo-cli"
  else
    cli_args=()
    for setting in $settings; do
      [[ "${setting%%=*}" == trackRole ]] && continue
      cli_args+=(--set "$setting")
    done
    role_index="$(sed -n 's/.*trackRole=\([0-9]*\).*/\1/p' <<<"$settings")"
    roles=(Auto Vocal Drums Bass Guitar Keys Synth AdLibs Master)
    reference=""
    for run in $(seq 1 "$runs"); do [[ -z "$reference" && -f "$work/export-$run.wav" ]] && reference="$work/export-$run.wav"; done
    for block in 256 512 1024 2048; do
      "$cli" process "$work/dry.wav" -o "$work/cli-$block.wav" --role "${roles[$role_index]}" "${cli_args[@]}" --block "$block" \
        >"$work/cli-$block.log" 2>&1 || { echo "tessivo-cli failed at block $block"; continue; }
      python3 - "$reference" "$work/cli-$block.wav" "$block" <<'PY'
import struct, sys
def samples(path):
    data = open(path, "rb").read()
    offset, fmt = 12, None
    while offset + 8 <= len(data):
        cid, size = data[offset:offset + 4], struct.unpack_from("<I", data, offset + 4)[0]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, offset + 8)
        if cid == b"data":
            body = data[offset + 8:offset + 8 + size]
            if fmt[0] == 3 or (fmt[0] == 0xFFFE and fmt[5] == 32):
                return struct.unpack("<%df" % (len(body) // 4), body)
            if fmt[5] == 16:
                return [v / 32768.0 for v in struct.unpack("<%dh" % (len(body) // 2), body)]
            if fmt[5] == 24:
                return [int.from_bytes(body[i:i + 3], "little", signed=True) / 8388608.0 for i in range(0, len(body), 3)]
        offset += 8 + size + size % 2
    return []
a, b = samples(sys.argv[1]), samples(sys.argv[2])
n = min(len(a), len(b))
peak = max((abs(x - y) for x, y in zip(a[:n], b[:n])), default=float("inf"))
print("block %s: %d of %d samples compared, largest difference %.3g" % (sys.argv[3], n, len(a), peak))
PY
    done
  fi
fi
echo "work files in $work"
exit "$fail"
