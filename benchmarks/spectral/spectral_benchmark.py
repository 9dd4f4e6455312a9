#!/usr/bin/python3
"""Spectral listening benchmark: injected tonal problems, key hint and role suggestion.

problems: every benchmark stem gets one problem at a time (a peaking boost at a seeded frequency
  in the kind's range, +4 to +8 dB, Q 0.7 to 2); tessivo-cli processes the clean and the injected
  stem with the stem's role. Prints found, false alarms, excess removed and collateral per role.
resonance: every stem gets a narrow peak (Q 5 to 10, +9 to +12 dB, 150 Hz to 8 kHz where the stem
  has content); found within a sixth of an octave, clean stems raising a resonance, the injected
  excess removed (measured over the peak's own width) and the collateral on the clean stems.
gross: every stem gets each broad kind at +12 dB (Q 0.7 to 2) where the band lies within 20 dB of the
  stem's loudest third-octave: what any listener hears must be found.
key: the share of tonal stems whose key hint names the key of their parts or its relative.
role: 5-second clips of held-out stems, mono and stereo, 44.1 and 48 kHz, processed with role
  Auto; accuracy of the role suggestion per class and a confusion table.

  spectral_benchmark.py --cli build/tools/cli/tessivo-cli [--mode problems,key,role,resonance,gross]
  spectral_benchmark.py --cli ... --classic      scores today's issues, without the switch
  spectral_benchmark.py --fake-detector          checks the benchmark itself, no CLI needed
"""

import argparse
import csv
import hashlib
import json
import math
import os
import random
import subprocess
import sys
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from scipy import signal
from scipy.io import wavfile

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RENDER = os.path.join(REPO, "scripts", "render-reference-audio.sh")
ROLES = ["Vocal", "Drums", "Bass", "Guitar", "Keys", "Synth", "Master"]

# kind: (low Hz, high Hz, gain dB range, Q range, issue title)
KINDS = {
    "mud": (120.0, 500.0, (4.0, 8.0), (0.7, 2.0), "Low-mid buildup"),
    "harshness": (2000.0, 5000.0, (4.0, 8.0), (0.7, 2.0), "Presence harshness"),
    "sibilance": (5000.0, 11000.0, (4.0, 8.0), (0.7, 2.0), "Sibilance"),
    "boom": (30.0, 120.0, (4.0, 8.0), (0.7, 2.0), "Low-end buildup"),
    "resonance": (100.0, 8000.0, (6.0, 10.0), (6.0, 12.0), "Resonance"),
}
SCORED_KINDS = ["mud", "harshness", "sibilance", "boom"]
# Sibilance is a property of speech and singing: an S lives only in a voice.
SIBILANT_ROLES = {"Vocal"}
# A boost is only an audible problem where the stem has content: the band must be within this
# many dB of the stem's loudest third-octave band (a 16 kHz recording has nothing at 9 kHz).
AUDIBLE_RANGE_DB = 40.0

THRESHOLDS = {"found": 0.90, "false": 0.05, "removed": 0.50, "collateral": 0.5}
# A narrow peak, as a ringing drum, a room mode or a whistling guitar body makes it.
RESONANCE = {"resonance": (150.0, 8000.0, (9.0, 12.0), (5.0, 10.0), "Resonance")}
RESONANCE_THRESHOLDS = {"found": 0.80, "false": 0.05, "removed": 0.50, "collateral": 0.5}
RESONANCE_FOUND_OCTAVES = 1 / 6
# Broad problems no listener misses: +12 dB where the band is well within the stem's content.
GROSS = {kind: (lo, hi, (12.0, 12.0), qs, title)
         for kind, (lo, hi, _, qs, title) in KINDS.items() if kind in SCORED_KINDS}
GROSS_AUDIBLE_DB = 20.0
GROSS_FOUND = 0.75
THIRD_OCTAVES = 1000.0 * 2.0 ** (np.arange(-16, 14) / 3.0)  # 25 Hz to 20 kHz
NOTES = {"C": 0, "B#": 0, "C#": 1, "DB": 1, "D": 2, "D#": 3, "EB": 3, "E": 4, "FB": 4, "F": 5,
         "E#": 5, "F#": 6, "GB": 6, "G": 7, "G#": 8, "AB": 8, "A": 9, "A#": 10, "BB": 10, "B": 11,
         "CB": 11}


class BenchmarkError(Exception):
    pass


# --- Audio ---------------------------------------------------------------------------------------

def read(path):
    rate, x = wavfile.read(path)
    if x.dtype == np.int16:
        x = x / 32768.0
    elif x.dtype == np.int32:
        x = x / 2147483648.0
    x = np.asarray(x, np.float64)
    return rate, x[:, None] if x.ndim == 1 else x


