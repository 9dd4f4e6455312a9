#!/usr/bin/python3
"""Repair ear benchmark: recording faults injected into clean stems, found and removed.

Each mode injects one fault at graded severities into the benchmark stems (seeded), runs
tessivo-cli over the faulty and the clean stem with the repairs on and nothing else, and prints a
table and PASS/FAIL per goal:

  hum       50/60 Hz +-1 % (half of them drifting), 3-10 harmonics, 20-40 dB under the programme
  dc        0.01-0.03 per channel
  noise     white, pink and fan-like (brown) noise, 25-40 dB under the programme
  codec     MP3 96-128 kbit/s (lame), Vorbis -q 0..2 (oggenc), Opus 10-12 kbit/s (opusenc keeps
            the full band at 48 kHz from about 16 kbit/s up), decoded and re-aligned
  polarity  one channel of a stereo stem inverted
  clicks    30 and 120 a minute, 1-8 samples, random sign, 12-24 dB over the local level
  clipping  0.1 % and 1 % of samples clipped, then raised back to a ceiling under 0 dBFS
  plosives  20-40 ms thumps below 150 Hz at phrase onsets of voices
  clean     the clean stems: false alarms and third-octave collateral
  long      (only when named) an hour of stems with clicks piped into the CLI: peak memory
            against a 10-minute stream, and the listed click times

The programme level is gated as loudness is (400 ms blocks, -70 and -10 gates), unweighted, with a
full-scale sine at 0 dB. "Removed" is the injected energy against what is left of it, out(faulty) -
out(clean), after the first 2 s. With --ffmpeg the same figures are measured for ffmpeg's filter on
the faulty file, as ours are and "alone", against the clean stem.

  repair_benchmark.py --cli build/tools/cli/tessivo-cli [--mode hum,dc] [--ffmpeg] [--stems 20]
  repair_benchmark.py --fake      an oracle that knows the faults checks the benchmark itself
"""

import argparse
import csv
import hashlib
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from scipy import signal
from scipy.io import wavfile

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RENDER = os.path.join(REPO, "scripts", "render-reference-audio.sh")
ROLES = ["Vocal", "Drums", "Bass", "Guitar", "Keys", "Synth", "Master"]
VOICE_ROLES = {"Vocal", "AdLibs"}
MODES = ["hum", "dc", "noise", "codec", "polarity", "clicks", "clipping", "plosives", "clean"]
EXTRA_MODES = ["long"]  # minutes of processing: only when asked for

SETTLE_SEC = 2.0  # the ear needs this long to hear a fault; repairs are scored after it
QUIET_UNDER_DB = 30.0  # a 400 ms window this far under the programme is a quiet passage
AUDIBLE_RANGE_DB = 40.0  # collateral counts third-octave bands within this of the loudest
CLICK_TOLERANCE_SEC = 0.005
PLOSIVE_TOLERANCE_SEC = 0.025
PLOSIVE_LOW_HZ = 150.0
THIRD_OCTAVES = 1000.0 * 2.0 ** (np.arange(-16, 14) / 3.0)  # 25 Hz to 20 kHz

# Severity grades per mode: (label, parameters drawn within them).
GRADES = {
    "hum": [("20-25 dB under", (20.0, 25.0)), ("27-33 dB under", (27.5, 32.5)),
            ("35-40 dB under", (35.0, 40.0))],
    "dc": [("0.010-0.015", (0.010, 0.015)), ("0.025-0.030", (0.025, 0.030))],
    "noise": [(f"{colour} {lo:.0f}-{hi:.0f} dB under", (colour, lo, hi))
              for colour in ("white", "pink", "fan") for lo, hi in ((25.0, 30.0), (35.0, 40.0))],
    "codec": [("mp3", ("mp3", [96, 112, 128])), ("vorbis", ("vorbis", [0, 1, 2])),
              ("opus", ("opus", [10, 12]))],
    "polarity": [("one channel inverted", None)],
    "clicks": [("30/min", 30.0), ("120/min", 120.0)],
    "clipping": [("0.1 %", 0.001), ("1 %", 0.01)],
    "plosives": [("10-15 dB over the lows", (10.0, 15.0)),
                 ("15-20 dB over the lows", (15.0, 20.0))],
}

# The goals: (mode, figure, comparison, target, what it says). Shares are fractions.
GOALS = [
    ("hum", "found", ">=", 0.95, "%", "found, frequency within 0.5 %"),
    ("hum", "removed", ">=", 25.0, "dB", "removed (median)"),
    ("hum", "beyondPeer", ">", 0.0, "dB", "removed beyond the bandreject comb alone (median)"),
    ("dc", "found", ">=", 0.95, "%", "found"),
    ("dc", "removed", ">=", 30.0, "dB", "removed (median)"),
    ("dc", "beyondPeer", ">", 0.0, "dB", "removed beyond highpass=f=10 alone (median)"),
    ("noise", "found", ">=", 0.95, "%", "found"),
    ("noise", "removedQuiet", ">=", 5.0, "dB", "removed in quiet passages (median)"),
    ("noise", "againstClean", ">=", 3.0, "dB", "nearer the clean input in quiet passages (median)"),
    ("noise", "beyondPeer", ">=", 0.0, "dB", "nearer the clean input than afftdn (median)"),
    ("codec", "found", ">=", 0.95, "%", "found, cutoff within 1/6 octave"),
    ("polarity", "found", ">=", 0.95, "%", "found"),
    ("clicks", "recall", ">=", 0.90, "%", "events found within 5 ms"),
    ("clicks", "falseEvents", "<=", 0.10, "%", "reported events that are false"),
    ("clicks", "cleanReports", "<=", 0, "n", "clean stems with clicks reported"),
    ("clicks", "removed", ">=", 15.0, "dB", "removed (median)"),
    ("clicks", "beyondPeer", ">=", 0.0, "dB", "removed beyond adeclick (median)"),
    ("clipping", "found", ">=", 1.0, "%", "found"),
    ("clipping", "restored", ">=", 6.0, "dB", "error against the unclipped falls by (median)"),
    ("clipping", "beyondPeer", ">=", 0.0, "dB", "fall beyond adeclip (median)"),
    ("plosives", "recall", ">=", 0.90, "%", "bursts found on voices"),
    ("plosives", "instrumentReports", "<=", 0, "n", "instrument stems with plosives reported"),
    ("plosives", "removed", ">=", 10.0, "dB", "burst energy below 150 Hz down (median)"),
    ("plosives", "phraseChange", "<=", -20.0, "dB", "change to the rest of the phrase (median)"),
    ("plosives", "beyondPeer", ">=", 0.0, "dB", "burst down beyond a 100 Hz high-pass (median)"),
    ("clean", "falseAlarms", "<=", 1 / 50, "%", "stems with a fault reported"),
    ("clean", "clicksOrClipping", "<=", 0, "n", "stems with clicks or clipping reported"),
    ("long", "memoryGrowth", "<=", 16.0, "MB", "peak memory beyond that of a 10-minute stream"),
    ("long", "recall", ">=", 0.90, "%", "listed clicks found within 5 ms"),
    ("long", "falseEvents", "<=", 0.10, "%", "listed clicks that are false"),
    ("long", "countError", "<=", 0.10, "%", "reported count off the injected one"),
    ("clean", "collateralMean", "<=", 0.5, "dB", "worst mean third-octave change"),
    ("clean", "collateralMax", "<=", 1.5, "dB", "worst single third-octave change"),
]

