"""Event and TSNorm operators through _compute_arrow against the same signals built with pandas and the
ta-lib wheel, one run per expression on the same panel.

    .venv/bin/python bench/event_norm_ops.py [--instruments 1000] [--dates 2000] [--threads N]

The panel has no NaN, so the vectorised pandas peers (rolling quantiles, shifted comparisons, rolling
sums of step signs) give the operators' values exactly; every pair is checked before it is timed.
"speed-up" is peer / ours; the peer is single-threaded pandas, ours runs on the given thread count.
"""
import sys

from bench_panel import best_of, parse_args

ARGS = parse_args(__doc__, instruments=1000, dates=2000)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
import talib  # noqa: E402

from lirn_factor_rs import _lirn_factor_rs as lirn  # noqa: E402


def signal(up, down):
    return np.where(up, 1.0, np.where(down, -1.0, 0.0))


def quantile_break(x, w=20, q=0.8):
    s = pd.Series(x)
    hi, lo = s.rolling(w).quantile(q).to_numpy(), s.rolling(w).quantile(1 - q).to_numpy()
    out = signal(x > hi, x < lo)
    out[: w - 1] = np.nan
    return out


def trend(x, n=5):
    d = np.diff(x, prepend=np.nan)
    ups = pd.Series(d > 0).astype(float).rolling(n).sum().to_numpy()
    downs = pd.Series(d < 0).astype(float).rolling(n).sum().to_numpy()
    out = signal(ups == n, downs == n)
    out[:n] = np.nan
    return out


def cross(x, y):
    px, py = np.roll(x, 1), np.roll(y, 1)
    out = signal((px <= py) & (x > y), (px >= py) & (x < y))
    out[0] = np.nan
    return out


def change_rate(x, n=5, t=0.02):
    base = np.r_[np.full(n, np.nan), x[:-n]]
    r = (x - base) / np.abs(base)
    out = signal(r > t, r < -t)
    out[:n] = np.nan
    return out


def exist(c, n=10):
    out = (pd.Series(c).rolling(n).max().to_numpy() > 0).astype(float)
    out[: n - 1] = np.nan
    return out


def sma_norm(x, n=5):
    return np.nan_to_num(np.sign(x - talib.SMA(x, n)))


def main():
    k, t = ARGS.instruments, ARGS.dates
    rng = np.random.default_rng(5)
    close = 100.0 + np.cumsum(rng.standard_normal((t, k)), axis=0)
    slow = pd.DataFrame(close).rolling(10, min_periods=1).mean().to_numpy()
    names = [f"S{i:05d}" for i in range(k)]
    days = pd.date_range("2015-01-01", periods=t).values
    table = pa.table({"dt": pa.array(np.tile(days, k)), "symbol": pa.array(np.repeat(names, t)),
                      "close": pa.array(close.T.reshape(-1)), "slow": pa.array(slow.T.reshape(-1))})
    cases = [
        ("EVQuantileBreak($close, 20, 0.8, 0)", lambda j: quantile_break(close[:, j])),
        ("EVTrend($close, 5, 0)", lambda j: trend(close[:, j])),
        ("EVCrossPair($close, $slow, 0)", lambda j: cross(close[:, j], slow[:, j])),
        ("EVChangeRate($close, 5, 0.02, 0)", lambda j: change_rate(close[:, j])),
        ("EVExist($close > $slow, 10)", lambda j: exist((close[:, j] > slow[:, j]).astype(float))),
        ("TSNormSma($close, 5)", lambda j: sma_norm(close[:, j])),
    ]
    rows = k * t
    print(f"{k} instruments x {t} dates = {rows} rows, {ARGS.threads} threads; ns per row (best of 3)")
    print(f"{'expression':<40}{'ours':>9}{'peer':>9}{'speed-up':>10}")
    # The call's own cost (import, gather, output) for one plain field, which every line includes.
    base = best_of(lambda: lirn._compute_arrow(table, ["$close"]))
    print(f"{'$close (the call alone)':<40}{1e9 * base / rows:>9.1f}")
    for expr, peer_one in cases:
        def peer():
            return np.concatenate([peer_one(j) for j in range(k)])

        ours_values = lirn._compute_arrow(table, [expr]).column(expr).to_numpy()
        assert np.array_equal(ours_values, peer(), equal_nan=True), f"{expr}: ours and the peer disagree"
        ours = best_of(lambda: lirn._compute_arrow(table, [expr]))
        theirs = best_of(peer)
        print(f"{expr:<40}{1e9 * ours / rows:>9.1f}{1e9 * theirs / rows:>9.1f}{theirs / ours:>9.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
