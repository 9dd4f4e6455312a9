#!/usr/bin/python3
"""Tone Match benchmark: a take matched to its own clean first half, and a track matched to its role.

take: every stem is cut in two; a broad problem (mud, harshness, boom or air, +6 or +8 dB, Q 0.7 to 2,
  at a seeded frequency where the stem has content) goes into the second half, and tessivo-cli
  processes that half with Tone Match on and the first half as --reference. Scores the share of the
  injected excess removed per case, and how far the clean second half moves when processed the same way.
role: the listening benchmark's broad problems (mud, harshness, sibilance on voices, boom; +4 to +8 dB)
  processed with Tone Match on and no reference, so the role's norm is the target. Scores the share
  removed and how far each clean stem moves.

Gate, de-esser, compressor and saturation are off, and EQ Amount is 0 so the plan's own cuts stay out:
Tone Match (which follows the EQ switch, not its amount) is the only thing that changes the audio.

  tone_benchmark.py --cli build/tools/cli/tessivo-cli [--mode take,role] [--smoothing 0.5]
"""

import argparse
import hashlib
import json
import math
import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "spectral"))
import spectral_benchmark as sb  # noqa: E402  (its audio helpers and problem kinds)

TAKE_KINDS = {
    "mud": (120.0, 500.0),
    "harshness": (2000.0, 5000.0),
    "boom": (30.0, 120.0),
    "air": (8000.0, 16000.0),
}
TAKE_GAINS = (6.0, 8.0)
QS = (0.7, 2.0)
ROLE_KINDS = ["mud", "harshness", "sibilance", "boom"]
QUIET_SETTINGS = ["--set", "gateEnabled=0", "--set", "deEsserEnabled=0", "--set", "compressorEnabled=0",
                  "--set", "saturationEnabled=0", "--set", "eqAmount=0", "--set", "toneMatch=1"]
GOALS = {"take": {"median": 0.80, "each": 0.50, "clean": 1.0}, "role": {"median": 0.50, "clean": 2.0}}


