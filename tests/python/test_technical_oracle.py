"""TSMode, TSDoubleSma, TSKdjJ, TSDeriv2 and TSRollingArgMax through _compute_arrow, against numpy and pandas."""
from collections import Counter

import numpy as np
import pandas as pd
import pytest

from lirn_factor_rs import _lirn_factor_rs as core

from conftest import compute_by_instrument, stack_instruments

pytestmark = pytest.mark.skipif(not hasattr(core, "_compute_arrow"), reason="_compute_arrow is not built yet")

ROWS = 200


def make_series(seed):
    """Small integers (so modes and ties exist), signed zeros, a NaN run, a lone NaN and a constant stretch."""
    rng = np.random.default_rng(seed)
    x = rng.integers(0, 6, ROWS).astype(float)
    x[rng.random(ROWS) < 0.1] = -0.0
    x[20:23] = np.nan
    x[60] = np.nan
    x[100:115] = 3.0
    return x


@pytest.fixture(scope="module")
def series():
    return {"AAA": make_series(1), "BBB": make_series(2)}


def compute(series, exprs):
    out = compute_by_instrument(stack_instruments({s: {"x": x} for s, x in series.items()}, "2020-01-01", ROWS), exprs)
    return {sym: part[exprs].to_numpy().T for sym, part in out.items()}


def windows(x, w):
    """(row, window values) of every row whose window is full; w = 0 is every row so far."""
    for t in range(len(x)):
        if w == 0:
            yield t, x[:t + 1]
        elif t + 1 >= w:
            yield t, x[t + 1 - w:t + 1]


def mode(x, w):
    out = np.full(len(x), np.nan)
    for t, win in windows(x, w):
        vals = [v for v in win if not np.isnan(v)]
        if vals:
            # Counted by bit pattern: 0.0 and -0.0 are different values.
            bits = np.array(vals).view(np.int64).tolist()
            counts = Counter(bits)
            top = max(counts.values())
            out[t] = next(v for v, b in zip(vals, bits) if counts[b] == top)
    return out


def double_sma(x, s, l):
    a = pd.Series(x)
    return (a.rolling(s, min_periods=s).mean() - a.rolling(l, min_periods=l).mean()).to_numpy()


def curvature(x, w):
    out = np.full(len(x), np.nan)
    if w < 3:
        return out
    for t, win in windows(x, w):
        if not np.isnan(win).any():
            out[t] = np.polyfit(np.arange(w, dtype=float), win, 2)[0]
    return out


def argmax_offset(x, w):
    out = np.full(len(x), np.nan)
    for t, win in windows(x, w):
        if np.isnan(win).all():
            continue
        out[t] = np.flatnonzero(np.isnan(win))[0] if np.isnan(win).any() else np.argmax(win)
    return out


def kdj_j(x, p, k_period):
    decay = 1.0 - 1.0 / (k_period + 1.0)
    rsv = np.full(len(x), np.nan)
    for t, win in windows(x, p):
        if p > 0 and not np.isnan(win).any() and win.max() != win.min():
            rsv[t] = (x[t] - win.min()) / (win.max() - win.min())

    def decaying_mean(v):
        out, num, den = np.full(len(v), np.nan), 0.0, 0.0
        for i, a in enumerate(v):
            num, den = num * decay, den * decay
            if not np.isnan(a):
                num, den = num + a, den + 1.0
            if den:
                out[i] = num / den
        return out

    k = decaying_mean(rsv)
    return 3 * k - 2 * decaying_mean(k)


CASES = [
    ("TSMode($x, 5)", lambda x: mode(x, 5)),
    ("TSMode($x, 0)", lambda x: mode(x, 0)),
    ("TSDoubleSma($x, 3, 8)", lambda x: double_sma(x, 3, 8)),
    ("TSDoubleSma($x, 10, 2)", lambda x: double_sma(x, 10, 2)),
    ("TSKdjJ($x, 9, 3)", lambda x: kdj_j(x, 9, 3.0)),
    ("TSKdjJ($x, 4, 0.5)", lambda x: kdj_j(x, 4, 0.5)),
    ("TSDeriv2($x, 3)", lambda x: curvature(x, 3)),
    ("TSDeriv2($x, 12)", lambda x: curvature(x, 12)),
    ("TSRollingArgMax($x, 6)", lambda x: argmax_offset(x, 6)),
    ("TSRollingArgMax($x, 0)", lambda x: argmax_offset(x, 0)),
]


def test_composites_match_references(series):
    out = compute(series, [e for e, _ in CASES])
    for sym, x in series.items():
        for k, (expr, reference) in enumerate(CASES):
            want = reference(x)
            np.testing.assert_array_equal(np.isnan(out[sym][k]), np.isnan(want), err_msg=f"{expr} NaN rows on {sym}")
            np.testing.assert_allclose(out[sym][k], want, rtol=1e-9, atol=1e-9, err_msg=f"{expr} on {sym}")
