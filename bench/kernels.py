"""Rolling-kernel benchmark: time per row of every kernel, and the ratio to pandas where it has the statistic.

    .venv/bin/python bench/kernels.py [--rows N] [--windows 10 60 250] [--order]

Builds bench/kernel_bench.cc (CMake, build/bench), runs it on one generated series with NaN gaps, then
times pandas' rolling(window, min_periods=1) on the same data. "speed-up" is pandas time / our time.
--order instead compares the two sorted windows behind rank and median over a range of windows.
"""
import argparse
import sys

import numpy as np
import pandas as pd

from bench_panel import best_of, build_bench_program, run_bench_program

# Kernel name -> pandas call on (rolling x, series y, window); None where pandas has no counterpart.
PANDAS = {
    "sum": lambda r, y, w: r.sum(),
    "mean": lambda r, y, w: r.mean(),
    "count": lambda r, y, w: r.count(),
    "var": lambda r, y, w: r.var(),
    "std": lambda r, y, w: r.std(),
    "max": lambda r, y, w: r.max(),
    "min": lambda r, y, w: r.min(),
    "rank": lambda r, y, w: r.rank(pct=True),
    "median": lambda r, y, w: r.median(),
    "quantile": lambda r, y, w: r.quantile(0.25),
    "skew": lambda r, y, w: r.skew(),
    "kurt": lambda r, y, w: r.kurt(),
    "corr": lambda r, y, w: r.corr(y),
    "cov": lambda r, y, w: r.cov(y),
}


def make_data(rows):
    rng = np.random.default_rng(42)
    x = 100.0 + np.cumsum(rng.standard_normal(rows))
    y = 0.5 * x + rng.standard_normal(rows) * 10.0
    for s in (x, y):  # about 2% missing, in short runs
        starts = rng.integers(0, rows, rows // 200)
        for k in range(4):
            s[np.minimum(starts + k, rows - 1)] = np.nan
    return x, y


def run_ours(program, x, y, rows, args):
    out = run_bench_program(program, x, y, [rows] + list(args))
    times = {}
    for line in out.splitlines():
        name, window, seconds = line.split()
        times[(name, int(window))] = float(seconds)
    return times


def time_pandas(call, x, y, window, repeats=3):
    return best_of(lambda: call(x.rolling(window, min_periods=1), y, window), repeats)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--windows", type=int, nargs="+", default=[10, 60, 250])
    parser.add_argument("--order", action="store_true")
    args = parser.parse_args()

    program = build_bench_program("lirn_kernel_bench")
    x, y = make_data(args.rows)
    if args.order:
        windows = [16, 64, 128, 256, 512, 1024, 2048, 8192]
        times = run_ours(program, x, y, args.rows, ["--order"] + windows)
        print(f"{'window':>8} " + " ".join(f"{k:>22}" for k in sorted({n for n, _ in times})))
        for w in windows:
            cells = [f"{1e9 * times[(n, w)] / args.rows:19.1f} ns" for n in sorted({n for n, _ in times})]
            print(f"{w:>8} " + " ".join(cells))
        return
    times = run_ours(program, x, y, args.rows, args.windows)

    xs, ys = pd.Series(x), pd.Series(y)
    print(f"{args.rows} rows, {int(np.isnan(x).sum())} NaN; ns per row (best of 3); speed-up = pandas / ours")
    print(f"{'kernel':<10}{'window':>7}{'ours':>11}{'pandas':>11}{'speed-up':>10}")
    for name in dict.fromkeys(n for n, _ in times):
        for w in args.windows:
            ours = times[(name, w)]
            line = f"{name:<10}{w:>7}{1e9 * ours / args.rows:>11.1f}"
            if name in PANDAS:
                theirs = time_pandas(PANDAS[name], xs, ys, w)
                line += f"{1e9 * theirs / args.rows:>11.1f}{theirs / ours:>9.1f}x"
            print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
