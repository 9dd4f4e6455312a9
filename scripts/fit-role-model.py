#!/usr/bin/python3
"""Fits the role model (a small network: one tanh layer, a softmax) on feature rows from tessivo-role-features and writes its C++ table; with
--evaluate, prints its accuracy on the held-out rows instead (per class, overall, confusion table, by
channel count and sample rate).

usage: fit-role-model.py FEATURES.csv [FEATURES.csv ...] --table OUT.cpp
       fit-role-model.py FEATURES.csv [...] --evaluate [--table IN.cpp]"""

import argparse
import csv
import re
import sys

import numpy as np

ROLES = ["Vocal", "Drums", "Bass", "Guitar", "Keys", "Synth", "Master"]
MINIMUM_SECONDS = 3.0


def load(paths):
    rows = []
    names = None
    for path in paths:
        with open(path) as f:
            reader = csv.reader(f)
            header = next(reader)
            start = header.index("heardSeconds") + 1
            if names is None:
                names = header[start:]
            elif names != header[start:]:
                sys.exit("feature columns differ between files")
            for r in reader:
                d = dict(zip(header[:start], r[:start]))
                d["x"] = [float(v) for v in r[start:]]
                rows.append(d)
    return rows, names


def softmax(z):
    z = z - z.max(axis=1, keepdims=True)
    e = np.exp(z)
    return e / e.sum(axis=1, keepdims=True)


HIDDEN = 24


def forward(z, model):
    wh, bh, wo, bo = model
    return np.tanh(z @ wh.T + bh) @ wo.T + bo


def fit_network(z, y, weights, l2, iterations=3000):
    """One tanh hidden layer and a softmax, trained by full-batch Adam from a seeded start: deterministic."""
    rng = np.random.default_rng(7)
    n, d = z.shape
    k = len(ROLES)
    params = [rng.normal(0, 1 / np.sqrt(d), (HIDDEN, d)), np.zeros(HIDDEN),
              rng.normal(0, 1 / np.sqrt(HIDDEN), (k, HIDDEN)), np.zeros(k)]
    m = [np.zeros_like(p) for p in params]
    v = [np.zeros_like(p) for p in params]
    onehot = np.eye(k)[y]
    sw = (weights / weights.sum())[:, None]
    for t in range(1, iterations + 1):
        wh, bh, wo, bo = params
        hidden = np.tanh(z @ wh.T + bh)
        delta = (softmax(hidden @ wo.T + bo) - onehot) * sw
        back = (delta @ wo) * (1 - hidden ** 2)
        grads = [back.T @ z + l2 * wh, back.sum(axis=0), delta.T @ hidden + l2 * wo, delta.sum(axis=0)]
        for p, g, mi, vi in zip(params, grads, m, v):
            mi *= 0.9
            mi += 0.1 * g
            vi *= 0.999
            vi += 0.001 * g * g
            p -= 0.01 * (mi / (1 - 0.9 ** t)) / (np.sqrt(vi / (1 - 0.999 ** t)) + 1e-8)
    return params


def class_weights(y):
    counts = np.bincount(y, minlength=len(ROLES)).astype(float)
    return (counts.sum() / (len(ROLES) * np.maximum(counts, 1)))[y]


def fit(rows, names):
    x = np.array([r["x"] for r in rows])
    y = np.array([ROLES.index(r["role"]) for r in rows])
    # Folds keep every recording's clips (mono and stereo alike) together.
    groups = np.array([hash_part(r["path"]) % 5 for r in rows])
    mean = x.mean(axis=0)
    scale = x.std(axis=0) + 1e-6
    z = (x - mean) / scale
    sw = class_weights(y)

    best = None
    for l2 in [1e-4, 1e-3]:
        logits = np.zeros((len(y), len(ROLES)))
        for fold in range(5):
            train = groups != fold
            logits[~train] = forward(z[~train], fit_network(z[train], y[train], sw[train], l2))
        accuracy = np.mean(logits.argmax(axis=1) == y)
        print("l2 %-7g cross-validated accuracy %.3f" % (l2, accuracy), file=sys.stderr)
        if best is None or accuracy > best[0] + 1e-9:
            best = (accuracy, l2, logits)
    _, l2, logits = best
    temperatures = np.exp(np.linspace(np.log(0.3), np.log(5.0), 60))
    nll = [-np.mean(np.log(softmax(logits / t)[np.arange(len(y)), y] + 1e-12)) for t in temperatures]
    temperature = temperatures[int(np.argmin(nll))]
    print("temperature %.3f" % temperature, file=sys.stderr)

    wh, bh, wo, bo = fit_network(z, y, sw, l2)
    return mean, scale, (wh, bh, wo / temperature, bo / temperature)


def hash_part(path):
    h = 0
    for ch in path.encode():
        h = (h * 131 + ch) % 1000003
    return h