def read_any(path):
    """Reads 24-bit WAV too (scipy only reads it as int32 on newer versions)."""
    try:
        return read(path)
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


def write_float(path, rate, x):
    tmp = path + ".tmp.wav"
    wavfile.write(tmp, rate, x.astype(np.float32))
    os.replace(tmp, path)


def peaking(x, rate, freq, gain_db, q):
    """RBJ cookbook peaking EQ."""
    a = 10 ** (gain_db / 40)
    w0 = 2 * math.pi * freq / rate
    alpha = math.sin(w0) / (2 * q)
    b = [1 + alpha * a, -2 * math.cos(w0), 1 - alpha * a]
    den = [1 + alpha / a, -2 * math.cos(w0), 1 - alpha / a]
    return signal.lfilter(np.array(b) / den[0], np.array(den) / den[0], x, axis=0)


def power_spectrum(x, rate):
    mono_power = None
    for c in range(x.shape[1]):
        f, p = signal.welch(x[:, c], rate, nperseg=16384, noverlap=8192)
        mono_power = p if mono_power is None else mono_power + p
    return f, mono_power / x.shape[1]


def band_db(f, p, lo, hi):
    sel = (f >= lo) & (f < hi)
    return 10 * math.log10(float(np.sum(p[sel])) + 1e-20)


def third_octave_db(f, p):
    return np.array([band_db(f, p, c * 2 ** (-1 / 6), c * 2 ** (1 / 6)) for c in THIRD_OCTAVES])


def band_excess(f, p, freq):
    """Third-octave level at freq against the rest of the spectrum (gain changes cancel)."""
    lo, hi = freq * 2 ** (-1 / 6), freq * 2 ** (1 / 6)
    band = band_db(f, p, lo, hi)
    rest = 10 * math.log10(float(np.sum(p[(f < freq / 2) | (f > freq * 2)])) + 1e-20)
    return band - rest


# --- Stems and cases -----------------------------------------------------------------------------

def load_manifest(folder, set_name, jobs):
    manifest = os.path.join(folder, "manifest.csv")
    if not os.path.exists(manifest):
        print(f"rendering the {set_name} stems into {folder} ...", file=sys.stderr)
        subprocess.run([RENDER, folder, "--set", set_name, "--jobs", str(jobs)], check=True)
    with open(manifest) as f:
        rows = list(csv.DictReader(f))
    for r in rows:
        r["abspath"] = os.path.join(folder, r["path"])
    return rows


def make_cases(stems, kinds, seed, work, table=None, audible_db=AUDIBLE_RANGE_DB, folder="injected"):
    """One case per (stem, kind): seeded frequency, gain and Q; the frequency is drawn among the
    kind's frequencies where the stem has audible content (within audible_db of its loudest
    third-octave)."""
    table = KINDS if table is None else table
    cases, skipped = [], []
    for stem in stems:
        rate, x = read_any(stem["abspath"])
        f, p = power_spectrum(x, rate)
        bands = third_octave_db(f, p)
        loudest = bands.max()
        for kind in kinds:
            lo, hi, gains, qs, title = table[kind]
            if kind == "sibilance" and stem["role"] not in SIBILANT_ROLES:
                continue
            rng = random.Random(f"{seed}:{stem['path']}:{kind}")
            audible = [c for c, level in zip(THIRD_OCTAVES, bands)
                       if lo <= c <= hi and level >= loudest - audible_db]
            freq_draw = math.exp(rng.uniform(math.log(lo), math.log(hi)))
            gain = rng.uniform(*gains)
            q = rng.uniform(*qs)
            if not audible:
                skipped.append((stem["path"], kind))
                continue
            # Draw within the audible part of the range only.
            a_lo = max(lo, min(audible) * 2 ** (-1 / 6))
            a_hi = min(hi, max(audible) * 2 ** (1 / 6))
            freq = math.exp(math.log(a_lo) + (math.log(freq_draw) - math.log(lo))
                            / (math.log(hi) - math.log(lo)) * (math.log(a_hi) - math.log(a_lo)))
            case_id = f"{os.path.splitext(os.path.basename(stem['path']))[0]}-{kind}"
            cases.append({"id": case_id, "stem": stem["path"], "role": stem["role"],
                          "kind": kind, "title": title, "frequencyHz": round(freq, 1),
                          "gainDb": round(gain, 2), "q": round(q, 3),
                          "key": stem.get("key", ""), "source": stem["source"],
                          "abspath": stem["abspath"],
                          "injected": os.path.join(work, folder, case_id + ".wav")})
    os.makedirs(os.path.join(work, folder), exist_ok=True)
    return cases, skipped