# What the oracle of --fake leaves of each fault, in dB under it.
ORACLE_LEFT_DB = {"hum": 40.0, "dc": 45.0, "noise": 8.0, "clicks": 25.0, "clipping": 20.0,
                  "plosives": 20.0}


class BenchmarkError(Exception):
    pass


# --- Audio ---------------------------------------------------------------------------------------

def read(path):
    """Any WAV as float64 frames x channels, 24-bit included."""
    try:
        rate, x = wavfile.read(path)
    except ValueError:
        import wave
        with wave.open(path, "rb") as w:
            rate, ch, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
            raw = np.frombuffer(w.readframes(w.getnframes()), np.uint8)
        if width != 3:
            raise
        b = raw.reshape(-1, 3).astype(np.int32)
        v = (b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)) << 8 >> 8
        return rate, (v / 8388608.0).reshape(-1, ch)
    if x.dtype == np.int16:
        x = x / 32768.0
    elif x.dtype == np.int32:
        x = x / 2147483648.0
    elif x.dtype == np.uint8:
        x = (x - 128.0) / 128.0
    x = np.asarray(x, np.float64)
    return rate, x[:, None] if x.ndim == 1 else x


def write_float(path, rate, x):
    tmp = path + ".tmp.wav"
    wavfile.write(tmp, rate, np.asarray(x, np.float32))
    os.replace(tmp, path)


def write_pcm16(path, rate, x):
    wavfile.write(path, rate, np.round(np.clip(x, -1.0, 32767 / 32768) * 32768).astype(np.int16))


def energy(x, mask=None):
    return float(np.sum(x ** 2 if mask is None else x[mask] ** 2))


def ratio_db(a, b):
    return 10.0 * math.log10((a + 1e-20) / (b + 1e-20))


def level_db(ms):
    """Mean square as a level, a full-scale sine at 0 dB."""
    return 10.0 * math.log10(2.0 * ms + 1e-30)


def programme_db(x, rate):
    """Gated programme level: 400 ms blocks overlapping by 75 %, the absolute gate at -70 and the
    relative gate 10 dB under the mean of the blocks above it; channels averaged, unweighted."""
    ms = np.mean(x ** 2, axis=1)
    block, hop = int(0.4 * rate), int(0.1 * rate)
    if len(ms) < block:
        return level_db(float(np.mean(ms)))
    c = np.concatenate([[0.0], np.cumsum(ms)])
    starts = np.arange(0, len(ms) - block + 1, hop)
    blocks = (c[starts + block] - c[starts]) / block
    loud = blocks[10 * np.log10(2 * blocks + 1e-30) > -70.0]
    if not len(loud):
        return -70.0
    gate = level_db(float(np.mean(loud))) - 10.0
    return level_db(float(np.mean(loud[10 * np.log10(2 * loud + 1e-30) > gate])))


def power_spectrum(x, rate):
    p = None
    for ch in range(x.shape[1]):
        f, pc = signal.welch(x[:, ch], rate, nperseg=16384, noverlap=8192)
        p = pc if p is None else p + pc
    return f, p / x.shape[1]


def band_db(f, p, lo, hi):
    sel = (f >= lo) & (f < hi)
    return 10 * math.log10(float(np.sum(p[sel])) + 1e-30)


def third_octave_db(x, rate):
    f, p = power_spectrum(x, rate)
    centres = THIRD_OCTAVES[THIRD_OCTAVES * 2 ** (1 / 6) < rate / 2]
    return np.array([band_db(f, p, c * 2 ** (-1 / 6), c * 2 ** (1 / 6)) for c in centres])


def fine_bands(x, rate):
    """1/24-octave powers from 1 kHz to 95 % of Nyquist, and the loudest third-octave band's
    power, for finding where a spectrum ends."""
    f, p = power_spectrum(x, rate)
    centres = 1000.0 * 2 ** (np.arange(0, 200) / 24)
    centres = centres[centres * 2 ** (1 / 48) < 0.95 * rate / 2]
    powers = np.array([np.sum(p[(f >= c * 2 ** (-1 / 48)) & (f < c * 2 ** (1 / 48))])
                       for c in centres])
    loudest = max(np.sum(p[(f >= c * 2 ** (-1 / 6)) & (f < c * 2 ** (1 / 6))])
                  for c in THIRD_OCTAVES)
    return centres, powers + 1e-30, loudest


def origin_edge_hz(x, rate):
    """Where a spectrum ends abruptly (resampled or band-limited by its origin): the lowest
    1/24-octave edge with everything above it at least 30 dB under the sixth of an octave below."""
    centres, powers, _ = fine_bands(x, rate)
    levels = 10 * np.log10(powers)
    for i in range(4, len(centres) - 2):
        if np.mean(levels[i - 4:i]) - np.max(levels[i + 1:]) >= 30.0:
            return float(centres[i] * 2 ** (-1 / 48))
    return None


def codec_cutoff_hz(clean, decoded, rate):
    """The lowest 1/24-octave edge above which the codec took away at least 20 dB of the stem's
    content, where that content is within 50 dB of its loudest third-octave band. None when the
    codec removed nothing audible."""
    centres, before, loudest = fine_bands(clean, rate)
    _, after, _ = fine_bands(decoded, rate)
    above_before = np.cumsum(before[::-1])[::-1]
    above_after = np.cumsum(after[::-1])[::-1]
    for i in range(len(centres)):
        if above_before[i] < loudest * 1e-5:
            return None
        if above_after[i] <= 0.01 * above_before[i]:
            return float(centres[i] * 2 ** (-1 / 48))
    return None


def align(y, ref, max_lag):
    """y shifted onto ref by the cross-correlation of their channel sums, cut or padded to its
    length."""
    a, b = ref.mean(axis=1), y.mean(axis=1)
    n = 1 << int(math.ceil(math.log2(len(a) + len(b))))
    c = np.fft.irfft(np.fft.rfft(b, n) * np.conj(np.fft.rfft(a, n)), n)
    lags = np.concatenate([np.arange(0, max_lag + 1), np.arange(-max_lag, 0)])
    lag = int(lags[np.argmax(np.concatenate([c[:max_lag + 1], c[-max_lag:]]))])
    y = y[lag:] if lag >= 0 else np.concatenate([np.zeros((-lag, y.shape[1])), y])
    if len(y) < len(ref):
        y = np.concatenate([y, np.zeros((len(ref) - len(y), y.shape[1]))])
    return y[:len(ref)], lag


def lowpass(x, rate, freq):
    sos = signal.butter(4, freq, "low", fs=rate, output="sos")
    return signal.sosfiltfilt(sos, x, axis=0)


def coloured_noise(n, channels, rate, colour, rng):
    """Independent Gaussian noise per channel, shaped in frequency: white, pink (-3 dB/octave) or
    fan-like (-6 dB/octave above 40 Hz, flat under it; no tones)."""
    white = rng.standard_normal((n, channels))
    if colour == "white":
        return white
    spectrum = np.fft.rfft(white, axis=0)
    f = np.fft.rfftfreq(n, 1 / rate)
    shape = 1 / np.sqrt(np.maximum(f, 20.0)) if colour == "pink" else 1 / np.maximum(f, 40.0)
    shape[0] = 0.0
    return np.fft.irfft(spectrum * shape[:, None], n, axis=0)


# --- Injection: one function per fault; each returns (faulty audio, truth) -----------------------