def f(v):
    return "%.7gf" % v if "e" in "%.7g" % v or "." in "%.7g" % v else "%.7g.0f" % v


def write_table(path, names, mean, scale, network, command):
    wh, bh, wo, bo = network
    row = lambda values: "{ " + ", ".join(f(v) for v in values) + " }"
    out = ["// Written by scripts/fit-role-model.sh; do not edit. Regenerate with:",
           "//   " + command, "", '#include "core/role/RoleModel.h"', "", "namespace tessivo", "{", "",
           "// clang-format off", "const RoleModel fittedRoleModel {"]
    out.append("    { " + ", ".join("TrackRole::" + r for r in ROLES) + " },")
    out.append("    { " + ", ".join('"%s"' % n for n in names) + " },")
    out.append("    " + row(mean) + ",")
    out.append("    " + row(scale) + ",")
    out.append("    { {\n" + ",\n".join("        " + row(r) for r in wh) + "\n    } },")
    out.append("    " + row(bh) + ",")
    out.append("    { {\n" + ",\n".join("        " + row(r) for r in wo) + "\n    } },")
    out.append("    " + row(bo) + ",")
    out += ["};", "// clang-format on", "", "} // namespace tessivo", ""]
    with open(path, "w") as fh:
        fh.write("\n".join(out))


def read_table(path):
    text = open(path).read()
    body = text[text.index("fittedRoleModel"):]
    groups = re.findall(r"\{\s*([^{}]*?)\s*\}", body)
    nums = lambda s: np.array([float(v.rstrip("f")) for v in s.split(",")])
    names = [n.strip().strip('"') for n in groups[1].split(",")]
    mean, scale = nums(groups[2]), nums(groups[3])
    at = 4
    wh = np.array([nums(g) for g in groups[at:at + HIDDEN]])
    bh = nums(groups[at + HIDDEN])
    at += HIDDEN + 1
    wo = np.array([nums(g) for g in groups[at:at + len(ROLES)]])
    bo = nums(groups[at + len(ROLES)])
    return names, mean, scale, (wh, bh, wo, bo)


def evaluate(rows, names, model):
    tnames, mean, scale, network = model
    if tnames != names:
        sys.exit("the table's features are not the extractor's")
    x = np.array([r["x"] for r in rows])
    y = np.array([ROLES.index(r["role"]) for r in rows])
    p = softmax(forward((x - mean) / scale, network))
    valid = np.array([float(r["heardSeconds"]) >= MINIMUM_SECONDS for r in rows])
    guess = np.where(valid, p.argmax(axis=1), len(ROLES))
    confidence = p.max(axis=1)

    def report(title, mask):
        if not mask.any():
            return
        right = guess[mask] == y[mask]
        per = []
        for c, role in enumerate(ROLES):
            m = y[mask] == c
            per.append("%s %.1f%%" % (role, 100 * right[m].mean()) if m.any() else "%s -" % role)
        print("%-22s %5d clips  overall %5.1f%%   %s" % (title, mask.sum(), 100 * right.mean(), "  ".join(per)))

    everything = np.ones(len(rows), bool)
    report("all held-out clips", everything)
    for ch in ("1", "2"):
        report(("mono" if ch == "1" else "stereo"), np.array([r["channels"] == ch for r in rows]))
    for rate in ("44100", "48000"):
        report("%s Hz" % rate, np.array([r["rate"] == rate for r in rows]))
    print()
    print("confusion (rows: true role, columns: suggested; '-' no suggestion)")
    print("%-8s" % "" + "".join("%8s" % r for r in ROLES) + "%8s" % "-")
    for c, role in enumerate(ROLES):
        counts = np.bincount(guess[y == c], minlength=len(ROLES) + 1)
        print("%-8s" % role + "".join("%8d" % n for n in counts))
    print()
    right = guess == y
    for lo, hi in [(0, 0.5), (0.5, 0.7), (0.7, 0.9), (0.9, 1.01)]:
        m = valid & (confidence >= lo) & (confidence < hi)
        if m.any():
            print("confidence %.1f-%.1f: %4d clips, %5.1f%% right" % (lo, min(hi, 1.0), m.sum(), 100 * right[m].mean()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("features", nargs="+")
    ap.add_argument("--table", required=True)
    ap.add_argument("--evaluate", action="store_true")
    ap.add_argument("--command", default="scripts/fit-role-model.sh")
    args = ap.parse_args()
    rows, names = load(args.features)
    if args.evaluate:
        evaluate(rows, names, read_table(args.table))
        return
    rows = [r for r in rows if float(r["heardSeconds"]) >= MINIMUM_SECONDS]
    mean, scale, network = fit(rows, names)
    write_table(args.table, names, mean, scale, network, args.command)


if __name__ == "__main__":
    main()