def inject(case):
    if os.path.exists(case["injected"]):
        return
    rate, x = read_any(case["abspath"])
    y = peaking(x, rate, case["frequencyHz"], case["gainDb"], case["q"])
    peak = np.max(np.abs(y))
    if peak > 0.999:  # keep float headroom honest for fixed-point readers
        y *= 0.999 / peak
    write_float(case["injected"], rate, y)


def write_cases(cases, skipped, work):
    fields = ["id", "stem", "role", "kind", "title", "frequencyHz", "gainDb", "q", "key",
              "source", "injected"]
    with open(os.path.join(work, "cases.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore", lineterminator="\n")
        w.writeheader()
        w.writerows(cases)
    with open(os.path.join(work, "cases.json"), "w") as f:
        json.dump({"cases": [{k: c[k] for k in fields} for c in cases],
                   "skipped": [{"stem": s, "kind": k, "why": "no content in the kind's range"}
                               for s, k in skipped]}, f, indent=1)


# --- Running the CLI -----------------------------------------------------------------------------

class Runner:
    def __init__(self, cli, classic, work, fake):
        self.cli = cli
        self.classic = classic
        self.fake = fake
        self.dir = os.path.join(work, "runs")
        os.makedirs(self.dir, exist_ok=True)
        if fake:
            self.tag = "fake-" + hashlib.sha1(open(__file__, "rb").read()).hexdigest()[:12]
        else:
            if not cli or not os.access(cli, os.X_OK):
                raise BenchmarkError(f"no runnable tessivo-cli at {cli!r} (give --cli PATH)")
            h = hashlib.sha1()
            with open(cli, "rb") as f:
                for chunk in iter(lambda: f.read(1 << 20), b""):
                    h.update(chunk)
            self.tag = h.hexdigest()[:12] + ("-classic" if classic else "-spectral")

    def run(self, wav, role):
        """Returns (json dict, processed wav path), cached by CLI build, input and role."""
        st = os.stat(wav)
        key = hashlib.sha1(f"{self.tag}|{wav}|{st.st_size}|{st.st_mtime_ns}|{role}".encode())
        base = os.path.join(self.dir, key.hexdigest()[:20])
        out_json, out_wav = base + ".json", base + ".wav"
        if not (os.path.exists(out_json) and os.path.exists(out_wav)):
            if self.fake:
                fake_process(wav, out_json + ".tmp", out_wav + ".tmp.wav")
            else:
                cmd = [self.cli, "process", wav, "--role", role, "--json", out_json + ".tmp",
                       "-o", out_wav + ".tmp.wav"]
                if not self.classic:
                    cmd += ["--set", "spectralListening=1"]
                done = subprocess.run(cmd, capture_output=True, text=True)
                if done.returncode != 0:
                    lines = (done.stderr + done.stdout).strip().splitlines()
                    unknown = [ln for ln in lines if "spectralListening" in ln]
                    if not self.classic and unknown:
                        raise BenchmarkError(
                            "this tessivo-cli has no spectralListening parameter yet (it says: "
                            + unknown[0].split(" (known")[0]
                            + "); run with --classic to score today's issues")
                    said = lines[0] if lines else f"exit status {done.returncode}"
                    raise BenchmarkError(f"tessivo-cli failed on {wav}: {said}")
            os.replace(out_wav + ".tmp.wav", out_wav)
            os.replace(out_json + ".tmp", out_json)
        with open(out_json) as f:
            doc = json.load(f)
        if not self.classic and "spectral" not in doc:
            raise BenchmarkError("the CLI's JSON has no 'spectral' object: this build does not "
                                 "listen yet; run with --classic to score today's issues")
        return doc, out_wav


def issue_hits(doc, title):
    return [float(i.get("frequencyHz", 0.0)) for i in doc.get("issues", [])
            if i.get("title") == title]


def detection_hits(doc, title):
    spectral = doc.get("spectral") or {}
    return [float(d.get("frequencyHz", 0.0)) for d in spectral.get("detections", [])
            if d.get("title") == title]


def near(freqs, target, octaves=1 / 3):
    return any(f > 0 and abs(math.log2(f / target)) <= octaves for f in freqs)


# --- A stand-in detector, so the benchmark can be checked without the CLI --------------------------

def fake_process(wav, out_json, out_wav):
    """Flags the largest bump over a smoothed sixth-octave spectrum in each kind's range and cuts
    it. Deliberately simple: it proves the scoring, not a design."""
    rate, x = read_any(wav)
    f, p = power_spectrum(x, rate)
    centres = 20.0 * 2 ** (np.arange(0, 60) / 6)
    centres = centres[centres < min(20000, rate / 2)]
    levels = np.array([band_db(f, p, c * 2 ** (-1 / 12), c * 2 ** (1 / 12)) for c in centres])
    smooth = np.array([np.median(levels[max(0, i - 9):i + 10]) for i in range(len(levels))])
    excess = levels - smooth
    detections, issues, y = [], [], x
    for kind in SCORED_KINDS:
        lo, hi, _, _, title = KINDS[kind]
        idx = [i for i, c in enumerate(centres) if lo <= c <= hi]
        if not idx:
            continue
        i = max(idx, key=lambda k: excess[k])
        if excess[i] > 6.0:
            detections.append({"kind": kind, "title": title, "frequencyHz": float(centres[i]),
                               "excessDb": float(excess[i]), "widthOctaves": 1 / 3})
            issues.append({"title": title, "frequencyHz": float(centres[i])})
            y = peaking(y, rate, centres[i], -min(5.0, excess[i]), 1.4)
    doc = {"issues": issues, "spectral": {"detections": detections, "key": fake_key(x, rate)},
           "roleSuggestion": None}
    write_float(out_wav, rate, y)
    with open(out_json, "w") as fh:
        json.dump(doc, fh)


KS_MAJOR = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88]
KS_MINOR = [6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17]
NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]


