#!/usr/bin/python3
"""Fits the role model on feature rows from tessivo-role-features and writes its C++ table; with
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


def fit_logistic(x, y, weights, l2, iterations=3000):
    """Multinomial logistic regression by Nesterov-accelerated gradient descent; deterministic."""
    n, d = x.shape
    k = len(ROLES)
    onehot = np.eye(k)[y]
    w = np.zeros((d + 1, k))
    v = np.zeros_like(w)
    xb = np.hstack([x, np.ones((n, 1))])
    sw = weights / weights.sum()
    step = 0.5
    for _ in range(iterations):
        ahead = w - 0.9 * v
        p = softmax(xb @ ahead)
        grad = xb.T @ ((p - onehot) * sw[:, None])
        grad[:-1] += l2 * ahead[:-1]
        v = 0.9 * v + step * grad
        w = w - v
    return w[:-1].T, w[-1]


def class_weights(y):
    counts = np.bincount(y, minlength=len(ROLES)).astype(float)
    return (counts.sum() / (len(ROLES) * np.maximum(counts, 1)))[y]


def fit(rows, names):
    x = np.array([r["x"] for r in rows])
    y = np.array([ROLES.index(r["role"]) for r in rows])
    groups = np.array([hash_part(r["path"]) % 5 for r in rows])
    mean = x.mean(axis=0)
    scale = x.std(axis=0) + 1e-6
    z = (x - mean) / scale
    sw = class_weights(y)

    # Regularisation and temperature from five folds that keep every part's clips together.
    best = None
    for l2 in [1e-4, 1e-3, 3e-3, 1e-2, 3e-2]:
        logits = np.zeros((len(y), len(ROLES)))
        for fold in range(5):
            train = groups != fold
            w, b = fit_logistic(z[train], y[train], sw[train], l2, 1500)
            logits[~train] = z[~train] @ w.T + b
        accuracy = np.mean(logits.argmax(axis=1) == y)
        if best is None or accuracy > best[0] + 1e-9:
            best = (accuracy, l2, logits)
        print("l2 %-7g cross-validated accuracy %.3f" % (l2, accuracy), file=sys.stderr)
    _, l2, logits = best
    temperatures = np.exp(np.linspace(np.log(0.3), np.log(5.0), 60))
    nll = [-np.mean(np.log(softmax(logits / t)[np.arange(len(y)), y] + 1e-12)) for t in temperatures]
    temperature = temperatures[int(np.argmin(nll))]
    print("temperature %.3f" % temperature, file=sys.stderr)

    w, b = fit_logistic(z, y, sw, l2)
    return mean, scale, w / temperature, b / temperature


def hash_part(path):
    h = 0
    for ch in path.encode():
        h = (h * 131 + ch) % 1000003
    return h


def f(v):
    return "%.7gf" % v if "e" in "%.7g" % v or "." in "%.7g" % v else "%.7g.0f" % v


def write_table(path, names, mean, scale, w, b, command):
    out = ["// Written by scripts/fit-role-model.sh; do not edit. Regenerate with:",
           "//   " + command, "", '#include "core/role/RoleModel.h"', "", "namespace tessivo", "{", "",
           "const RoleModel fittedRoleModel {"]
    out.append("    { " + ", ".join("TrackRole::" + r for r in ROLES) + " },")
    out.append("    { " + ", ".join('"%s"' % n for n in names) + " },")
    out.append("    { " + ", ".join(f(v) for v in mean) + " },")
    out.append("    { " + ", ".join(f(v) for v in scale) + " },")
    out.append("    { {")
    for i, row in enumerate(w):
        out.append("        { " + ", ".join(f(v) for v in row) + (" }," if i + 1 < len(w) else " },"))
    out.append("    } },")
    out.append("    { " + ", ".join(f(v) for v in b) + " },")
    out += ["};", "", "} // namespace tessivo", ""]
    with open(path, "w") as fh:
        fh.write("\n".join(out))


def read_table(path):
    text = open(path).read()
    body = text[text.index("fittedRoleModel"):]
    groups = re.findall(r"\{\s*([^{}]*?)\s*\}", body)
    nums = lambda s: np.array([float(v.rstrip("f")) for v in s.split(",")])
    names = [n.strip().strip('"') for n in groups[1].split(",")]
    mean, scale = nums(groups[2]), nums(groups[3])
    w = np.array([nums(g) for g in groups[4:4 + len(ROLES)]])
    b = nums(groups[4 + len(ROLES)])
    return names, mean, scale, w, b


def evaluate(rows, names, model):
    tnames, mean, scale, w, b = model
    if tnames != names:
        sys.exit("the table's features are not the extractor's")
    x = np.array([r["x"] for r in rows])
    y = np.array([ROLES.index(r["role"]) for r in rows])
    p = softmax(((x - mean) / scale) @ w.T + b)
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
    mean, scale, w, b = fit(rows, names)
    write_table(args.table, names, mean, scale, w, b, args.command)


if __name__ == "__main__":
    main()
