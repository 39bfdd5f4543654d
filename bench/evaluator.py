"""Evaluator benchmark: element-wise, shift, rolling and pair expressions through _compute_arrow against
numpy and pandas on the same panel, the peak memory of a long expression chain (which keeps only the
intermediate values still waiting for a parent), and the compile time per node of long and deeply nested
texts.

    .venv/bin/python bench/evaluator.py [--instruments 1000] [--dates 2500] [--threads N]

"eval" is the call's time minus that of the plain field "$close" (import, panel, export), i.e. the
evaluation itself; "ratio" is the peer's time over the whole call's time (above 1: we are faster).
"""
import argparse
import resource
import subprocess
import sys

from bench_panel import best_of, panel, parse_args, print_expression_table

ARGS = parse_args(__doc__, instruments=1000, dates=2500,
                  extra=lambda p: p.add_argument("--chain-child", type=int, default=0, help=argparse.SUPPRESS))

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


if __name__ == "__main__":
    main()
