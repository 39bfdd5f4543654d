"""Shared pieces of the benchmarks: the command line, a generated panel, best-of timers and the C++
bench programs' build and run."""
import argparse
import os
import subprocess
import tempfile
import time

import numpy as np
import pandas as pd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")


def parse_args(doc, instruments, dates, threads=None, small=None, repeat=None, extra=None):
    """The panel size (--instruments, --dates), --threads (every core unless `threads` is given), where
    `small` is given --small (that (instruments, dates) pair) and where `repeat` is given --repeat;
    `extra(parser)` adds a script's own options. The thread count is fixed for lirn and polars before
    either starts its pool, so call this before importing them."""
    p = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--instruments", type=int, default=instruments)
    p.add_argument("--dates", type=int, default=dates)
    if small:
        p.add_argument("--small", action="store_true")
    p.add_argument("--threads", type=int, default=threads or os.cpu_count())
    if repeat:
        p.add_argument("--repeat", type=int, default=repeat)
    if extra:
        extra(p)
    args = p.parse_args()
    if small and args.small:
        args.instruments, args.dates = small
    os.environ["LIRN_NUM_THREADS"] = str(args.threads)
    os.environ["POLARS_MAX_THREADS"] = str(args.threads)
    return args


def panel(instruments, dates, missing=0.01, bars=False):
    """A random-walk close with a `missing` share of NaN and a log-normal volume, instrument-major rows;
    with `bars`, a high and a low up to 1 above and below the close."""
    rng = np.random.default_rng(0)
    n = instruments * dates
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    if missing:
        close[rng.random(n) < missing] = np.nan
    columns = {
        "dt": np.tile(pd.date_range("2010-01-01", periods=dates, freq="D").to_numpy(), instruments),
        "symbol": np.repeat([f"S{i:05d}" for i in range(instruments)], dates),
    }
    if bars:
        columns["high"] = close + rng.random(n)
        columns["low"] = close - rng.random(n)
    columns["close"] = close
    columns["volume"] = rng.lognormal(10, 1, n)
    return pd.DataFrame(columns)


def best_with_result(fn, repeat=3):
    """The best wall time of `repeat` calls of fn and the last call's result."""
    best, out = float("inf"), None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def best_of(fn, repeat=3):
    """The best wall time of `repeat` calls of fn (whose results are dropped at once)."""
    def call():
        fn()
    return best_with_result(call, repeat)[0]


def print_expression_table(compute, table, cases, width):
    """Times every (expression, peer name, peer call) of `cases` and prints one row each: the whole call
    of compute(table, [expression]), the call less that of the plain field "$close" (import, panel,
    export), the peer's time and peer / whole call; expressions take `width` characters."""
    base = best_of(lambda: compute(table, ["$close"]))
    print(f"{'expression':{width}s} {'lirn ms':>9s} {'eval ms':>9s} {'peer':>7s} {'peer ms':>9s} {'ratio':>7s}")
    for expr, peer, fn in cases:
        ours = best_of(lambda: compute(table, [expr]))
        theirs = best_of(fn, repeat=1)
        print(f"{expr:{width}s} {ours * 1e3:9.1f} {(ours - base) * 1e3:9.1f} {peer:>7s} {theirs * 1e3:9.1f} "
              f"{theirs / ours:7.2f}")


def build_bench_program(target):
    """Builds one C++ bench program (CMake, build/bench, Release) and returns its path."""
    subprocess.run(
        ["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DLIRN_BUILD_PYTHON=OFF", "-DLIRN_BUILD_TESTS=OFF", "-DLIRN_BUILD_BENCH=ON"],
        check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", target], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, target)


def run_bench_program(program, x, y, args):
    """Runs a bench program on the series x and y (written one after the other as little-endian doubles
    to a temporary file, passed first) and the further `args`; returns its standard output."""
    with tempfile.NamedTemporaryFile(suffix=".f64", delete=False) as f:
        f.write(np.concatenate([x, y]).astype("<f8").tobytes())
        path = f.name
    try:
        return subprocess.run([program, path] + [str(a) for a in args], check=True,
                              capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
