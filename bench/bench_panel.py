"""Shared pieces of the expression benchmarks: a generated panel and a best-of timer."""
import time

import numpy as np
import pandas as pd


def panel(instruments, dates):
    """A random-walk close with 1% missing values and a log-normal volume, instrument-major rows."""
    rng = np.random.default_rng(0)
    n = instruments * dates
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    close[rng.random(n) < 0.01] = np.nan
    return pd.DataFrame({
        "dt": np.tile(pd.date_range("2010-01-01", periods=dates, freq="D").to_numpy(), instruments),
        "symbol": np.repeat([f"S{i:05d}" for i in range(instruments)], dates),
        "close": close,
        "volume": rng.lognormal(10, 1, n),
    })


def best_of(fn, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best