def fake_key(x, rate):
    f, p = power_spectrum(x, rate)
    chroma = np.zeros(12)
    sel = (f > 60) & (f < 2000)
    pcs = np.round(12 * np.log2(f[sel] / 440.0)).astype(int) % 12
    np.add.at(chroma, (pcs + 9) % 12, np.sqrt(p[sel]))
    best = max(((np.corrcoef(np.roll(prof, t), chroma)[0, 1], t, mode)
                for prof, mode in ((KS_MAJOR, "major"), (KS_MINOR, "minor")) for t in range(12)))
    return {"name": f"{NAMES[best[1]]} {best[2]}", "confidence": float(best[0]),
            "pitchClasses": [NAMES[i] for i in np.argsort(chroma)[::-1][:3]]}


# --- Scoring -------------------------------------------------------------------------------------

def pct(a, b):
    return f"{a}/{b} ({100.0 * a / b:.0f} %)" if b else "-"


def run_problems(args, runner, stems, work):
    kinds = [k for k in args.kinds.split(",") if k]
    cases, skipped = make_cases(stems, kinds, args.seed, work)
    write_cases(cases, skipped, work)
    with ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(inject, cases))
    if args.prepare_only:
        print(f"{len(cases)} cases in {os.path.join(work, 'cases.csv')}")
        return True
    jobs = [(s["abspath"], s["role"]) for s in stems] + [(c["injected"], c["role"]) for c in cases]
    with ThreadPoolExecutor(args.jobs) as pool:
        results = dict(zip(jobs, pool.map(lambda j: runner.run(*j), jobs)))

    spectra = {}

    def spectrum(path):
        if path not in spectra:
            rate, x = read_any(path)
            spectra[path] = power_spectrum(x, rate)
        return spectra[path]

    records = []
    for c in cases:
        clean_doc, clean_out = results[(c["abspath"], c["role"])]
        doc, out = results[(c["injected"], c["role"])]
        freq = c["frequencyHz"]
        before = band_excess(*spectrum(c["injected"]), freq) - band_excess(*spectrum(c["abspath"]),
                                                                          freq)
        after = band_excess(*spectrum(out), freq) - band_excess(*spectrum(clean_out), freq)
        records.append({**c, "found": near(issue_hits(doc, c["title"]), freq),
                        "detected": near(detection_hits(doc, c["title"]), freq),
                        "falseAlarm": bool(issue_hits(clean_doc, c["title"])),
                        "excessBeforeDb": before, "excessAfterDb": after,
                        "removed": 1.0 - after / before if before > 0.5 else float("nan")})

    collateral = {}
    for s in stems:
        _, out = results[(s["abspath"], s["role"])]
        clean = third_octave_db(*spectrum(s["abspath"]))
        processed = third_octave_db(*spectrum(out))
        sel = clean >= clean.max() - 30.0
        diff = processed[sel] - clean[sel]
        collateral[s["path"]] = (s["role"], float(np.mean(np.abs(diff))), float(np.median(diff)))

    scored = [r for r in records if r["kind"] in SCORED_KINDS]
    extra = [r for r in records if r["kind"] not in SCORED_KINDS]
    mode = "classic issues (switch off)" if args.classic else (
        "stand-in detector" if args.fake_detector else "spectral listening")
    print(f"\nInjected problems: {len(stems)} clean stems, {len(scored)} cases of "
          f"{', '.join(k for k in kinds if k in SCORED_KINDS)}; scored on {mode}")
    if skipped:
        print(f"  skipped {len(skipped)} (stem, kind) pairs with no content in the kind's range: "
              + ", ".join(f"{os.path.basename(s)}/{k}" for s, k in skipped[:6])
              + (" ..." if len(skipped) > 6 else ""))
    header = f"{'':10} {'found':>15} {'false alarms':>15} {'removed':>9} {'collateral':>11}"
    if not args.classic:
        header += f" {'detections':>15}"
    print(header)

    def row(label, rs, coll):
        removed = [r["removed"] for r in rs if not math.isnan(r["removed"])]
        med = f"{100 * float(np.median(removed)):.0f} %" if removed else "-"
        col = f"{np.mean(coll):.2f} dB" if coll else "-"
        line = (f"{label:10} {pct(sum(r['found'] for r in rs), len(rs)):>15} "
                f"{pct(sum(r['falseAlarm'] for r in rs), len(rs)):>15} {med:>9} {col:>11}")
        if not args.classic:
            line += f" {pct(sum(r['detected'] for r in rs), len(rs)):>15}"
        print(line)

    for role in ROLES:
        rs = [r for r in scored if r["role"] == role]
        if rs:
            row(role, rs, [v[1] for v in collateral.values() if v[0] == role])
    for kind in SCORED_KINDS:
        rs = [r for r in scored if r["kind"] == kind]
        if rs:
            row(kind, rs, [])
    row("overall", scored, [v[1] for v in collateral.values()])
    for kind in sorted({r["kind"] for r in extra}):
        row(f"({kind})", [r for r in extra if r["kind"] == kind], [])
    gains = [v[2] for v in collateral.values()]
    print(f"  collateral counts every change, level included; median broadband change of the "
          f"clean stems {np.median(gains):+.2f} dB, largest collateral "
          f"{max(v[1] for v in collateral.values()):.2f} dB")

    removed = [r["removed"] for r in scored if not math.isnan(r["removed"])]
    figures = {
        "found": sum(r["found"] for r in scored) / max(1, len(scored)),
        "false": sum(r["falseAlarm"] for r in scored) / max(1, len(scored)),
        "removed": float(np.median(removed)) if removed else 0.0,
        "collateral": float(np.mean([v[1] for v in collateral.values()])),
    }
    checks = [("found", f"{100 * figures['found']:.0f} %", figures["found"] >= THRESHOLDS["found"],
               "at least 90 %"),
              ("false alarms", f"{100 * figures['false']:.1f} %",
               figures["false"] <= THRESHOLDS["false"], "at most 5 %"),
              ("excess removed (median)", f"{100 * figures['removed']:.0f} %",
               figures["removed"] >= THRESHOLDS["removed"], "at least 50 %"),
              ("collateral (mean)", f"{figures['collateral']:.2f} dB",
               figures["collateral"] <= THRESHOLDS["collateral"], "at most 0.5 dB")]
    for name, value, ok, goal in checks:
        print(f"  {'PASS' if ok else 'FAIL'}  {name}: {value} ({goal})")
    with open(os.path.join(work, "results-problems.json"), "w") as f:
        json.dump({"mode": mode, "figures": figures, "cases": [
            {k: v for k, v in r.items() if k not in ("abspath", "injected")} for r in records],
            "collateral": {k: {"role": v[0], "meanAbsDb": v[1], "medianDb": v[2]}
                           for k, v in collateral.items()}}, f, indent=1, default=float)
    return all(ok for _, _, ok, _ in checks), results


