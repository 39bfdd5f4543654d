"""Nested cross-section cost: Corr(CSRank($open), CSRank($volume), 10) next to Corr($open, $volume, 10).

    python bench/nested_cs.py [--instruments 3000] [--dates 2500] [--repeat 3] [--pandas]

Prints the best wall time of each expression through _compute_arrow and their ratio; with --pandas also
the same nested factor computed with pandas (groupby rank, then a per-instrument rolling correlation).
"""
import argparse
import time

import numpy as np
import pandas as pd
import pyarrow as pa

from lirn_factor_rs import _lirn_factor_rs as core


def make_table(instruments, dates, seed=1):
    rng = np.random.default_rng(seed)
    n = instruments * dates
    dt = np.tile(pd.date_range("2010-01-01", periods=dates, freq="D").values, instruments)
    symbols = np.repeat(np.array([f"S{i:05d}" for i in range(instruments)]), dates)
    open_ = rng.lognormal(3.0, 0.5, n)
    volume = rng.lognormal(10.0, 1.0, n)
    open_[rng.random(n) < 0.01] = np.nan
    return pa.table({"dt": dt, "symbol": symbols, "open": open_, "volume": volume})


def best_time(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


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
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--pandas", action="store_true")
    args = parser.parse_args()

    table = make_table(args.instruments, args.dates)
    nested = "Corr(CSRank($open), CSRank($volume), 10)"
    plain = "Corr($open, $volume, 10)"
    t_plain = best_time(lambda: core._compute_arrow(table, [plain]), args.repeat)
    t_nested = best_time(lambda: core._compute_arrow(table, [nested]), args.repeat)
    print(f"{args.instruments} instruments x {args.dates} dates ({table.num_rows} rows)")
    print(f"{plain:45s} {t_plain * 1e3:9.1f} ms")
    print(f"{nested:45s} {t_nested * 1e3:9.1f} ms   ({t_nested / t_plain:.2f}x the plain Corr)")
    if args.pandas:
        t_pandas = best_time(lambda: pandas_nested(table), 1)
        print(f"{'pandas: groupby rank + rolling corr':45s} {t_pandas * 1e3:9.1f} ms   "
              f"(lirn {t_pandas / t_nested:.1f}x faster)")


if __name__ == "__main__":
    main()
