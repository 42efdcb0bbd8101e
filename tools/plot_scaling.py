#!/usr/bin/env python3
"""Scaling curve of the bootstrap batches from a kestrel-bench JSON run.

    kestrel-bench --benchmark_filter='BM_functional_bootstrap_batch/256/' \\
                  --benchmark_format=json > scaling.json
    tools/plot_scaling.py scaling.json [-o docs/scaling.png]

Reads the BM_functional_bootstrap_batch/256/<threads> runs (threads 0 = all
of them, taken from the run's "lib_threads" counter), prints the table of
throughput and speedup over one thread, and draws throughput against threads
with the ideal line (threads x the one-thread throughput). Needs matplotlib
(Debian: python3-matplotlib) for the plot; --table-only prints the table
without it.
"""
import argparse
import json
import re
import sys

NAME = re.compile(r"^BM_functional_bootstrap_batch/256/(\d+)(/|$)")


def read_runs(path):
    """[(threads, bootstraps per second)] sorted by threads."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        m = NAME.match(b["name"])
        if not m or "items_per_second" not in b:
            continue
        threads = int(m.group(1))
        if threads == 0:
            threads = int(b.get("lib_threads", 0))  # the library's count for "all"
        runs[threads] = b["items_per_second"]
    return sorted(runs.items())


def table(runs):
    one = dict(runs).get(1)
    lines = ["| threads | bootstraps/s | speedup | efficiency |", "|---:|---:|---:|---:|"]
    for t, r in runs:
        speed = r / one if one else float("nan")
        lines.append(f"| {t} | {r:.1f} | {speed:.2f} | {speed / t:.2f} |")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("json", help="output of kestrel-bench --benchmark_format=json")
    ap.add_argument("-o", "--output", default="docs/scaling.png", help="PNG to write")
    ap.add_argument("--table-only", action="store_true", help="print the table, draw nothing")
    args = ap.parse_args()
    runs = read_runs(args.json)
    if not runs:
        sys.exit("plot_scaling: no BM_functional_bootstrap_batch/256/<threads> runs in " + args.json)
    print(table(runs))
    if args.table_only:
        return
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    threads = [t for t, _ in runs]
    rates = [r for _, r in runs]
    one = dict(runs).get(1)
    fig, ax = plt.subplots(figsize=(6, 4), dpi=120)
    ax.plot(threads, rates, "o-", label="functional_bootstrap_batch, 256 per batch")
    if one:
        ax.plot(threads, [one * t for t in threads], "--", color="grey", label="threads x one thread")
        ax.plot(threads, [0.7 * one * t for t in threads], ":", color="grey", label="0.7 x threads x one thread")
    ax.set_xlabel("threads")
    ax.set_ylabel("bootstraps per second")
    ax.set_xticks(threads)
    ax.set_title("Batch bootstrapping, n = 744, N = 2048 (one key)")
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(args.output)
    print("plot_scaling: wrote " + args.output)


if __name__ == "__main__":
    main()