def peak_excess(f, p, freq, q):
    """Level over the peak's own -3 dB width against the octave either side of it (gain changes
    cancel): a third-octave band would hide most of a narrow peak."""
    half = math.asinh(0.5 / q) / math.log(2.0)
    peak = band_db(f, p, freq * 2 ** -half, freq * 2 ** half)
    flanks = 10 * math.log10(float(np.sum(p[((f >= freq / 2) & (f < freq * 2 ** -(2 * half)))
                                          | ((f > freq * 2 ** (2 * half)) & (f <= freq * 2))]))
                             + 1e-20)
    return peak - flanks


def run_injected(args, runner, stems, work, name, table, audible_db, excess):
    """Injects each kind of the table into every stem with content there and runs clean and
    injected stems; returns the records, the clean stems' results and the collateral per stem."""
    cases, skipped = make_cases(stems, list(table), args.seed, work, table, audible_db,
                                "injected-" + name)
    with ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(inject, cases))
    jobs = [(s["abspath"], s["role"]) for s in stems] + [(c["injected"], c["role"]) for c in cases]
    with ThreadPoolExecutor(args.jobs) as pool:
        results = dict(zip(jobs, pool.map(lambda j: runner.run(*j), jobs)))
    spectra = {}

    def spectrum(path):
        if path not in spectra:
            rate, x = read_any(path)
            spectra[path] = power_spectrum(x, rate)
        return spectra[path]

    records = []
    for c in cases:
        _, clean_out = results[(c["abspath"], c["role"])]
        doc, out = results[(c["injected"], c["role"])]
        freq, q = c["frequencyHz"], c["q"]
        before = excess(spectrum(c["injected"]), freq, q) - excess(spectrum(c["abspath"]), freq, q)
        after = excess(spectrum(out), freq, q) - excess(spectrum(clean_out), freq, q)
        records.append({**c, "hits": detection_hits(doc, c["title"]) or issue_hits(doc, c["title"]),
                        "excessBeforeDb": before, "excessAfterDb": after,
                        "removed": 1.0 - after / before if before > 0.5 else float("nan")})
    collateral = {}
    for s in stems:
        _, out = results[(s["abspath"], s["role"])]
        clean = third_octave_db(*spectrum(s["abspath"]))
        processed = third_octave_db(*spectrum(out))
        sel = clean >= clean.max() - 30.0
        collateral[s["path"]] = float(np.mean(np.abs(processed[sel] - clean[sel])))
    print(f"\n{name}: {len(stems)} clean stems, {len(cases)} cases"
          + (f", {len(skipped)} (stem, kind) pairs without content skipped" if skipped else ""))
    return records, results, collateral


