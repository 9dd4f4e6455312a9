#!/usr/bin/env bash
# Measures "tessivo-cli batch" on a folder of recordings made here from real sources: espeak-ng speech in
# several voices, fluidsynth renders (FluidR3 GM) of short MIDI parts, and mixes of both, converted with sox
# to 44.1, 48 and 96 kHz, mono and stereo; plus one corrupt file and one unreadable one (a dangling link).
# Prints: --jobs 1 against --jobs 2 throughput, whether the outputs equal single "process" runs, the counts
# of a run killed halfway and rerun, and whether shards run through GNU parallel and merged equal one run.
#
# Usage: batch-check.sh [--build DIR] [--work DIR] [--kill INT|TERM|KILL]
# Needs espeak-ng, fluidsynth, fluid-soundfont-gm, sox, parallel and python3 (to write the MIDI parts).
# Not run in CI: it takes minutes. Exits 0 when every check passed, 1 when one failed, 77 when a tool is
# missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
work=""
killWith=INT
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --kill) killWith="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
for tool in espeak-ng fluidsynth sox parallel python3; do
  command -v "$tool" >/dev/null || { echo "$tool not installed"; exit 77; }
done
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
[[ -f "$soundfont" ]] || { echo "fluid-soundfont-gm not installed"; exit 77; }
cli="$build/tools/cli/tessivo-cli"
[[ -x "$cli" ]] || { echo "build $cli first" >&2; exit 2; }

work="${work:-$(mktemp -d)}"
in="$work/recordings"
rm -rf "$in" "$work"/out-* "$work"/ref
mkdir -p "$in/speech" "$in/music" "$in/mix" "$work/src" "$work/ref"

# MIDI parts: a walking bass, a drum groove, piano chords and a string line, 16 bars at 100 bpm.
python3 - "$work/src" <<'PY'
import struct, sys
def track(events):
    data = b""
    for delta, msg in events:
        v = delta; buf = [v & 0x7F]; v >>= 7
        while v: buf.insert(0, (v & 0x7F) | 0x80); v >>= 7
        data += bytes(buf) + bytes(msg)
    data += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data
def song(path, channel, program, notes):
    ev = [(0, [0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0]), (0, [0xC0 | channel, program])]
    for start_gap, length, pitches, vel in notes:
        for i, p in enumerate(pitches):
            ev.append((start_gap if i == 0 else 0, [0x90 | channel, p, vel]))
        for i, p in enumerate(pitches):
            ev.append((length if i == 0 else 0, [0x80 | channel, p, 0]))
    hdr = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480)
    open(path, "wb").write(hdr + track(ev))
