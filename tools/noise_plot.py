#!/usr/bin/env python3
"""Draws kestrel-noise's measured error histograms against the predicted normal curves.

Usage: noise_plot.py DATA.tsv OUT.png [SET]
DATA.tsv: one line per operation: name, predicted sd, measured sd, then the
errors divided by the predicted sd. Needs python3-matplotlib (Debian).
"""
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    data, out = sys.argv[1], sys.argv[2]
    title = sys.argv[3] if len(sys.argv) > 3 else ""
    rows = []
    with open(data, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            rows.append((fields[0], float(fields[1]), float(fields[2]), [float(x) for x in fields[3:]]))
    cols = 4
    lines = (len(rows) + cols - 1) // cols
    fig, axes = plt.subplots(lines, cols, figsize=(4.2 * cols, 3.0 * lines), squeeze=False)
    xs = [i / 50.0 for i in range(-300, 301)]
    normal = [math.exp(-x * x / 2) / math.sqrt(2 * math.pi) for x in xs]
    for ax, (name, pred, meas, errors) in zip(axes.flat, rows):
        ratio = meas / pred
        ax.hist(errors, bins=60, range=(-6, 6), density=True, color="#9ecae1", edgecolor="#3182bd",
                label="measured")
        ax.plot(xs, normal, color="#d62728", lw=2, label="predicted")
        fitted = [math.exp(-x * x / (2 * ratio * ratio)) / (ratio * math.sqrt(2 * math.pi)) for x in xs]
        ax.plot(xs, fitted, color="black", lw=1, ls="--", label="normal, measured sd")
        ax.set_title(name, fontsize=10)
        ax.set_xlim(-6, 6)
        ax.set_yticks([])
        ax.text(0.02, 0.95, "sd 2^%.2f\nmeasured/predicted %.2f" % (math.log2(pred), ratio),
                transform=ax.transAxes, va="top", fontsize=8)
    for ax in list(axes.flat)[len(rows):]:
        ax.axis("off")
    axes.flat[0].legend(loc="upper right", fontsize=7)
    fig.suptitle("kestrel-noise %s: phase error / predicted sd (histogram: measured; red: predicted normal)"
                 % title, fontsize=12)
    fig.tight_layout(rect=(0, 0, 1, 0.97))
    fig.savefig(out, dpi=90)


if __name__ == "__main__":
    main()