def inject_hum(x, rate, rng, grade):
    under = rng.uniform(*grade)
    mains = rng.choice([50.0, 60.0])
    f0 = mains * (1 + rng.uniform(-0.01, 0.01))
    drift = rng.uniform(-0.05, 0.05) if rng.random() < 0.5 else 0.0
    harmonics = rng.randint(3, 10)
    t = np.arange(len(x)) / rate
    freq = f0 + drift * (t / t[-1] - 0.5)  # centred, so f0 is the mean
    phase = 2 * np.pi * np.cumsum(freq) / rate
    hum = np.zeros(len(x))
    for k in range(1, harmonics + 1):
        amp = 1.0 if k == 1 else rng.uniform(0.5, 1.0) * k ** -rng.uniform(0.5, 1.5)
        hum += amp * np.sin(k * phase + rng.uniform(0, 2 * np.pi))
    target_ms = 10 ** ((programme_db(x, rate) - under) / 10) / 2
    hum *= math.sqrt(target_ms / np.mean(hum ** 2))
    return x + hum[:, None], {"frequencyHz": f0, "driftHz": drift, "harmonics": harmonics,
                              "underDb": under, "levelDb": level_db(target_ms) - 3.0103}


def inject_dc(x, rate, rng, grade):
    offsets = [rng.choice([-1.0, 1.0]) * rng.uniform(*grade) for _ in range(x.shape[1])]
    return x + np.array(offsets)[None, :], {"offset": offsets}


def inject_noise(x, rate, rng, grade):
    colour, lo, hi = grade
    under = rng.uniform(lo, hi)
    noise = coloured_noise(len(x), x.shape[1], rate,
                           colour, np.random.default_rng(rng.getrandbits(64)))
    target_ms = 10 ** ((programme_db(x, rate) - under) / 10) / 2
    noise *= math.sqrt(target_ms / np.mean(noise ** 2))
    return x + noise, {"colour": colour, "underDb": under,
                       "rmsDbfs": 10 * math.log10(target_ms)}


CODECS = {
    "mp3": (".mp3", lambda q, src, enc: ["lame", "--quiet", "-b", str(q), src, enc],
            lambda enc, dec: ["lame", "--quiet", "--decode", enc, dec]),
    "vorbis": (".ogg", lambda q, src, enc: ["oggenc", "-Q", "-q", str(q), "-o", enc, src],
               lambda enc, dec: ["oggdec", "-Q", "-o", dec, enc]),
    "opus": (".opus", lambda q, src, enc: ["opusenc", "--quiet", "--bitrate", str(q), src, enc],
             lambda enc, dec: ["opusdec", "--quiet", "--rate", "48000", enc, dec]),
}


def inject_codec(x, rate, rng, grade):
    codec, settings = grade
    q = rng.choice(settings)
    ext, encode, decode = CODECS[codec]
    with tempfile.TemporaryDirectory(prefix="repair-codec-") as tmp:
        src, enc, dec = (os.path.join(tmp, n) for n in ("in.wav", "coded" + ext, "out.wav"))
        write_pcm16(src, rate, x)
        for cmd in (encode(q, src, enc), decode(enc, dec)):
            done = subprocess.run(cmd, capture_output=True, text=True)
            if done.returncode != 0:
                raise BenchmarkError(f"{cmd[0]} failed: {done.stderr.strip()[:200]}")
        dec_rate, y = read(dec)
    if dec_rate != rate:
        y = signal.resample_poly(y, rate, dec_rate, axis=0)
    y, delay = align(y, x, 8192)
    return y, {"codec": codec, "setting": q, "delaySamples": delay,
               "cutoffHz": codec_cutoff_hz(x, y, rate)}


def inject_polarity(x, rate, rng, grade):
    flipped = rng.randrange(x.shape[1])
    y = x.copy()
    y[:, flipped] *= -1
    corr = float(np.corrcoef(x[:, 0], x[:, 1])[0, 1]) if np.std(x[:, 1]) > 0 else 0.0
    return y, {"channel": flipped, "cleanCorrelation": corr}


def local_rms(x, centre, half):
    seg = x[max(0, centre - half):centre + half]
    return math.sqrt(float(np.mean(seg ** 2))) if len(seg) else 0.0


def inject_clicks(x, rate, rng, per_minute):
    seconds = len(x) / rate
    count = max(1, round(per_minute * seconds / 60))
    floor = math.sqrt(10 ** ((programme_db(x, rate) - 30.0) / 10) / 2)
    starts = []
    while len(starts) < count:
        s = int(rng.uniform(0.02, seconds - 0.02) * rate)
        if all(abs(s - o) > 0.02 * rate for o in starts):
            starts.append(s)
    y = x.copy()
    times = []
    for s in sorted(starts):
        width = rng.randint(1, 8)
        ref = max(local_rms(x, s, int(0.005 * rate)), floor)
        amp = min(0.9, ref * 10 ** (rng.uniform(12.0, 24.0) / 20))
        sign = rng.choice([-1.0, 1.0])
        pulse = [sign * amp * rng.uniform(0.5, 1.0) for _ in range(width)]
        y[s:s + width] += np.array(pulse)[:, None]
        times.append((s + (width - 1) / 2) / rate)
    return y, {"perMinute": per_minute, "timesSec": times}


def inject_clipping(x, rate, rng, share):
    threshold = float(np.sort(np.abs(x).ravel())[int((1 - share) * x.size)])
    ceiling = 10 ** (-rng.uniform(0.1, 3.0) / 20)
    gain = ceiling / threshold
    return gain * np.clip(x, -threshold, threshold), {
        "share": share, "threshold": threshold, "gain": gain, "ceiling": ceiling,
        "clippedSamples": int(np.count_nonzero(np.abs(x) > threshold))}