def run_resonance(args, runner, stems, work):
    records, results, collateral = run_injected(
        args, runner, stems, work, "resonance", RESONANCE, AUDIBLE_RANGE_DB,
        lambda fp, freq, q: peak_excess(*fp, freq, q))
    for r in records:
        r["found"] = near(r["hits"], r["frequencyHz"], RESONANCE_FOUND_OCTAVES)
    raised = {s["path"]: bool(issue_hits(results[(s["abspath"], s["role"])][0], "Resonance"))
              for s in stems}
    print(f"{'':10} {'found':>15} {'clean raising':>15} {'removed':>9} {'collateral':>11}")
    for role in ROLES + ["overall"]:
        rs = [r for r in records if role in ("overall", r["role"])]
        ss = [s for s in stems if role in ("overall", s["role"])]
        if not rs:
            continue
        removed = [r["removed"] for r in rs if not math.isnan(r["removed"])]
        med = f"{100 * float(np.median(removed)):.0f} %" if removed else "-"
        print(f"{role:10} {pct(sum(r['found'] for r in rs), len(rs)):>15} "
              f"{pct(sum(raised[s['path']] for s in ss), len(ss)):>15} {med:>9} "
              f"{np.mean([collateral[s['path']] for s in ss]):>8.2f} dB")
    removed = [r["removed"] for r in records if not math.isnan(r["removed"])]
    figures = {"found": sum(r["found"] for r in records) / max(1, len(records)),
               "false": sum(raised.values()) / max(1, len(raised)),
               "removed": float(np.median(removed)) if removed else 0.0,
               "collateral": float(np.mean(list(collateral.values())))}
    t = RESONANCE_THRESHOLDS
    checks = [("found within 1/6 octave", f"{100 * figures['found']:.0f} %",
               figures["found"] >= t["found"], "at least 80 %"),
              ("clean stems raising a resonance", f"{100 * figures['false']:.1f} %",
               figures["false"] <= t["false"], "at most 5 %"),
              ("excess removed (median)", f"{100 * figures['removed']:.0f} %",
               figures["removed"] >= t["removed"], "at least 50 %"),
              ("collateral (mean)", f"{figures['collateral']:.2f} dB",
               figures["collateral"] <= t["collateral"], "at most 0.5 dB")]
    for name, value, ok, goal in checks:
        print(f"  {'PASS' if ok else 'FAIL'}  {name}: {value} ({goal})")
    with open(os.path.join(work, "results-resonance.json"), "w") as f:
        json.dump({"figures": figures, "cases": [
            {k: v for k, v in r.items() if k not in ("abspath", "injected")} for r in records],
            "cleanRaising": [p for p, v in raised.items() if v]}, f, indent=1, default=float)
    return all(ok for _, _, ok, _ in checks)


