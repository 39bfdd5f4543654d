"""Evaluator benchmark: element-wise, shift, rolling and pair expressions through _compute_arrow against
numpy and pandas on the same panel, the peak memory of a long expression chain (which keeps only the
intermediate values still waiting for a parent), the compile time per node of long and deeply nested
texts, and the cost of one simple operator per row on one thread against its kernel alone.

    .venv/bin/python bench/evaluator.py [--instruments 1000] [--dates 2500] [--threads N] [--per-call-only]

"eval" is the call's time minus that of the plain field "$close" (import, panel, export), i.e. the
evaluation itself; "ratio" is the peer's time over the whole call's time (above 1: we are faster).

The per-operator table runs _compute_arrow on one thread over 1 000 000 rows, once as 50 instruments
of 20 000 rows and once as 5 000 instruments of 200 rows, both layouts in turns in one process. "call"
is the call with the one expression less the call without factors made just before it, the median over
rounds, "fields" the same for each plain field the expression reads ($close, $volume), "kernel" the operator's kernel alone over the same series cut into the same instruments
(bench/kernel_bench.cc), its input and output flushed from the caches before each run as a call meets
them ("warm": run after run in cache, for comparison); all in ns per row. "call / (kernel + fields)"
is the cost of an operator call against its parts (target <= 1.3); "short / long" compares the calls
per row of the two layouts (target <= 1.3).
"""
import argparse
import json
import resource
import subprocess
import sys
import time

from bench_panel import best_of, build_bench_program, panel, parse_args, print_expression_table, run_bench_program

ARGS = parse_args(__doc__, instruments=1000, dates=2500, extra=lambda p: (
    p.add_argument("--chain-child", type=int, default=0, help=argparse.SUPPRESS),
    p.add_argument("--per-call-child", action="store_true", help=argparse.SUPPRESS),
    p.add_argument("--per-call-only", action="store_true", help="only the per-operator table")))

import numpy as np  # noqa: E402
import pyarrow as pa  # noqa: E402

from lirn_factor_rs import _lirn_factor_rs as lirn  # noqa: E402


def chain_child(terms):
    """Runs a chain of `terms` additions over 8 long instruments and prints the peak resident memory
    before and after the call, in MiB (the table is built without pandas to keep the first peak low)."""
    instruments, dates = 8, 100_000
    days = (np.arange(dates) * 86_400_000_000_000).astype("datetime64[ns]")
    table = pa.table({
        "dt": pa.array(np.tile(days, instruments)),
        "symbol": pa.array(np.repeat(np.array([f"S{i}" for i in range(instruments)]), dates)),
        "close": pa.array(np.random.default_rng(0).normal(100, 1, instruments * dates)),
    })
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    lirn._compute_arrow(table, ["+".join(["$close"] * terms)], factor_names=["f"])
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{before / 1024:.0f} {after / 1024:.0f} {instruments * dates * 8 / 2**20:.1f}")


# (expression, its kernel in bench/kernel_bench.cc, the window or shift the kernel is run with, the
# plain fields the expression reads).
PER_CALL = [
    ("Mean($close, 14)", "mean", 14, ["close"]),
    ("Sum($close, 14)", "sum", 14, ["close"]),
    ("Std($close, 14)", "std", 14, ["close"]),
    ("Max($close, 14)", "max", 14, ["close"]),
    ("EMA($close, 14)", "ema", 14, ["close"]),
    ("Ref($close, 10)", "ref", 10, ["close"]),
    ("Delta($close, 10)", "delta", 10, ["close"]),
    ("Corr($close, $volume, 14)", "corr", 14, ["close", "volume"]),
    ("$close * $volume", "mul", 14, ["close", "volume"]),
]
PER_CALL_LAYOUTS = [(50, 20_000), (5_000, 200)]  # (instruments, rows each): long and short instruments
PER_CALL_ROUNDS = 40
KERNEL_RUNS = 5  # runs of the kernel program, each the best of 3


def per_call_child():
    """On one thread (the parent passes --threads 1), both layouts in one process: for every expression
    and plain field, PER_CALL_ROUNDS times, the call less a call without factors on the same table made
    just before it; prints the median of those differences per layout as JSON, in ns per row. Rounds
    take every expression and layout in turns, so that both layouts see the same machine; a difference
    of two neighbouring calls and its median over rounds move less with a shared machine's pace than a
    difference of two best times, whose rounds may lie far apart. The calls are timed by the thread's
    CPU time, which a shared machine disturbs less than the wall clock."""
    tables = [pa.Table.from_pandas(panel(i, d), preserve_index=False) for i, d in PER_CALL_LAYOUTS]
    calls = {f"${f}": [f"${f}"] for f in ("close", "volume")} | {e: [e] for e, *_ in PER_CALL}

    def cpu_time(table, factors):
        t0 = time.thread_time()
        lirn._compute_arrow(table, factors)
        return time.thread_time() - t0

    diffs = [{key: [] for key in calls} for _ in tables]
    for _ in range(PER_CALL_ROUNDS):
        for key, factors in calls.items():
            for table, layout in zip(tables, diffs):
                base = cpu_time(table, [])
                layout[key].append(cpu_time(table, factors) - base)
    print(json.dumps([{key: float(np.median(d)) / table.num_rows * 1e9 for key, d in layout.items()}
                      for table, layout in zip(tables, diffs)]))


