"""Foundation operators benchmark: window statistics, returns and ranks through _compute_arrow against
the pandas expressions that compute the same values, per instrument, on one generated panel.

    .venv/bin/python bench/foundation.py [--instruments 500] [--dates 2500] [--threads N]

"ratio" is the pandas time over the lirn time (above 1: we are faster); both include the whole call.
"""
from bench_panel import best_of, panel, parse_args

ARGS = parse_args(__doc__, instruments=500, dates=2500)

import numpy as np  # noqa: E402
import pyarrow as pa  # noqa: E402

from lirn_factor_rs import _lirn_factor_rs as lirn  # noqa: E402


def zscore(g):
    r = g.close.rolling(20, min_periods=1)
    return (g.close - r.mean()) / r.std()


def vwap(g):
    r = lambda s: s.rolling(20, min_periods=1).sum()
    return r(g.close * g.volume) / r(g.volume.where(g.close.notna()))


def gap(g):
    r = g.close.rolling(20, min_periods=1)
    return r.max() - r.min()


def bias(g):
    m = g.close.rolling(20).mean()
    return (g.close - m) / m


def iv(g):
    r = g.close.rolling(20)
    return r.mean() / r.std()


def rsquare(g):
    return g.close.rolling(20).corr(g.volume) ** 2


def quantile_diff(g):
    return g.close.rolling(20).quantile(0.3).diff()


def rank_sub(g):
    return g.close.rolling(20).rank() - g.volume.rolling(20).rank()


def log_ret(g):
    return np.log(g.close / g.close.shift())


CASES = [
    ("TSZScore($close, 20)", zscore),
    ("TSVwap($close, $volume, 20)", vwap),
    ("TSRollingGap($close, 20)", gap),
    ("TSBias($close, 20)", bias),
    ("TSIv($close, 20)", iv),
    ("TSXyRsquare($close, $volume, 20)", rsquare),
    ("TSQuantileDiff($close, 20, 0.3)", quantile_diff),
    ("TSRankSub($close, $volume, 20)", rank_sub),
    ("TSLogRet($close)", log_ret),
]


def main():
    df = panel(ARGS.instruments, ARGS.dates, missing=0.005)
    table = pa.Table.from_pandas(df, preserve_index=False)
    groups = [g.reset_index(drop=True) for _, g in df.groupby("symbol", sort=False)]
    print(f"{ARGS.instruments} instruments x {ARGS.dates} dates, {ARGS.threads} threads")
    print(f"{'expression':40} {'lirn s':>9} {'pandas s':>9} {'ratio':>7}")
    for expr, fn in CASES:
        ours = best_of(lambda: lirn._compute_arrow(table, [expr]))
        peer = best_of(lambda: [fn(g) for g in groups], repeat=1)
        print(f"{expr:40} {ours:9.3f} {peer:9.3f} {peer / ours:7.1f}")


if __name__ == "__main__":
    main()
