"""Nested cross-section cost: a nested expression against its steps computed on their own.

    python bench/nested_cs.py [--instruments 3000] [--dates 2500] [--repeat 5] [--pandas]

For each nested expression, prints the best wall time through _compute_arrow next to the time of its
steps: its cross-section operators as root factors in one call plus its time-series step in another,
less one call without factors (import, panel, session and export, which the nested call pays once).
The ratio nested / steps is the figure to watch (target <= 1.3). With --pandas also the first factor
computed with pandas (groupby rank, then a per-instrument rolling correlation).
"""
import argparse

import numpy as np
import pandas as pd
import pyarrow as pa

from bench_panel import best_of
from lirn_factor_rs import _lirn_factor_rs as core

# (nested expression, its cross-section steps as roots, its time-series step over the raw fields)
CASES = [
    ("Corr(CSRank($open), CSRank($volume), 10)", ["CSRank($open)", "CSRank($volume)"], "Corr($open, $volume, 10)"),
    ("Mean(CSRank($open), 5)", ["CSRank($open)"], "Mean($open, 5)"),
    ("CSRank($open) - CSRank($volume)", ["CSRank($open)", "CSRank($volume)"], "$open - $volume"),
    ("Mean(CSZscore($volume), 5)", ["CSZscore($volume)"], "Mean($volume, 5)"),
]


def make_table(instruments, dates, seed=1):
    rng = np.random.default_rng(seed)
    n = instruments * dates
    dt = np.tile(pd.date_range("2010-01-01", periods=dates, freq="D").values, instruments)
    symbols = np.repeat(np.array([f"S{i:05d}" for i in range(instruments)]), dates)
    open_ = rng.lognormal(3.0, 0.5, n)
    volume = rng.lognormal(10.0, 1.0, n)
    open_[rng.random(n) < 0.01] = np.nan
    return pa.table({"dt": dt, "symbol": symbols, "open": open_, "volume": volume})


def pandas_nested(table):
    df = table.to_pandas()
    ranks = df.groupby("dt")[["open", "volume"]].rank(pct=True)
    ranks["symbol"] = df["symbol"]
    return ranks.groupby("symbol")[["open", "volume"]].apply(
        lambda g: g["open"].rolling(10, min_periods=1).corr(g["volume"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--instruments", type=int, default=3000)
    parser.add_argument("--dates", type=int, default=2500)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--pandas", action="store_true")
    args = parser.parse_args()

    table = make_table(args.instruments, args.dates)

    def timed(factors):
        return best_of(lambda: core._compute_arrow(table, factors), args.repeat)

    print(f"{args.instruments} instruments x {args.dates} dates ({table.num_rows} rows)")
    t_fixed = timed([])
    print(f"call without factors: {t_fixed * 1e3:.1f} ms")
    print(f"{'nested expression':42s}{'nested ms':>11s}{'steps ms':>10s}{'nested/steps':>14s}{'ts step ms':>12s}")
    for nested, roots, series in CASES:
        t_nested = timed([nested])
        t_steps = timed(roots) + timed([series]) - t_fixed
        t_series = timed([series])
        print(f"{nested:42s}{t_nested * 1e3:11.1f}{t_steps * 1e3:10.1f}{t_nested / t_steps:14.2f}{t_series * 1e3:12.1f}")
    if args.pandas:
        t_nested = timed([CASES[0][0]])
        t_pandas = best_of(lambda: pandas_nested(table), 1)
        print(f"{'pandas: groupby rank + rolling corr':42s}{t_pandas * 1e3:11.1f}   (lirn {t_pandas / t_nested:.1f}x faster)")


if __name__ == "__main__":
    main()