def per_call_table():
    program = build_bench_program("lirn_kernel_bench")
    windows = sorted({w for _, _, w, _ in PER_CALL})
    kernels = []
    for instruments, dates in PER_CALL_LAYOUTS:
        df = panel(instruments, dates)
        rows = len(df)
        kernel = {}  # (name, window, cold) -> ns per row
        for _ in range(KERNEL_RUNS):
            for cold in (True, False):
                out = run_bench_program(program, df["close"].to_numpy(), df["volume"].to_numpy(),
                                        [rows, "--segment", dates] + (["--cold"] if cold else []) + windows)
                for line in out.splitlines():
                    name, window, seconds = line.split()
                    key = (name, int(window), cold)
                    kernel[key] = min(kernel.get(key, float("inf")), float(seconds) / rows * 1e9)
        kernels.append(kernel)
    calls = json.loads(subprocess.run([sys.executable, __file__, "--threads", "1", "--per-call-child"],
                                      capture_output=True, text=True, check=True).stdout)
    results = list(zip(kernels, calls))
    print(f"\nper-operator cost, one thread, 1 000 000 rows, ns per row (call and fields less the call without factors, "
          f"median of {PER_CALL_ROUNDS} rounds)")
    head = "".join(f"{f'{i} x {d}':>43}" for i, d in PER_CALL_LAYOUTS)
    print(f"{'':28}{head}{'short / long':>14}")
    print(f"{'expression':28}" + f"{'call':>7}{'kernel':>8}{'warm':>6}{'fields':>8}{'call/(k+f)':>14}"
          * len(PER_CALL_LAYOUTS) + f"{'call per row':>14}")
    for expr, name, window, fields in PER_CALL:
        cells, per_row = [], []
        for kernel, calls in results:
            k, warm = kernel[(name, window, True)], kernel[(name, window, False)]
            f = sum(calls[f"${x}"] for x in fields)
            c = calls[expr]
            cells.append(f"{c:7.2f}{k:8.2f}{warm:6.2f}{f:8.2f}{c / (k + f):14.2f}")
            per_row.append(c)
        print(f"{expr:28}" + "".join(cells) + f"{per_row[1] / per_row[0]:14.2f}")


def compile_figures():
    """The compile time of long and deeply nested texts: a call on a one-row table less that of "$close",
    per term or nesting level (best of 5). Flat figures mean compile cost linear in the text."""
    table = pa.table({"dt": pa.array(np.zeros(1, "datetime64[ns]")), "symbol": ["S"], "close": [1.0]})
    base = best_of(lambda: lirn._compute_arrow(table, ["$close"]), 5)
    n = 1000
    texts = [
        ("additions", 100_000, "+".join(["$close"] * 100_000)),
        ("parentheses", n, "(" * n + "$close" + ")" * n),
        ("nested Abs", n, "Abs(" * n + "$close" + ")" * n),
        ("nested Mean(, 1)", n, "Mean(" * n + "$close" + ", 1)" * n),
        ("unary minus", n, "-" * n + "$close"),
        ("statements", n, "\n".join(["v0 = $close"] + [f"v{i} = v{i - 1} * 2 - {i}" for i in range(1, n)])),
    ]
    print("compile (one row):")
    for name, units, text in texts:
        t = best_of(lambda: lirn._compute_arrow(table, [text]), 5) - base
        print(f"  {units:7d} {name:18s} {t * 1e3:8.2f} ms  {t / units * 1e9:7.0f} ns per term or level")


def main():
    if ARGS.chain_child:
        chain_child(ARGS.chain_child)
        return
    if ARGS.per_call_child:
        per_call_child()
        return
    if ARGS.per_call_only:
        per_call_table()
        return
    compile_figures()
    # Before the panel exists: a child process starts with its parent's peak.
    for terms in (1, 1000):
        out = subprocess.run([sys.executable, __file__, "--threads", str(ARGS.threads), "--chain-child", str(terms)],
                             capture_output=True, text=True, check=True).stdout.split()
        print(f"chain of {terms:4d} additions over 8 x 100000 rows: peak {out[0]} MiB before the call, "
              f"{out[1]} MiB after (one float column is {out[2]} MiB)")
    df = panel(ARGS.instruments, ARGS.dates)
    table = pa.Table.from_pandas(df, preserve_index=False)
    print(f"panel: {ARGS.instruments} instruments x {ARGS.dates} dates, {ARGS.threads} threads")
    c, v = df["close"].to_numpy(), df["volume"].to_numpy()
    g = df.groupby("symbol", sort=False)
    cases = [
        ("$close * 2 + $volume / 3 - Abs($close)", "numpy", lambda: c * 2 + v / 3 - np.abs(c)),
        ("If($close > 100, $close, -$close) + Log($volume)", "numpy",
         lambda: np.where(c > 100, c, -c) + np.log(v)),
        ("Ref($close, 5) / $close - 1", "pandas", lambda: g["close"].shift(5) / df["close"] - 1),
        ("Mean($close, 20)", "pandas", lambda: g["close"].rolling(20, min_periods=1).mean()),
        ("Std($close, 60)", "pandas", lambda: g["close"].rolling(60, min_periods=1).std()),
        ("Rank($close, 60)", "pandas", lambda: g["close"].rolling(60, min_periods=1).rank(pct=True)),
        ("Corr($close, $volume, 20)", "pandas",
         lambda: g[["close", "volume"]].rolling(20, min_periods=1).corr()),
    ]
    print_expression_table(lirn._compute_arrow, table, cases, width=52)
    per_call_table()


if __name__ == "__main__":
    main()