roots = [36, 41, 43, 38]
bass = [(0, 460, [roots[(i // 8) % 4] + [0, 7, 12, 7][i % 4]], 100) for i in range(128)]
drums = []
for i in range(256):
    hit = [36] if i % 4 == 0 else [38] if i % 4 == 2 else []
    drums.append((0, 230, hit + [42], 90 + (i % 3) * 10))
chords = [(0, 1900, [r + 24, r + 28, r + 31], 80) for r in roots * 8]
strings = [(0, 950, [r + 36 + [0, 4, 7, 12][i % 4]], 70) for i, r in enumerate(roots * 16)]
song(sys.argv[1] + "/bass.mid", 0, 33, bass)
song(sys.argv[1] + "/drums.mid", 9, 0, drums)
song(sys.argv[1] + "/piano.mid", 0, 0, chords)
song(sys.argv[1] + "/strings.mid", 0, 48, strings)
PY

text="Good evening and welcome back. Tonight we talk about old radios, the people who repaired them, \
and the sound of a valve warming up in a quiet kitchen. My grandfather kept three of them on a shelf, \
and every Sunday he would take one down, open the back and clean the dust from the tubes. \
He said a radio that hums is a radio that is still alive."
voices=(en en-us en-gb-x-rp de fr es it nl pl sv pt en-us+f3)
rates=(44100 48000 96000)
i=0
for voice in "${voices[@]}"; do
  espeak-ng -v "$voice" -s 150 -w "$work/src/speech$i.wav" "$text" 2>/dev/null
  rate=${rates[$((i % 3))]}
  channels=$((1 + i % 2))
  sox -q "$work/src/speech$i.wav" -r "$rate" -c "$channels" -b 24 "$in/speech/voice-$i-$voice.wav" \
    gain -6 highpass 40 gain -n -$((3 + i % 9))
  i=$((i + 1))
done
for part in bass drums piano strings; do
  fluidsynth -ni -g 0.6 -r 48000 -F "$work/src/$part.wav" "$soundfont" "$work/src/$part.mid" >/dev/null 2>&1
done
j=0
for part in bass drums piano strings; do
  for variant in 0 1 2; do
    rate=${rates[$(((j + variant) % 3))]}
    channels=$((2 - variant % 2))
    ext=$([[ $variant == 2 ]] && echo flac || echo wav)
    sox -q "$work/src/$part.wav" -r "$rate" -c "$channels" "$in/music/$part-$variant.$ext" \
      trim 0 $((25 + variant * 10)) gain -$((variant * 4))
  done
  j=$((j + 1))
done
k=0
for part in bass piano strings drums; do
  for voice in 0 5; do
    sox -q -m "$work/src/$part.wav" "|sox $work/src/speech$((voice + k)).wav -r 48000 -c 2 -p" \
      -r "${rates[$((k % 3))]}" "$in/mix/$part-voice$((voice + k)).wav" trim 0 30
  done
  k=$((k + 1))
done
head -c 200000 /dev/urandom >"$in/corrupt.wav"
ln -sf "$in/was-deleted.wav" "$in/unreadable.wav"

files=$(find "$in" \( -type f -o -type l \) | wc -l)
echo "recordings: $files files in $in ($(du -sh "$in" | cut -f1)), rates and channels:"
find "$in" -type f ! -name corrupt.wav -exec sh -c 'echo "$(soxi -r "$1") Hz, $(soxi -c "$1") ch"' _ {} \; | sort | uniq -c | sed 's/^/  /'

failed=0
check() { if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; failed=1; fi; }
run() { # OUT JOBS [more args]: prints the wall and the CPU seconds (workers included) of one batch run
  local out="$1" jobs="$2" TIMEFORMAT='%R %U %S'
  shift 2
  { time "$cli" batch "$in" -O "$out" --jobs "$jobs" "$@" >"$out.log" 2>&1 || true; } 2>&1 |
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }'
}

echo "throughput (each run on a fresh output folder):"
read -r t1 cpu1 < <(run "$work/out-jobs1" 1)
read -r t2 cpu2 < <(run "$work/out-jobs2" 2)
good=$((files - 2))
# CPU seconds per wall second show what the scheduler gave: under another session's load with autogroup
# scheduling (/proc/sys/kernel/sched_autogroup_enabled) a session's share does not grow with its processes.
echo "  --jobs 1: ${t1} s, $(echo "scale=2; $good / $t1" | bc) files/s, CPU ${cpu1} s ($(echo "scale=2; $cpu1 / $t1" | bc) cores)"
echo "  --jobs 2: ${t2} s, $(echo "scale=2; $good / $t2" | bc) files/s, CPU ${cpu2} s ($(echo "scale=2; $cpu2 / $t2" | bc) cores)"
echo "  speed-up: $(echo "scale=2; $t1 / $t2" | bc)x; load average $(cut -d' ' -f1-3 /proc/loadavg)"
tail -1 "$work/out-jobs2.log" | sed 's/^/  /'
check "corrupt and unreadable files recorded as failed, the rest processed" \
  "grep -c ',failed,' '$work/out-jobs2/.tessivo-batch/summary.csv' | grep -qx 2 && grep -c ',processed,' '$work/out-jobs2/.tessivo-batch/summary.csv' | grep -qx $good"

echo "byte-identical to single process runs:"
same=0
while IFS= read -r file; do
  rel="${file#"$in"/}"
  "$cli" process "$file" -o "$work/ref/one.wav" >/dev/null 2>&1
  cmp -s "$work/ref/one.wav" "$work/out-jobs2/${rel%.*}.wav" && same=$((same + 1))
done < <(find "$in" -type f ! -name corrupt.wav)
check "$same of $good outputs identical" "[[ $same == $good ]]"

echo "killed halfway with SIG$killWith, then rerun:"
"$cli" batch "$in" -O "$work/out-resume" --jobs 2 >/dev/null 2>&1 &
pid=$!
# Halfway: once half the good files have their record.
while kill -0 "$pid" 2>/dev/null &&
  (($(find "$work/out-resume/.tessivo-batch" -name '*.state.json' 2>/dev/null | wc -l) < good / 2)); do
  sleep 0.05
done
kill "-$killWith" "$pid"
{ wait "$pid"; } 2>/dev/null || true
sleep 1
done_before=$(find "$work/out-resume/.tessivo-batch" -name '*.state.json' | wc -l)
partial=$(find "$work/out-resume" -name '.*' ! -name .tessivo-batch ! -path '*/.tessivo-batch/*' | wc -l)
echo "  finished before the kill: $done_before; temporaries left: $partial"
"$cli" batch "$in" -O "$work/out-resume" --jobs 2 >"$work/out-resume.log" 2>&1 || true
tail -1 "$work/out-resume.log" | sed 's/^/  rerun: /'
check "rerun skipped the $done_before finished files" \
  "grep -q \" processed, $done_before skipped, 2 failed\" '$work/out-resume.log'"
check "no temporaries left by the kill" "[[ $partial == 0 ]]"
check "resumed outputs equal the uninterrupted run's" "diff -r -q -x '.tessivo-batch' -x 'summary*' '$work/out-resume' '$work/out-jobs2' >/dev/null"

echo "4 shards through GNU parallel, merged:"
parallel --will-cite -j 2 "$cli" batch "$in" -O "$work/out-shards" --jobs 1 --shard {}/4 ::: 0 1 2 3 >/dev/null 2>&1 || true
for k in 0 1 2 3; do
  echo "  shard $k: $(($(wc -l <"$work/out-shards/.tessivo-batch/summary-shard-$k-of-4.csv") - 1)) files"
done
"$cli" batch --merge "$work/out-shards" >/dev/null || true
strip() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); [f.pop("seconds") for f in d["files"]]; print(json.dumps(d, sort_keys=True))' "$1"; }
check "merged summary equals the unsharded one (timings aside)" \
  "[[ \"\$(strip '$work/out-shards/.tessivo-batch/summary.json')\" == \"\$(strip '$work/out-jobs2/.tessivo-batch/summary.json')\" ]]"
check "sharded outputs equal the unsharded ones" "diff -r -q -x '.tessivo-batch' -x 'summary*' '$work/out-shards' '$work/out-jobs2' >/dev/null"
exit "$failed"