def cli_tag(cli):
    h = hashlib.sha1()
    with open(cli, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()[:12]


class Runner:
    def __init__(self, cli, work, extra):
        self.cli = cli
        self.extra = extra
        self.tag = cli_tag(cli) + "|" + " ".join(extra)
        self.dir = os.path.join(work, "runs")
        os.makedirs(self.dir, exist_ok=True)

    def run(self, wav, role, reference=None):
        key = hashlib.sha1(f"{self.tag}|{wav}|{os.stat(wav).st_mtime_ns}|{role}|{reference}".encode())
        base = os.path.join(self.dir, key.hexdigest()[:20])
        out_json, out_wav = base + ".json", base + ".wav"
        if not (os.path.exists(out_json) and os.path.exists(out_wav)):
            cmd = [self.cli, "process", wav, "--role", role, "--json", out_json + ".tmp",
                   "-o", out_wav + ".tmp.wav"] + QUIET_SETTINGS + self.extra
            if reference:
                cmd += ["--reference", reference]
            done = subprocess.run(cmd, capture_output=True, text=True)
            if done.returncode != 0:
                raise sb.BenchmarkError(f"tessivo-cli failed on {wav}: {(done.stderr or done.stdout).strip()}")
            os.replace(out_wav + ".tmp.wav", out_wav)
            os.replace(out_json + ".tmp", out_json)
        with open(out_json) as f:
            return json.load(f), out_wav


def spectrum_of(path, cache={}):
    if path not in cache:
        rate, x = sb.read_any(path)
        cache[path] = sb.power_spectrum(x, rate)
    return cache[path]


def moved_db(clean_path, processed_path):
    """Mean absolute third-octave change over the bands within 30 dB of the loudest."""
    clean = sb.third_octave_db(*spectrum_of(clean_path))
    processed = sb.third_octave_db(*spectrum_of(processed_path))
    sel = clean >= clean.max() - 30.0
    return float(np.mean(np.abs(processed[sel] - clean[sel])))


def audible_frequency(rng, f, p, lo, hi):
    bands = sb.third_octave_db(f, p)
    audible = [c for c, level in zip(sb.THIRD_OCTAVES, bands)
               if lo <= c <= hi and level >= bands.max() - sb.AUDIBLE_RANGE_DB]
    draw = rng.uniform(0.0, 1.0)
    if not audible:
        return None
    a_lo = max(lo, min(audible) * 2 ** (-1 / 6))
    a_hi = min(hi, max(audible) * 2 ** (1 / 6))
    return math.exp(math.log(a_lo) + draw * (math.log(a_hi) - math.log(a_lo)))


def removed_share(injected, clean, out_injected, out_clean, freq):
    before = sb.band_excess(*spectrum_of(injected), freq) - sb.band_excess(*spectrum_of(clean), freq)
    after = sb.band_excess(*spectrum_of(out_injected), freq) - sb.band_excess(*spectrum_of(out_clean), freq)
    return before, after, (1.0 - after / before if before > 0.5 else float("nan"))


def take_cases(stems, seed, work):
    folder = os.path.join(work, "take")
    os.makedirs(folder, exist_ok=True)
    cases, halves = [], []
    for stem in stems:
        rate, x = sb.read_any(stem["abspath"])
        half = x.shape[0] // 2
        name = os.path.splitext(os.path.basename(stem["path"]))[0]
        first, second = os.path.join(folder, name + "-a.wav"), os.path.join(folder, name + "-b.wav")
        if not os.path.exists(first):
            sb.write_float(first, rate, x[:half])
            sb.write_float(second, rate, x[half:])
        halves.append({"stem": stem, "reference": first, "clean": second})
        f, p = sb.power_spectrum(x[half:], rate)
        for kind, (lo, hi) in TAKE_KINDS.items():
            rng = random.Random(f"{seed}:{stem['path']}:{kind}")
            freq = audible_frequency(rng, f, p, lo, hi)
            gain = rng.choice(TAKE_GAINS)
            q = rng.uniform(*QS)
            if freq is None:
                continue
            injected = os.path.join(folder, f"{name}-b-{kind}.wav")
            if not os.path.exists(injected):
                y = sb.peaking(x[half:], rate, freq, gain, q)
                peak = np.max(np.abs(y))
                if peak > 0.999:
                    y *= 0.999 / peak
                sb.write_float(injected, rate, y)
            cases.append({"stem": stem, "kind": kind, "frequencyHz": freq, "gainDb": gain, "q": q,
                          "injected": injected, "reference": first, "clean": second})
    return cases, halves


def summary(label, shares, moved, goal):
    shares = [s for s in shares if not math.isnan(s)]
    med = float(np.median(shares)) if shares else float("nan")
    worst = min(shares) if shares else float("nan")
    mean_moved = float(np.mean(moved)) if moved else float("nan")
    print(f"  {label:10} cases {len(shares):4}  removed median {100 * med:5.1f} %  lowest {100 * worst:6.1f} %"
          f"  clean moved {mean_moved:.2f} dB mean, {max(moved) if moved else float('nan'):.2f} dB largest")
    return med, worst, mean_moved


def run_take(args, runner, stems, work):
    cases, halves = take_cases(stems, args.seed, work)
    jobs = [(h["clean"], h["stem"]["role"], h["reference"]) for h in halves] + \
           [(c["injected"], c["stem"]["role"], c["reference"]) for c in cases]
    with ThreadPoolExecutor(args.jobs) as pool:
        results = dict(zip(jobs, pool.map(lambda j: runner.run(*j), jobs)))
    moved = {h["clean"]: moved_db(h["clean"], results[(h["clean"], h["stem"]["role"], h["reference"])][1])
             for h in halves}
    records = []
    for c in cases:
        role = c["stem"]["role"]
        _, out_clean = results[(c["clean"], role, c["reference"])]
        _, out = results[(c["injected"], role, c["reference"])]
        before, after, share = removed_share(c["injected"], c["clean"], out, out_clean, c["frequencyHz"])
        # Against the clean half itself rather than its processed copy: the stricter reading.
        strict = sb.band_excess(*spectrum_of(out), c["frequencyHz"]) - sb.band_excess(*spectrum_of(c["clean"]), c["frequencyHz"])
        records.append({**c, "before": before, "after": after, "removed": share,
                        "removedAgainstCleanInput": 1.0 - strict / before if before > 0.5 else float("nan")})
    print(f"\nTake match: {len(halves)} stems cut in two, {len(records)} cases, first half as reference")
    for kind in TAKE_KINDS:
        rs = [r for r in records if r["kind"] == kind]
        summary(kind, [r["removed"] for r in rs], [], None)
    med, worst, mean_moved = summary("overall", [r["removed"] for r in records], list(moved.values()), None)
    strict = [r["removedAgainstCleanInput"] for r in records if not math.isnan(r["removedAgainstCleanInput"])]
    print(f"  against the clean half as it was (not as processed): median {100 * float(np.median(strict)):.1f} %")
    worst_cases = sorted((r for r in records if not math.isnan(r["removed"])), key=lambda r: r["removed"])[:5]
    for r in worst_cases:
        print(f"    lowest: {os.path.basename(r['injected'])} {r['frequencyHz']:.0f} Hz {r['gainDb']:+.0f} dB "
              f"Q {r['q']:.2f}: {100 * r['removed']:.0f} %")
    goal = GOALS["take"]
    ok = med >= goal["median"] and worst >= goal["each"] and max(moved.values()) <= goal["clean"]
    print(f"  goal: median >= {100 * goal['median']:.0f} %, each >= {100 * goal['each']:.0f} %, clean half "
          f"moves <= {goal['clean']} dB: {'met' if ok else 'NOT met'}")
    with open(os.path.join(work, "take-results.json"), "w") as f:
        json.dump([{k: v for k, v in r.items() if k != "stem"} | {"stem": r["stem"]["path"]} for r in records],
                  f, indent=1)
    return ok


def run_role(args, runner, stems, work):
    problem_work = os.path.join(work, "role")
    cases, _ = sb.make_cases(stems, ROLE_KINDS, args.seed, problem_work)
    with ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(sb.inject, cases))
    jobs = [(s["abspath"], s["role"]) for s in stems] + [(c["injected"], c["role"]) for c in cases]
    with ThreadPoolExecutor(args.jobs) as pool:
        results = dict(zip(jobs, pool.map(lambda j: runner.run(*j), jobs)))
    moved = [moved_db(s["abspath"], results[(s["abspath"], s["role"])][1]) for s in stems]
    records = []
    for c in cases:
        _, out_clean = results[(c["abspath"], c["role"])]
        _, out = results[(c["injected"], c["role"])]
        before, after, share = removed_share(c["injected"], c["abspath"], out, out_clean, c["frequencyHz"])
        records.append({**c, "removed": share})
    print(f"\nRole target: {len(stems)} stems, {len(records)} cases of the listening benchmark's broad problems")
    for kind in ROLE_KINDS:
        summary(kind, [r["removed"] for r in records if r["kind"] == kind], [], None)
    med, _, mean_moved = summary("overall", [r["removed"] for r in records], moved, None)
    goal = GOALS["role"]
    ok = med >= goal["median"] and mean_moved <= goal["clean"]
    print(f"  goal: median >= {100 * goal['median']:.0f} %, a clean stem moves <= {goal['clean']} dB on "
          f"average: {'met' if ok else 'NOT met'}")
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cli", required=True, help="path of tessivo-cli")
    ap.add_argument("--mode", default="take,role")
    ap.add_argument("--stems", default="/work/scratch/benchmark",
                    help="benchmark stems (rendered there with --set benchmark when missing)")
    ap.add_argument("--work", default="/work/scratch/tone-benchmark", help="cut stems and CLI runs")
    ap.add_argument("--roles", default=",".join(sb.ROLES), help="only stems of these roles")
    ap.add_argument("--set", action="append", default=[], help="more ID=VALUE settings for every run")
    ap.add_argument("--seed", type=int, default=35)
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    extra = [a for s in args.set for a in ("--set", s)]
    runner = Runner(os.path.abspath(args.cli), work, extra)
    roles = set(args.roles.split(","))
    stems = [s for s in sb.load_manifest(os.path.abspath(args.stems), "benchmark", args.jobs) if s["role"] in roles]
    ok = True
    try:
        if "take" in args.mode:
            ok = run_take(args, runner, stems, work) and ok
        if "role" in args.mode:
            ok = run_role(args, runner, stems, work) and ok
    except sb.BenchmarkError as e:
        print(f"tone_benchmark: {e}", file=sys.stderr)
        return 2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