def run_gross(args, runner, stems, work):
    records, results, _ = run_injected(
        args, runner, stems, work, "gross", GROSS, GROSS_AUDIBLE_DB,
        lambda fp, freq, q: band_excess(*fp, freq))
    for r in records:
        r["found"] = near(r["hits"], r["frequencyHz"])
        clean_doc = results[(r["abspath"], r["role"])][0]
        r["falseAlarm"] = bool(issue_hits(clean_doc, r["title"]))
    print(f"{'':10} {'found':>15} {'false alarms':>15} {'removed':>9}")
    for label in ROLES + SCORED_KINDS + ["overall"]:
        rs = [r for r in records if label in ("overall", r["role"], r["kind"])]
        if not rs:
            continue
        removed = [r["removed"] for r in rs if not math.isnan(r["removed"])]
        med = f"{100 * float(np.median(removed)):.0f} %" if removed else "-"
        print(f"{label:10} {pct(sum(r['found'] for r in rs), len(rs)):>15} "
              f"{pct(sum(r['falseAlarm'] for r in rs), len(rs)):>15} {med:>9}")
    found = sum(r["found"] for r in records) / max(1, len(records))
    ok = found >= GROSS_FOUND
    print(f"  {'PASS' if ok else 'FAIL'}  found: {100 * found:.0f} % (at least 75 %)")
    with open(os.path.join(work, "results-gross.json"), "w") as f:
        json.dump({"found": found, "cases": [
            {k: v for k, v in r.items() if k not in ("abspath", "injected")} for r in records]},
            f, indent=1, default=float)
    return ok


def parse_key(name):
    if not name:
        return None
    parts = name.replace("-", " ").split()
    if len(parts) != 2 or parts[1].lower() not in ("major", "minor"):
        return None
    pc = NOTES.get(parts[0].upper().replace("♯", "#").replace("♭", "B"))
    return None if pc is None else (pc, parts[1].lower())


def relative(key):
    pc, mode = key
    return ((pc + 9) % 12, "minor") if mode == "major" else ((pc + 3) % 12, "major")


def run_key(args, runner, stems, results):
    tonal = [s for s in stems if s.get("key")]
    if results is None:
        with ThreadPoolExecutor(args.jobs) as pool:
            docs = list(pool.map(lambda s: runner.run(s["abspath"], s["role"]), tonal))
    else:
        docs = [results[(s["abspath"], s["role"])] for s in tonal]
    print(f"\nKey hint on {len(tonal)} tonal stems (right key or its relative major/minor)")
    rows = {}
    for s, (doc, _) in zip(tonal, docs):
        key = (doc.get("spectral") or {}).get("key") or {}
        got = parse_key(key.get("name", "")) if isinstance(key, dict) else None
        want = parse_key(s["key"])
        exact = got == want
        rows.setdefault(s["role"], []).append((exact, got is not None and (
            exact or got == relative(want)), got is None))
    total = [0, 0, 0, 0]
    for role in ROLES:
        if role in rows:
            rs = rows[role]
            counts = [sum(r[0] for r in rs), sum(r[1] for r in rs), sum(r[2] for r in rs), len(rs)]
            total = [a + b for a, b in zip(total, counts)]
            print(f"{role:10} right or relative {pct(counts[1], counts[3]):>14}, exact "
                  f"{pct(counts[0], counts[3]):>14}, no key {counts[2]}")
    print(f"{'overall':10} right or relative {pct(total[1], total[3]):>14}, exact "
          f"{pct(total[0], total[3]):>14}, no key {total[2]}")


