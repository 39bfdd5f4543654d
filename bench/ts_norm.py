"""ts_norm benchmark: utils.ts_norm against the same signals built per instrument with the ta-lib wheel and numpy.

    .venv/bin/python bench/ts_norm.py [--instruments 500] [--dates 2000]

Times the moving-average methods sma, ema, wma, dema and kama together (composite = mean of their signs) on a
panel sorted by date then symbol, and the peer: a groupby over instruments calling ta-lib per series.
Also prints ts_norm's own time for the window-helper methods, which have no peer. "speed-up" is peer / ours.
"""
import argparse
import os
import sys

import numpy as np
import pyarrow as pa
import talib

from bench_panel import best_of
from lirn_factor_rs._lirn_factor_rs import utils

AVERAGES = {
    "sma": lambda x: talib.SMA(x, 5),
    "ema": lambda x: talib.EMA(x, 5),
    "wma": lambda x: talib.WMA(x, 5),
    "dema": lambda x: talib.DEMA(x, 5),
    "kama": lambda x: talib.KAMA(x, 10),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--instruments", type=int, default=500)
    parser.add_argument("--dates", type=int, default=2000)
    args = parser.parse_args()
    k, t = args.instruments, args.dates
    rng = np.random.default_rng(1)
    walks = 100.0 + np.cumsum(rng.standard_normal((t, k)), axis=0)
    names = [f"S{i:05d}" for i in range(k)]
    batch = pa.record_batch({"symbol": pa.array(names * t), "dt": pa.array(np.repeat(np.arange(t), k), pa.int64()),
                             "f": pa.array(walks.reshape(-1))})
    methods = [{"method": m} for m in AVERAGES]

    def peer():
        out = np.empty((t, k))
        for j in range(k):
            x = walks[:, j]
            out[:, j] = sum(np.nan_to_num(np.sign(x - f(x))) for f in AVERAGES.values()) / len(AVERAGES)
        return out.reshape(-1)

    ours_values = utils.ts_norm(batch, "f", methods)[0].to_numpy()
    assert np.array_equal(ours_values, peer()), "ts_norm and the peer disagree"
    ours = best_of(lambda: utils.ts_norm(batch, "f", methods))
    theirs = best_of(peer)
    rows = k * t
    print(f"{k} instruments x {t} dates = {rows} rows, {os.cpu_count()} cores; ns per row (best of 3)")
    print(f"{'methods':<44}{'ours':>9}{'peer':>9}{'speed-up':>10}")
    print(f"{'+'.join(AVERAGES):<44}{1e9 * ours / rows:>9.1f}{1e9 * theirs / rows:>9.1f}{theirs / ours:>9.1f}x")
    for name in ("mid_norm", "boll_norm", "boll_reverse_norm", "mms_norm", "rsi_reverse_norm", "tanh_norm",
                 "rank_norm", "triple_sma", "linear_r2_norm", "mama"):
        took = best_of(lambda: utils.ts_norm(batch, "f", [{"method": name}]))
        print(f"{name:<44}{1e9 * took / rows:>9.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
