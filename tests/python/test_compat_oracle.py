"""Compatibility formula operators (TSMax .. CSSqrt) through _compute_arrow, checked against pandas, numpy and scipy."""
import numpy as np
import pandas as pd
import pytest
from scipy import stats

from conftest import compute_by_instrument, stack_instruments
from test_time_series_oracle import ROWS, make_series


@pytest.fixture(scope="module")
def frame():
    columns = {}
    for k, sym in enumerate(["AAA", "BBB"]):
        rng = np.random.default_rng(100 + k)
        growth = 1.0 + 0.01 * rng.normal(size=ROWS)  # products stay finite and far from 0
        growth[150] = np.nan
        columns[sym] = {"x": make_series(k), "y": make_series(10 + k), "g": growth}
    return stack_instruments(columns, "2021-01-01", ROWS)


compute = compute_by_instrument


def windows(a, w):
    """Each row's window of a numpy array (window 0: rows 0..i)."""
    for i in range(a.size):
        yield a[(0 if w == 0 else max(0, i - w + 1)): i + 1]


def per_window(a, w, fn):
    return np.array([fn(win) for win in windows(a, w)])


def moment(win, fn, least):
    v = win[np.isfinite(win)]
    if v.size < least or np.ptp(v) == 0:
        return np.nan
    return fn(v)


def median_deviation(win):
    if not np.all(np.isfinite(win)):
        return np.nan
    return np.median(np.abs(win - np.median(win)))


def product(win):
    return np.nan if np.isnan(win).any() else np.prod(win)


def decay_linear(a, w):
    s = w * (w + 1) / 2
    out = np.empty(a.size)
    for r in range(a.size):
        m = min(r + 1, w)
        out[r] = np.sum(a[r - m + 1: r + 1] * (np.arange(1, m + 1) / s))
    return out


def place_back(win, pick, plus_one):
    """Rows from the extreme back to the current row; the earliest NaN counts when there is one."""
    if np.isnan(win).all():
        return np.nan
    g = (np.argmax(np.isnan(win)) if np.isnan(win).any() else pick(win)) + 1
    return win.size - g + (1 if plus_one else 0)


def fit(x, r, what):
    keep = ~np.isnan(x) & ~np.isnan(r)
    xs, rs = x[keep], r[keep]
    if xs.size < 2 or np.ptp(rs) == 0:
        return np.nan
    beta, alpha = np.polyfit(rs, xs, 1)
    return beta if what == "beta" else x[-1] - (beta * r[-1] + alpha)


def regression(x, y, w, what):
    out = np.full(x.size, np.nan)
    for t in range(w - 1, x.size):
        out[t] = fit(x[t - w + 1: t + 1], y[t - w + 1: t + 1], what)
    return out