def make_clips(stems, work, seed):
    """A 5-second clip of each held-out stem, in mono and stereo at 44.1 and 48 kHz."""
    clips = []
    folder = os.path.join(work, "clips")
    os.makedirs(folder, exist_ok=True)
    for s in stems:
        rate, x = read_any(s["abspath"])
        rng = random.Random(f"{seed}:{s['path']}:clip")
        start = int(rng.uniform(0.5, max(0.5, len(x) / rate - 5.5)) * rate)
        clip = x[start:start + 5 * rate]
        for sr in (44100, 48000):
            y = clip if sr == rate else signal.resample_poly(clip, sr // 300, rate // 300, axis=0)
            for layout in ("mono", "stereo"):
                z = y.mean(axis=1, keepdims=True) if layout == "mono" else y
                name = f"{os.path.splitext(os.path.basename(s['path']))[0]}-{layout}-{sr}.wav"
                path = os.path.join(folder, name)
                if not os.path.exists(path):
                    write_float(path, sr, z)
                clips.append({"path": path, "role": s["role"], "layout": layout, "rate": sr})
    return clips


def run_role(args, runner, holdout, work):
    clips = make_clips(holdout, work, args.seed)
    with ThreadPoolExecutor(args.jobs) as pool:
        docs = list(pool.map(lambda c: runner.run(c["path"], "Auto")[0], clips))
    for c, doc in zip(clips, docs):
        suggestion = doc.get("roleSuggestion")
        c["got"] = suggestion.get("role", "none") if isinstance(suggestion, dict) else "none"
    print(f"\nRole suggestion on {len(clips)} five-second clips of {len(holdout)} held-out stems")
    for label, sel in [("all", clips)] + [
            (f"{lay} {sr / 1000:g} kHz", [c for c in clips if c["layout"] == lay and c["rate"] == sr])
            for lay in ("mono", "stereo") for sr in (44100, 48000)]:
        right = sum(c["got"] == c["role"] for c in sel)
        print(f"  {label:16} {pct(right, len(sel))}")
    print("per class:")
    worst = 1.0
    for role in ROLES:
        sel = [c for c in clips if c["role"] == role]
        if sel:
            right = sum(c["got"] == role for c in sel)
            worst = min(worst, right / len(sel))
            print(f"  {role:8} {pct(right, len(sel))}")
    cols = ROLES + ["none"]
    print("confusion (rows: true role, columns: suggested):")
    print(f"  {'':8}" + "".join(f"{c:>8}" for c in cols))
    for role in ROLES:
        sel = [c for c in clips if c["role"] == role]
        if sel:
            print(f"  {role:8}" + "".join(f"{sum(c['got'] == col for c in sel):>8}" for col in cols))
    overall = sum(c["got"] == c["role"] for c in clips) / max(1, len(clips))
    ok = overall >= 0.90 and worst >= 0.75
    print(f"  {'PASS' if ok else 'FAIL'}  overall {100 * overall:.0f} % (at least 90 %), "
          f"worst class {100 * worst:.0f} % (at least 75 %)")
    with open(os.path.join(work, "results-role.json"), "w") as f:
        json.dump(clips, f, indent=1)
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--cli", help="path of tessivo-cli")
    ap.add_argument("--mode", default="problems,key",
                    help="comma-separated: problems, key, role, resonance, gross (default problems,key)")
    ap.add_argument("--stems", default="/work/scratch/benchmark",
                    help="benchmark stems (rendered there with --set benchmark when missing)")
    ap.add_argument("--holdout", default="/work/scratch/holdout",
                    help="held-out stems for the role mode (rendered with --set holdout)")
    ap.add_argument("--work", default="/work/scratch/spectral-benchmark",
                    help="cache of injected stems, clips and CLI runs")
    ap.add_argument("--kinds", default="mud,harshness,sibilance,boom,resonance",
                    help="problem kinds to inject; resonance is reported apart from the totals")
    ap.add_argument("--roles", default=",".join(ROLES), help="only stems of these roles")
    ap.add_argument("--classic", action="store_true",
                    help="leave spectralListening off and score the classic issues")
    ap.add_argument("--fake-detector", action="store_true",
                    help="a stand-in detector instead of the CLI, to check the benchmark itself")
    ap.add_argument("--prepare-only", action="store_true",
                    help="write the injected stems and cases.csv/cases.json, run nothing")
    ap.add_argument("--seed", type=int, default=22)
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()
    modes = set(args.mode.split(","))
    roles = set(args.roles.split(","))
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    try:
        runner = None if args.prepare_only else Runner(args.cli, args.classic, work,
                                                        args.fake_detector)
        ok = True
        results = None
        if modes & {"problems", "key"}:
            stems = [s for s in load_manifest(os.path.abspath(args.stems), "benchmark", args.jobs)
                     if s["role"] in roles]
            if "problems" in modes:
                outcome = run_problems(args, runner, stems, work)
                if args.prepare_only:
                    return 0
                ok, results = outcome
            if "key" in modes and not args.classic:
                run_key(args, runner, stems, results)
        if modes & {"resonance", "gross"}:
            if args.classic:
                raise BenchmarkError("resonance and gross modes need spectral listening; drop --classic")
            stems = [s for s in load_manifest(os.path.abspath(args.stems), "benchmark", args.jobs)
                     if s["role"] in roles]
            if "resonance" in modes:
                ok = run_resonance(args, runner, stems, work) and ok
            if "gross" in modes:
                ok = run_gross(args, runner, stems, work) and ok
        if "role" in modes:
            if args.classic:
                raise BenchmarkError("the role suggestion needs spectral listening; drop --classic")
            holdout = [s for s in load_manifest(os.path.abspath(args.holdout), "holdout",
                                                args.jobs) if s["role"] in roles]
            ok = run_role(args, runner, holdout, work) and ok
        return 0 if ok else 1
    except BenchmarkError as e:
        print(f"spectral_benchmark: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