def phrase_onsets(x, rate):
    """Starts of phrases and words: a 10 ms frame that rises to within 20 dB of the programme
    after at least 80 ms under it; at least 0.5 s apart."""
    hop = int(0.01 * rate)
    frames = len(x) // hop
    ms = np.mean(x[:frames * hop] ** 2, axis=1).reshape(frames, hop).mean(axis=1)
    level = 10 * np.log10(2 * ms + 1e-30)
    threshold = programme_db(x, rate) - 20.0
    onsets, quiet = [], 0
    for i, lev in enumerate(level):
        if lev >= threshold and quiet >= 8 and (not onsets or i * hop - onsets[-1] > rate // 2):
            onsets.append(i * hop)
        quiet = quiet + 1 if lev < threshold else 0
    return onsets


def inject_plosives(x, rate, rng, grade):
    prog_ms = 10 ** (programme_db(x, rate) / 10) / 2
    lows = lowpass(x, rate, PLOSIVE_LOW_HZ)
    y = x.copy()
    bursts = []
    for onset in phrase_onsets(x, rate):
        duration = rng.uniform(0.020, 0.040)
        n = int(duration * rate)
        start = max(0, onset - int(0.005 * rate))
        if start + n + int(0.1 * rate) > len(x):
            continue
        t = np.arange(n) / rate
        thump = np.sin(2 * np.pi * rng.uniform(50.0, 100.0) * t) * np.exp(-t / (duration / 3))
        thump += 0.3 * np.random.default_rng(rng.getrandbits(64)).standard_normal(n)
        thump *= np.minimum(1.0, t / 0.002)
        thump = lowpass(np.concatenate([thump, np.zeros(n)])[:, None], rate,
                        PLOSIVE_LOW_HZ)[:, 0]
        local = max(float(np.mean(lows[onset:onset + int(0.1 * rate)] ** 2)), prog_ms * 1e-3)
        over = rng.uniform(*grade)
        thump *= math.sqrt(local * 10 ** (over / 10) / np.mean(thump[:n] ** 2))
        end = min(len(x), start + len(thump))
        y[start:end] += thump[:end - start, None]
        bursts.append({"start": start, "length": n, "timeSec": (start + n / 2) / rate,
                       "overDb": over})
    return y, {"bursts": bursts}


INJECT = {"hum": inject_hum, "dc": inject_dc, "noise": inject_noise, "codec": inject_codec,
          "polarity": inject_polarity, "clicks": inject_clicks, "clipping": inject_clipping,
          "plosives": inject_plosives}


# --- Stems and cases -----------------------------------------------------------------------------

def load_stems(folder, count, seed, jobs):
    manifest = os.path.join(folder, "manifest.csv")
    if not os.path.exists(manifest):
        print(f"rendering the benchmark stems into {folder} ...", file=sys.stderr)
        subprocess.run([RENDER, folder, "--set", "benchmark", "--jobs", str(jobs)], check=True)
    with open(manifest) as f:
        rows = list(csv.DictReader(f))
    for r in rows:
        r["abspath"] = os.path.join(folder, r["path"])
    if count and count < len(rows):
        # A seeded subset that takes the roles in turn, so a short run still has every role.
        per_role = {role: sorted((r for r in rows if r["role"] == role), key=lambda r: r["path"])
                    for role in ROLES}
        for role, rs in per_role.items():
            random.Random(f"{seed}:{role}").shuffle(rs)
        picked = []
        while len(picked) < count:
            for role in ROLES:
                if per_role[role] and len(picked) < count:
                    picked.append(per_role[role].pop())
        rows = picked
    return rows


def injection_version():
    """A hash of the audio helpers and the injections: faulty stems are made anew when they
    change, and kept when only the scoring does."""
    with open(os.path.abspath(__file__)) as f:
        text = f.read()
    return hashlib.sha1(text[text.index("# --- Audio"):text.index("# --- Stems and cases")]
                        .encode()).hexdigest()[:12]


def make_cases(mode, stems, seed, folder):
    cases = []
    for stem in stems:
        if mode == "plosives" and stem["role"] not in VOICE_ROLES:
            continue
        for label, grade in GRADES[mode]:
            name = f"{os.path.splitext(os.path.basename(stem['path']))[0]}-{mode}-{label}"
            slug = "".join(ch if ch.isalnum() or ch in "-_" else "_" for ch in name)
            cases.append({"id": slug, "mode": mode, "grade": label, "gradeParams": grade,
                          "stem": stem["path"], "role": stem["role"], "clean": stem["abspath"],
                          "faulty": os.path.join(folder, slug + ".wav"),
                          "seedText": f"{seed}:{stem['path']}:{mode}:{label}"})
    return cases


def prepare(case):
    """Writes the faulty stem and its truth once; later runs read them back."""
    truth_path = case["faulty"] + ".json"
    if not os.path.exists(truth_path):
        rate, x = read(case["clean"])
        if case["mode"] == "polarity" and x.shape[1] < 2:
            truth = {"skip": "mono"}
        else:
            y, truth = INJECT[case["mode"]](x, rate, random.Random(case["seedText"]),
                                            case["gradeParams"])
            write_float(case["faulty"], rate, y)
        tmp = truth_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(truth, f)
        os.replace(tmp, truth_path)
    with open(truth_path) as f:
        case["truth"] = json.load(f)
    return case


# --- Running the CLI, the oracle and ffmpeg ------------------------------------------------------

def file_hash(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()[:12]


REPAIR_SETTINGS = ["repairListening=1", "repairEnabled=1", "repairAmount=100", "eqEnabled=0",
                   "gateEnabled=0", "deEsserEnabled=0", "compressorEnabled=0",
                   "saturationEnabled=0"]


class Runner:
    """Runs each input once per CLI build and role, with only the repairs changing the audio."""

    def __init__(self, cli, work, fake):
        self.cli = cli
        self.fake = fake
        self.dir = os.path.join(work, "runs")
        os.makedirs(self.dir, exist_ok=True)
        if fake:
            self.tag = "oracle-" + file_hash(os.path.abspath(__file__))
        else:
            if not cli or not os.access(cli, os.X_OK):
                raise BenchmarkError(f"no runnable tessivo-cli at {cli!r} (give --cli PATH, or "
                                     "--fake to check the benchmark alone)")
            self.tag = file_hash(cli)

    def run(self, wav, role, case=None):
        """(repair JSON object, processed WAV path) for wav; case is what the oracle knows."""
        st = os.stat(wav)
        key = hashlib.sha1(f"{self.tag}|{wav}|{st.st_size}|{st.st_mtime_ns}|{role}".encode())
        base = os.path.join(self.dir, key.hexdigest()[:20])
        out_json, out_wav = base + ".json", base + ".wav"
        if not (os.path.exists(out_json) and os.path.exists(out_wav)):
            if self.fake:
                oracle(wav, case, out_json + ".tmp", out_wav + ".tmp.wav")
            else:
                self.process(wav, role, out_json + ".tmp", out_wav + ".tmp.wav")
            os.replace(out_wav + ".tmp.wav", out_wav)
            os.replace(out_json + ".tmp", out_json)
        with open(out_json) as f:
            doc = json.load(f)
        if "repair" not in doc:
            raise BenchmarkError("the CLI's JSON has no 'repair' object: this build does not "
                                 "hear defects yet; use --fake to check the benchmark alone")
        return doc["repair"], out_wav

    def forget(self, out_wav):
        """Drops a run's audio and report: a faulty stem's run is scored once, and the audio of
        thousands of them would fill the disk."""
        for path in (out_wav, os.path.splitext(out_wav)[0] + ".json"):
            os.remove(path)

    def process(self, wav, role, out_json, out_wav):
        cmd = [self.cli, "process", wav, "--role", role, "--json", out_json, "-o", out_wav]
        for setting in REPAIR_SETTINGS:
            cmd += ["--set", setting]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            lines = (done.stderr + done.stdout).strip().splitlines()
            unknown = [ln for ln in lines if "repair" in ln]
            if unknown:
                raise BenchmarkError("this tessivo-cli does not take the repair switches yet (it "
                                     "says: " + unknown[0].split(" (known")[0]
                                     + "); use --fake to check the benchmark alone")
            said = lines[0] if lines else f"exit status {done.returncode}"
            raise BenchmarkError(f"tessivo-cli failed on {wav}: {said}")


def read_output(path, x, rate_in):
    rate, y = read(path)
    if len(y) != len(x) or rate != rate_in or y.shape[1] != x.shape[1]:
        raise BenchmarkError(f"{path}: {len(y)} frames of {y.shape[1]} channels at {rate} Hz for "
                             f"an input of {len(x)} of {x.shape[1]} at {rate_in} Hz; the CLI "
                             "must give back one frame for each, aligned")
    return y


def oracle(wav, case, out_json, out_wav):
    """A stand-in that knows the injected fault: it reports the truth and leaves a set share of
    the fault in the audio. It checks the injection and the scoring, not a design."""
    rate, y = read(wav)
    detections = []
    if case is None:
        edge = origin_edge_hz(y, rate)
        if edge is not None:
            detections.append({"kind": "bandlimited", "title": "Band-limited source",
                               "cutoffHz": edge})
    else:
        mode, truth = case["mode"], case["truth"]
        _, clean = read(case["clean"])
        if mode in ORACLE_LEFT_DB:
            reference = clean * truth["gain"] if mode == "clipping" else clean
            y = reference + (y - reference) * 10 ** (-ORACLE_LEFT_DB[mode] / 20)
        if mode == "hum":
            detections.append({"kind": "hum", "title": "Mains hum",
                               "frequencyHz": round(truth["frequencyHz"], 1),
                               "harmonics": truth["harmonics"], "levelDb": truth["levelDb"]})
        elif mode == "dc":
            detections.append({"kind": "dc", "title": "DC offset", "offset": truth["offset"]})
        elif mode == "noise":
            floor = truth["rmsDbfs"]
            detections.append({"kind": "noise", "title": "Background noise", "floorDb": floor,
                               "snrDb": truth["underDb"]})
        elif mode == "codec" and truth["cutoffHz"]:
            detections.append({"kind": "bandlimited", "title": "Band-limited source",
                               "cutoffHz": truth["cutoffHz"]})
        elif mode == "polarity":
            detections.append({"kind": "polarity", "title": "Inverted channel",
                               "correlation": -truth["cleanCorrelation"]})
        elif mode == "clicks":
            jitter = random.Random(case["seedText"] + ":oracle")
            times = [t + jitter.uniform(-0.002, 0.002) for t in truth["timesSec"]]
            detections.append({"kind": "clicks", "title": "Clicks", "count": len(times),
                               "perMinute": truth["perMinute"], "timesSec": times[:200]})
        elif mode == "clipping":
            detections.append({"kind": "clipping", "title": "Clipping",
                               "clippedSamples": truth["clippedSamples"], "runs": 0,
                               "ceiling": truth["ceiling"]})
        elif mode == "plosives":
            times = [b["timeSec"] for b in truth["bursts"]]
            detections.append({"kind": "plosives", "title": "Plosive pops", "count": len(times),
                               "timesSec": times[:200]})
    write_float(out_wav, rate, y)
    with open(out_json, "w") as f:
        json.dump({"issues": [{"title": d["title"]} for d in detections],
                   "repair": {"latencySamples": 0, "detections": detections}}, f)


def peer_filter(case):
    """ffmpeg's natural filter for the case's fault, or None."""
    mode, truth = case["mode"], case["truth"]
    if mode == "hum":
        f0 = truth["frequencyHz"]
        return ",".join(f"bandreject=f={k * f0:.3f}:width_type=q:width=30"
                        for k in range(1, truth["harmonics"] + 1))
    if mode == "dc":
        return "highpass=f=10"
    if mode == "noise":
        return f"afftdn=nf={min(-20.0, max(-80.0, truth['rmsDbfs'])):.1f}"
    if mode == "clicks":
        return "adeclick"
    if mode == "clipping":
        return "adeclip"
    if mode == "plosives":
        return "highpass=f=100"
    return None


def run_peer(case, wav, x):
    """ffmpeg's filter for the case run over wav, aligned with x; not kept, as it is quick."""
    chain = peer_filter(case)
    if chain is None:
        return None
    with tempfile.TemporaryDirectory(prefix="repair-peer-") as tmp:
        out = os.path.join(tmp, "out.wav")
        cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-af", chain,
               "-c:a", "pcm_f32le", out]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise BenchmarkError(f"ffmpeg -af {chain[:60]} failed: {done.stderr.strip()[:200]}")
        _, y = read(out)
    return align(y, x, 2048)[0]


# --- Scoring: one function per fault; each returns the case's figures ----------------------------

def detections_of(repair, kind):
    return [d for d in repair.get("detections", []) if d.get("kind") == kind]


def describe(detection):
    """A detection in a few words, for the lists of misses."""
    figure = {"hum": ("frequencyHz", "Hz"), "bandlimited": ("cutoffHz", "Hz"),
              "clicks": ("count", "events"), "plosives": ("count", "events")}.get(
        detection.get("kind"))
    if figure and figure[0] in detection:
        return f"{detection['kind']} {float(detection[figure[0]]):g} {figure[1]}"
    return str(detection.get("kind", "?"))


def match_times(truth, reported, tolerance):
    """Pairs true and reported event times one to one, nearest first, within tolerance."""
    pairs = sorted((abs(t - r), i, j) for i, t in enumerate(truth) for j, r in enumerate(reported)
                   if abs(t - r) <= tolerance)
    used_t, used_r = set(), set()
    for _, i, j in pairs:
        if i not in used_t and j not in used_r:
            used_t.add(i)
            used_r.add(j)
    return len(used_t)


def after_settle(rate, n):
    mask = np.zeros(n, bool)
    mask[int(SETTLE_SEC * rate):] = True
    return mask


def removed_db(injected, left, mask):
    return ratio_db(energy(injected, mask), energy(left, mask))


def peer_figures(s, measure):
    """The peer's figure measured as ours is, its output on the faulty stem against its output on
    the clean one, and alone, against the clean stem itself; measure(processed, reference)."""
    if s["peer"] is None:
        return {"peer": None, "peerAlone": None}
    return {"peer": measure(s["peer"], s["peerClean"]), "peerAlone": measure(s["peer"], s["clean"])}


def score_hum(c, s):
    found = [d for d in detections_of(s["repair"], "hum")
             if abs(float(d.get("frequencyHz", 0)) / c["truth"]["frequencyHz"] - 1) <= 0.005]

    def measure(out, reference):
        return removed_db(s["fault"], out - reference, s["settled"])

    return {"found": bool(found), "kindFound": bool(detections_of(s["repair"], "hum")),
            "removed": measure(s["out"], s["outClean"]), **peer_figures(s, measure)}


def score_dc(c, s):
    def measure(out, reference):
        return removed_db(s["fault"], out - reference, s["settled"])

    return {"found": bool(detections_of(s["repair"], "dc")),
            "removed": measure(s["out"], s["outClean"]), **peer_figures(s, measure)}


def quiet_mask(clean, rate):
    """400 ms windows after the first 2 s where the clean stem is 30 dB or more under its
    programme."""
    prog = programme_db(clean, rate)
    win = int(0.4 * rate)
    mask = np.zeros(len(clean), bool)
    for i in range(int(SETTLE_SEC * rate), len(clean) - win + 1, win):
        if level_db(float(np.mean(clean[i:i + win] ** 2))) <= prog - QUIET_UNDER_DB:
            mask[i:i + win] = True
    return mask


def score_noise(c, s):
    quiet = quiet_mask(s["clean"], s["rate"])
    r = {"found": bool(detections_of(s["repair"], "noise")),
         "removedWhole": removed_db(s["fault"], s["out"] - s["outClean"], s["settled"]),
         "quietSec": np.count_nonzero(quiet) / s["rate"], "removedQuiet": None,
         "againstClean": None, "peer": None, "peerAlone": None}
    if quiet.any():
        def measure(out, reference):
            return removed_db(s["fault"], out - reference, quiet)

        r.update(removedQuiet=measure(s["out"], s["outClean"]),
                 againstClean=measure(s["out"], s["clean"]), **peer_figures(s, measure))
    return r


def score_codec(c, s):
    cutoff = c["truth"]["cutoffHz"]
    reported = [float(d.get("cutoffHz", 0)) for d in detections_of(s["repair"], "bandlimited")]
    return {"found": any(f > 0 and abs(math.log2(f / cutoff)) <= 1 / 6 for f in reported),
            "kindFound": bool(reported), "cutoffHz": cutoff,
            "reportedHz": reported[0] if reported else None}


def score_polarity(c, s):
    return {"found": bool(detections_of(s["repair"], "polarity"))}


def score_clicks(c, s):
    truth = c["truth"]["timesSec"]
    found = detections_of(s["repair"], "clicks")
    reported = [float(t) for d in found for t in d.get("timesSec", [])]
    if found and len(reported) >= 200:  # the report lists the first 200: score the span it covers
        truth = [t for t in truth if t <= reported[-1] + CLICK_TOLERANCE_SEC]

    def measure(out, reference):
        return removed_db(s["fault"], out - reference, s["settled"])

    return {"events": len(truth), "matched": match_times(truth, reported, CLICK_TOLERANCE_SEC),
            "reported": len(reported), "found": bool(found),
            "removed": measure(s["out"], s["outClean"]), **peer_figures(s, measure)}


def score_clipping(c, s):
    """The error against the unclipped original over the clipped samples, before and after; the
    original is the reference for the peer too."""
    t = c["truth"]
    reference = s["clean"] * t["gain"]
    clipped = (np.abs(s["clean"]) > t["threshold"]) & s["settled"][:, None]
    before = energy(s["faultyAudio"] - reference, clipped)
    return {"found": bool(detections_of(s["repair"], "clipping")),
            "restored": ratio_db(before, energy(s["out"] - reference, clipped)),
            "peer": ratio_db(before, energy(s["peer"] - reference, clipped))
            if s["peer"] is not None else None}


def score_plosives(c, s):
    rate = s["rate"]
    bursts = c["truth"]["bursts"]
    reported = [float(t) for d in detections_of(s["repair"], "plosives")
                for t in d.get("timesSec", [])]
    burst_mask = np.zeros(len(s["clean"]), bool)
    rest_mask = np.zeros(len(s["clean"]), bool)
    for b in bursts:
        start, end = b["start"], b["start"] + b["length"] + int(0.01 * rate)
        if start >= SETTLE_SEC * rate:
            burst_mask[start:end] = True
            rest_mask[end + int(0.01 * rate):start + int(0.5 * rate)] = True
    rest_mask &= ~burst_mask
    r = {"events": len(bursts), "matched": match_times([b["timeSec"] for b in bursts], reported,
                                                        PLOSIVE_TOLERANCE_SEC),
         "reported": len(reported), "removed": None, "phraseChange": None, "peer": None,
         "peerAlone": None, "peerPhraseChange": None}
    if burst_mask.any():
        injected = lowpass(s["fault"], rate, PLOSIVE_LOW_HZ)

        def measure(out, reference):
            return removed_db(injected, lowpass(out - reference, rate, PLOSIVE_LOW_HZ), burst_mask)

        def phrase_change(out, reference):
            return ratio_db(energy(out - reference, rest_mask), energy(reference, rest_mask))

        r.update(removed=measure(s["out"], s["outClean"]),
                 phraseChange=phrase_change(s["out"], s["outClean"]), **peer_figures(s, measure))
        if s["peer"] is not None:
            r["peerPhraseChange"] = phrase_change(s["peer"], s["clean"])
    return r


SCORE = {"hum": score_hum, "dc": score_dc, "noise": score_noise, "codec": score_codec,
         "polarity": score_polarity, "clicks": score_clicks, "clipping": score_clipping,
         "plosives": score_plosives}


def false_alarms(repair, clean, rate):
    """Detections on a clean stem, less a band-limit that the stem has by its origin."""
    edge = None
    alarms = []
    for d in repair.get("detections", []):
        if d.get("kind") == "bandlimited":
            edge = origin_edge_hz(clean, rate) if edge is None else edge
            cutoff = float(d.get("cutoffHz", 0))
            if edge and cutoff > 0 and abs(math.log2(cutoff / edge)) <= 1 / 3:
                continue
        alarms.append(d.get("kind", "?"))
    return alarms


def collateral(clean, out, rate):
    before, after = third_octave_db(clean, rate), third_octave_db(out, rate)
    audible = before >= before.max() - AUDIBLE_RANGE_DB
    change = np.abs(after[audible] - before[audible])
    return float(np.mean(change)), float(np.max(change))


# --- Tables --------------------------------------------------------------------------------------

def share(rs, key):
    rs = [r for r in rs if r.get(key) is not None]
    return (sum(bool(r[key]) for r in rs) / len(rs)) if rs else None


def median(rs, key):
    vals = [r[key] for r in rs if r.get(key) is not None and not math.isnan(r[key])]
    return float(np.median(vals)) if vals else None


def events_share(rs):
    events = sum(r["events"] for r in rs)
    return sum(r["matched"] for r in rs) / events if events else None


def false_events_share(rs):
    reported = sum(r["reported"] for r in rs)
    return (reported - sum(r["matched"] for r in rs)) / reported if reported else 0.0


# Which of our figures is set against which of the peer's. Hum and DC are judged against the clean
# stem, so that a filter that takes the music with the fault pays for it; the others as ours are.
PEER_GOAL = {"hum": ("removed", "peerAlone"), "dc": ("removed", "peerAlone"),
             "noise": ("againstClean", "peerAlone"), "clicks": ("removed", "peer"),
             "clipping": ("restored", "peer"), "plosives": ("removed", "peer")}


def beyond(rs, mode):
    if mode not in PEER_GOAL:
        return None
    ours, theirs = PEER_GOAL[mode]
    vals = [r[ours] - r[theirs] for r in rs
            if r.get(ours) is not None and r.get(theirs) is not None]
    return float(np.median(vals)) if vals else None


# Columns per mode: (header, function of a group of case records -> value, unit).
COLUMNS = {
    "hum": [("found", lambda rs: share(rs, "found"), "%"),
            ("kind only", lambda rs: share(rs, "kindFound"), "%"),
            ("removed", lambda rs: median(rs, "removed"), "dB"),
            ("comb", lambda rs: median(rs, "peer"), "dB"),
            ("comb alone", lambda rs: median(rs, "peerAlone"), "dB")],
    "dc": [("found", lambda rs: share(rs, "found"), "%"),
           ("removed", lambda rs: median(rs, "removed"), "dB"),
           ("hp10", lambda rs: median(rs, "peer"), "dB"),
           ("hp10 alone", lambda rs: median(rs, "peerAlone"), "dB")],
    "noise": [("found", lambda rs: share(rs, "found"), "%"),
              ("whole", lambda rs: median(rs, "removedWhole"), "dB"),
              ("quiet", lambda rs: median(rs, "removedQuiet"), "dB"),
              ("vs clean", lambda rs: median(rs, "againstClean"), "dB"),
              ("afftdn", lambda rs: median(rs, "peer"), "dB"),
              ("afftdn alone", lambda rs: median(rs, "peerAlone"), "dB")],
    "codec": [("found", lambda rs: share(rs, "found"), "%"),
              ("kind only", lambda rs: share(rs, "kindFound"), "%"),
              ("cutoff", lambda rs: median(rs, "cutoffHz"), "Hz")],
    "polarity": [("found", lambda rs: share(rs, "found"), "%")],
    "clicks": [("events", lambda rs: events_share(rs), "%"),
               ("false", lambda rs: false_events_share(rs), "%"),
               ("removed", lambda rs: median(rs, "removed"), "dB"),
               ("adeclick", lambda rs: median(rs, "peer"), "dB"),
               ("adeclick alone", lambda rs: median(rs, "peerAlone"), "dB")],
    "clipping": [("found", lambda rs: share(rs, "found"), "%"),
                 ("restored", lambda rs: median(rs, "restored"), "dB"),
                 ("adeclip", lambda rs: median(rs, "peer"), "dB")],
    "plosives": [("bursts", lambda rs: events_share(rs), "%"),
                 ("false", lambda rs: false_events_share(rs), "%"),
                 ("removed", lambda rs: median(rs, "removed"), "dB"),
                 ("phrase", lambda rs: median(rs, "phraseChange"), "dB"),
                 ("hp100", lambda rs: median(rs, "peer"), "dB"),
                 ("hp100 phrase alone", lambda rs: median(rs, "peerPhraseChange"), "dB")],
}
# Peer columns: "alone" measures ffmpeg's output against the clean stem; the other its output on
# the faulty stem against its output on the clean one, as ours is measured.


def show(value, unit):
    if value is None:
        return "-"
    if unit == "%":
        return f"{100 * value:.0f} %"
    if unit == "Hz":
        return f"{value:.0f} Hz"
    if unit == "MB":
        return f"{value:.1f} MB"
    return f"{value:+.1f} dB" if unit == "dB" else f"{value:g}"


def print_table(mode, records):
    cols = COLUMNS[mode]
    widths = [max(14, len(h) + 2) for h, _, _ in cols]
    print(f"{'':26}{'cases':>6}" + "".join(f"{h:>{w}}" for (h, _, _), w in zip(cols, widths)))
    groups = [(g, [r for r in records if r["grade"] == g]) for g, _ in GRADES[mode]]
    groups += [(role, [r for r in records if r["role"] == role]) for role in ROLES]
    groups.append(("all", records))
    for label, rs in groups:
        if rs:
            print(f"{label:26}{len(rs):>6}" + "".join(f"{show(fn(rs), unit):>{w}}"
                                                     for (_, fn, unit), w in zip(cols, widths)))


def check_goals(mode, figures):
    ok = True
    for goal_mode, key, op, target, unit, text in GOALS:
        if goal_mode != mode:
            continue
        value = figures.get(key)
        goal = f"{op} {show(target, unit)}"
        if value is None:
            why = "needs --ffmpeg" if key == "beyondPeer" else "no case measures it"
            print(f"  ----  {text}: not measured ({why}), goal {goal}")
            continue
        passed = {">=": value >= target, ">": value > target, "<=": value <= target}[op]
        ok &= passed
        print(f"  {'PASS' if passed else 'FAIL'}  {text}: {show(value, unit)} (goal {goal})")
    return ok


# --- Modes ---------------------------------------------------------------------------------------

def clean_runs(runner, stems, jobs):
    with ThreadPoolExecutor(jobs) as pool:
        return dict(zip((s["abspath"] for s in stems),
                        pool.map(lambda s: runner.run(s["abspath"], s["role"]), stems)))


def run_fault_mode(mode, args, runner, stems, work, clean):
    folder = os.path.join(work, f"injected-{args.seed}-{injection_version()}", mode)
    os.makedirs(folder, exist_ok=True)
    with ThreadPoolExecutor(args.jobs) as pool:
        cases = list(pool.map(prepare, make_cases(mode, stems, args.seed, folder)))
    if mode == "codec":
        for c in cases:
            if c["truth"].get("cutoffHz") is None:
                c["truth"]["skip"] = "the codec removed nothing audible"
    if mode == "polarity":
        for c in cases:
            if not c["truth"].get("skip") and c["truth"]["cleanCorrelation"] < 0.5:
                c["truth"]["skip"] = "channels too unlike for an inversion to be heard"
    if mode == "plosives":
        for c in cases:
            if not c["truth"].get("bursts"):
                c["truth"]["skip"] = "no phrase onset"
    skipped = [c for c in cases if c["truth"].get("skip")]
    cases = [c for c in cases if not c["truth"].get("skip")]

    def score(c):
        repair, out = runner.run(c["faulty"], c["role"], c)
        rate, x = read(c["clean"])
        _, y = read(c["faulty"])
        s = {"rate": rate, "clean": x, "faultyAudio": y, "fault": y - x, "repair": repair,
             "out": read_output(out, x, rate),
             "outClean": read_output(clean[c["clean"]][1], x, rate),
             "settled": after_settle(rate, len(x)),
             "peer": run_peer(c, c["faulty"], x) if args.ffmpeg else None,
             "peerClean": run_peer(c, c["clean"], x) if args.ffmpeg else None}
        runner.forget(out)
        return {"id": c["id"], "stem": c["stem"], "role": c["role"], "grade": c["grade"],
                "truth": c["truth"], "detections": repair.get("detections", []),
                **SCORE[mode](c, s)}

    with ThreadPoolExecutor(args.jobs) as pool:
        records = list(pool.map(score, cases))

    print(f"\n{mode}: {len(records)} cases on {len(stems)} stems"
          + (" (scored by the oracle)" if args.fake else ""))
    if skipped:
        reasons = sorted({c["truth"]["skip"] for c in skipped})
        print(f"  skipped {len(skipped)}: {'; '.join(reasons)}")
    print_table(mode, records)
    figures = {}
    if mode in ("clicks", "plosives"):
        figures["recall"] = events_share(records)
        figures["falseEvents"] = false_events_share(records)
        hits = [s for s in stems if detections_of(clean[s["abspath"]][0], mode)
                and (mode == "clicks" or s["role"] not in VOICE_ROLES)]
        figures["cleanReports" if mode == "clicks" else "instrumentReports"] = len(hits)
        for s in hits:
            print(f"  {mode} reported on clean {s['path']}")
    else:
        figures["found"] = share(records, "found")
    for key in ("removed", "removedQuiet", "againstClean", "restored", "phraseChange"):
        figures[key] = median(records, key)
    figures["beyondPeer"] = beyond(records, mode)
    missed = [r for r in records if r.get("found") is False or r.get("matched", 1) < r.get(
        "events", 0) * 0.9]
    for r in missed[:8]:
        got = ", ".join(describe(d) for d in r["detections"]) or "nothing"
        print(f"  missed {r['id']}: reported {got}")
    ok = check_goals(mode, figures)
    with open(os.path.join(work, f"results-{mode}.json"), "w") as f:
        json.dump({"figures": figures, "cases": records}, f, indent=1, default=float)
    return ok


def run_clean_mode(args, stems, work, clean):
    records = []
    for s in stems:
        repair, out_wav = clean[s["abspath"]]
        rate, x = read(s["abspath"])
        out = read_output(out_wav, x, rate)
        mean_change, max_change = collateral(x, out, rate)
        records.append({"stem": s["path"], "role": s["role"],
                        "alarms": false_alarms(repair, x, rate),
                        "detections": repair.get("detections", []),
                        "collateralMean": mean_change, "collateralMax": max_change})
    print(f"\nclean: {len(records)} stems through the repairs"
          + (" (the oracle)" if args.fake else ""))
    print(f"{'':26}{'stems':>6}{'false alarms':>14}{'worst mean':>14}{'worst band':>14}")
    for label in ROLES + ["all"]:
        rs = [r for r in records if label in ("all", r["role"])]
        if rs:
            print(f"{label:26}{len(rs):>6}{sum(bool(r['alarms']) for r in rs):>14}"
                  f"{max(r['collateralMean'] for r in rs):>11.2f} dB"
                  f"{max(r['collateralMax'] for r in rs):>11.2f} dB")
    excused = sum(any(d.get("kind") == "bandlimited" for d in r["detections"]) and
                  "bandlimited" not in r["alarms"] for r in records)
    print(f"  band-limited by their origin and reported so (not false alarms): {excused} stems")
    for r in records:
        if r["alarms"]:
            print(f"  false alarm on {r['stem']}: {', '.join(r['alarms'])}")
    figures = {"falseAlarms": sum(bool(r["alarms"]) for r in records) / max(1, len(records)),
               "clicksOrClipping": sum(bool({"clicks", "clipping"} & set(r["alarms"]))
                                       for r in records),
               "collateralMean": max(r["collateralMean"] for r in records),
               "collateralMax": max(r["collateralMax"] for r in records)}
    ok = check_goals("clean", figures)
    with open(os.path.join(work, "results-clean.json"), "w") as f:
        json.dump({"figures": figures, "stems": records}, f, indent=1, default=float)
    return ok


LONG_CLICKS_PER_MINUTE = 3.0
SHORT_STREAM_SEC = 600.0  # long enough for any bounded history to fill


def stream_wav_header(rate, channels):
    """A float WAV header for a stream whose length is not known: both sizes at their maximum."""
    fmt = (3).to_bytes(2, "little") + channels.to_bytes(2, "little") + rate.to_bytes(4, "little") \
        + (rate * channels * 4).to_bytes(4, "little") + (channels * 4).to_bytes(2, "little") \
        + (32).to_bytes(2, "little")
    return (b"RIFF" + (0xFFFFFFFF).to_bytes(4, "little") + b"WAVE" + b"fmt "
            + len(fmt).to_bytes(4, "little") + fmt + b"data" + (0xFFFFFFFF).to_bytes(4, "little"))


def stream_through_cli(cli, stems, seconds, seed, json_path):
    """Pipes the stereo 48 kHz stems, looped and each with clicks, into tessivo-cli until the
    stream is seconds long; returns (click times, peak resident memory in MB, seconds taken)."""
    pool = [s for s in stems if read(s["abspath"])[1].shape[1] == 2]
    cmd = [cli, "process", "/dev/stdin", "--role", "Master", "--json", json_path,
           "-o", "/dev/null"]
    for setting in REPAIR_SETTINGS:
        cmd += ["--set", setting]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    started = time.monotonic()
    times, written, index = [], 0, 0
    try:
        proc.stdin.write(stream_wav_header(48000, 2))
        while written < seconds * 48000:
            stem = pool[index % len(pool)]
            rate, x = read(stem["abspath"])
            if rate != 48000:
                raise BenchmarkError(f"{stem['path']} is at {rate} Hz; the stream is at 48 kHz")
            y, truth = inject_clicks(x, rate, random.Random(f"{seed}:long:{index}"),
                                     LONG_CLICKS_PER_MINUTE)
            y = y[:int(seconds * 48000) - written]
            times += [written / rate + t for t in truth["timesSec"] if t * rate < len(y)]
            proc.stdin.write(np.asarray(y, "<f4").tobytes())
            written += len(y)
            index += 1
        proc.stdin.close()
    except BrokenPipeError:
        pass
    _, status, usage = os.wait4(proc.pid, 0)
    took = time.monotonic() - started
    said = proc.stderr.read().decode(errors="replace").strip()
    if os.waitstatus_to_exitcode(status) != 0:
        first = said.splitlines()[0].split(" (known")[0] if said else f"status {status}"
        raise BenchmarkError(f"tessivo-cli failed on the stream: {first}")
    return times, usage.ru_maxrss / 1024.0, took


def run_long_mode(args, stems, work):
    """An hour of stems with clicks streamed through a pipe: memory stays flat, click times
    keep counting from the start of the input."""
    if args.fake:
        print("\nlong: measures the CLI's memory over a stream; there is nothing to measure "
              "with --fake")
        return True
    minutes = args.long_minutes
    short_json = os.path.join(work, "long-short.json")
    long_json = os.path.join(work, "long.json")
    _, short_mb, _ = stream_through_cli(args.cli, stems, SHORT_STREAM_SEC, args.seed, short_json)
    times, long_mb, took = stream_through_cli(args.cli, stems, minutes * 60, args.seed, long_json)
    with open(long_json) as f:
        repair = json.load(f).get("repair", {})
    found = detections_of(repair, "clicks")
    reported = [float(t) for d in found for t in d.get("timesSec", [])]
    count = int(found[0].get("count", 0)) if found else 0
    listed = [t for t in times if not reported or len(reported) < 200
              or t <= reported[-1] + CLICK_TOLERANCE_SEC]
    matched = match_times(listed, reported, CLICK_TOLERANCE_SEC)
    figures = {"memoryGrowth": long_mb - short_mb,
               "recall": matched / len(listed) if listed else None,
               "falseEvents": (len(reported) - matched) / len(reported) if reported else 0.0,
               "countError": abs(count - len(times)) / len(times) if times else None}
    print(f"\nlong: {minutes:g} minutes streamed through a pipe in {took:.0f} s "
          f"({minutes * 60 / took:.0f} x real time), {len(times)} clicks injected, "
          f"{count} reported, {len(reported)} listed")
    print(f"  peak memory {long_mb:.1f} MB, {short_mb:.1f} MB for "
          f"{SHORT_STREAM_SEC / 60:g} minutes")
    ok = check_goals("long", figures)
    with open(os.path.join(work, "results-long.json"), "w") as f:
        json.dump({"figures": figures, "injectedSec": times, "reportedSec": reported}, f,
                  indent=1)
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--cli", help="path of tessivo-cli")
    ap.add_argument("--mode", default=",".join(MODES),
                    help=f"comma-separated: {', '.join(MODES + EXTRA_MODES)} (default all but "
                    f"{', '.join(EXTRA_MODES)})")
    ap.add_argument("--long-minutes", type=float, default=60.0,
                    help="length of the stream of the long mode")
    ap.add_argument("--fake", action="store_true",
                    help="an oracle that knows the injected faults instead of the CLI")
    ap.add_argument("--ffmpeg", action="store_true", help="score ffmpeg's filters beside ours")
    ap.add_argument("--stems", type=int, default=0, help="a seeded subset of N stems (0: all)")
    ap.add_argument("--stem-dir", default="/work/scratch/benchmark",
                    help="benchmark stems (rendered there with --set benchmark when missing)")
    ap.add_argument("--work", default="/work/scratch/repair-benchmark",
                    help="faulty stems and their truth, the clean stems' CLI runs, and "
                    "results-MODE.json")
    ap.add_argument("--seed", type=int, default=33)
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()
    modes = [m for m in args.mode.split(",") if m]
    unknown = [m for m in modes if m not in MODES + EXTRA_MODES]
    if unknown:
        ap.error(f"unknown mode {unknown[0]} (modes: {', '.join(MODES + EXTRA_MODES)})")
    if args.ffmpeg and not shutil.which("ffmpeg"):
        ap.error("--ffmpeg needs ffmpeg: run scripts/install-deps.sh")
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    try:
        runner = Runner(args.cli, work, args.fake)
        stems = load_stems(os.path.abspath(args.stem_dir), args.stems, args.seed, args.jobs)
        clean = clean_runs(runner, stems, args.jobs) if set(modes) - set(EXTRA_MODES) else {}
        ok = True
        for mode in modes:
            if mode == "clean":
                ok = run_clean_mode(args, stems, work, clean) and ok
            elif mode == "long":
                ok = run_long_mode(args, stems, work) and ok
            else:
                ok = run_fault_mode(mode, args, runner, stems, work, clean) and ok
        print(f"\n{'all goals met' if ok else 'some goals not met'}")
        return 0 if ok else 1
    except BenchmarkError as e:
        print(f"repair_benchmark: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