def oracles(x, y, g):
    s, t = pd.Series(x), pd.Series(y)
    r = lambda w: s.rolling(w if w > 0 else len(s), min_periods=1)
    base1 = np.concatenate([[np.nan], x[:-1]])
    base3 = np.concatenate([[np.nan] * 3, x[:-3]])
    counter = np.arange(1.0, 11.0)
    with np.errstate(all="ignore"):
        return {
            "TSMax($x)": r(5).max(),
            "TSMin($x, 0)": r(0).min(),
            "TSSum($x, 7)": r(7).sum(),
            "TSMean($x)": r(5).mean(),
            "TSCount($x > 0)": (s > 0).astype(float).rolling(20, min_periods=1).sum(),
            "TSStd($x)": r(20).std(),
            "TSStd($x, 2)": r(2).std(),
            "TSVar($x, 9, 0)": r(9).var(ddof=0),
            "TSVar($x, 0)": r(0).var(),
            "TSSkew($x, 8)": per_window(x, 8, lambda v: moment(v, lambda u: stats.skew(u, bias=True), 3)),
            "TSKurt($x, 0)": per_window(x, 0, lambda v: moment(v, lambda u: stats.kurtosis(u, bias=True), 4)),
            "TSMad($x, 6)": per_window(x, 6, median_deviation),
            "TSMedian($x)": r(5).median(),
            "TSQuantile($x, 12, 0.3)": r(12).quantile(0.3),
            "TSQuantile($x, 0.75)": r(5).quantile(0.75),
            "TSPercentile($x, 0.1)": r(0).quantile(0.1),
            "TSRank($x, 6)": r(6).rank(pct=True),
            "TSArgMax($x, 5)": per_window(x, 5, lambda v: place_back(v, np.argmax, False)),
            "TSLowDay($x, 0)": per_window(x, 0, lambda v: place_back(v, np.argmin, True)),
            "TSProd($g, 4)": per_window(g, 4, product),
            "TSProd($g, 1000)": np.cumprod(g),
            "TSDecayLinear($x, 6)": decay_linear(x, 6),
            "TSSumIf($x, 5, $y > 0)": pd.Series(x * (y > 0)).rolling(5, min_periods=1).sum(),
            "TSFilter($x, $y > 0)": x * (y > 0),
            "TSPctChange($x, 1)": np.where(base1 == 0, np.nan, (x - base1) / base1),
            "TSPctChange($x, 3)": np.where(base3 == 0, np.nan, (x - base3) / base3),
            "TSCovariance($x, $y, 10)": r(10).cov(t),
            "TSCovariance($x, $y, 1000)": r(0).cov(t),
            "TSCorr($x, $y)": r(5).corr(t),
            "TSCorr($x, $y, 0)": r(0).corr(t),
            "TSRegBeta($x, $y, 8)": regression(x, y, 8, "beta"),
            "TSRegResi($x, $y, 8)": regression(x, y, 8, "resi"),
            "TSRegBeta($x, TSSequence(10), 3)": [np.nan] * 9 + [fit(x[t - 9: t + 1], counter, "beta")
                                                             for t in range(9, x.size)],
            "TSRegResi($x, TSSequence(10), 3)": [np.nan] * 9 + [fit(x[t - 9: t + 1], counter, "resi")
                                                             for t in range(9, x.size)],
            "CSMaxN($x, $y)": np.maximum(x, y),
            "CSMinN($x, $y, 0)": np.minimum(np.minimum(x, y), 0.0),
            "CSPow($x, 2.5)": np.power(x, 2.5),
            "CSLog1P($x)": np.where(x <= -1, np.nan, np.log(x + 1)),
            "CSFloor($x)": np.floor(x),
            "CSSqrt($x)": np.sqrt(x),
        }


def test_compat_operators_match_the_oracles(frame):
    exprs = list(oracles(np.zeros(3), np.zeros(3), np.zeros(3)))
    got = compute(frame, exprs)
    for sym, part in frame.groupby("symbol", sort=True):
        x, y, g = (part[c].to_numpy(dtype=float) for c in ("x", "y", "g"))
        want_all = oracles(x, y, g)
        for expr in exprs:
            want = np.asarray(want_all[expr], dtype=float)
            have = got[sym][expr].to_numpy(dtype=float)
            np.testing.assert_allclose(have, want, rtol=1e-8, atol=1e-10, equal_nan=True, err_msg=f"{sym} {expr}")


def test_errors_stay_with_the_instrument_and_reach_python_texts(frame):
    # A refused window leaves the factor NaN for every instrument, with a warning that carries the engine's
    # text; other factors are unaffected.
    with pytest.warns(RuntimeWarning) as caught:
        got = compute(frame, ["TSQuantile($x, 20, 1.5)", "TSMean($x, -1)", "TSMax($x, 3)"])
    assert [str(w.message) for w in caught] == [
        "factor 'TSQuantile($x, 20, 1.5)' failed for 2 of 2 instruments: argument error in TSQuantile: "
        "q must be in [0, 1], got 1.5",
        "factor 'TSMean($x, -1)' failed for 2 of 2 instruments: argument error in operator: "
        "window must be a finite non-negative number, got -1"]
    for part in got.values():
        assert part["TSQuantile($x, 20, 1.5)"].isna().all()
        assert part["TSMean($x, -1)"].isna().all()
        assert part["TSMax($x, 3)"].notna().any()
