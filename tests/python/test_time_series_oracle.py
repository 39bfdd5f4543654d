"""Time-series and element-wise operators through _compute_arrow, checked against pandas and numpy."""
import numpy as np
import pandas as pd
import pytest

from lirn_factor_rs import _lirn_factor_rs as core

from conftest import compute_by_instrument, stack_instruments

pytestmark = pytest.mark.skipif(not hasattr(core, "_compute_arrow"), reason="_compute_arrow is not built yet")

ROWS = 240


def make_series(seed):
    """Normal data with NaN runs, ties, signed zeros and constant stretches."""
    rng = np.random.default_rng(seed)
    x = rng.normal(0.0, 1.0, ROWS)
    x[10:14] = np.nan            # a NaN run
    x[30] = np.nan
    x[50:60] = 1.25              # a constant stretch
    x[70:80] = np.round(x[70:80] * 2) / 2  # ties
    x[90] = 0.0
    x[91] = -0.0
    x[0] = np.nan                # a missing first value
    return x


@pytest.fixture(scope="module")
def frame():
    return stack_instruments({sym: {"x": make_series(k), "y": make_series(10 + k)}
                              for k, sym in enumerate(["AAA", "BBB"])}, "2020-01-01", ROWS)


compute = compute_by_instrument


def rolling_apply(s, window, fn):
    w = window if window > 0 else len(s)
    return s.rolling(w, min_periods=1).apply(fn, raw=True)


def valid(a):
    return a[~np.isnan(a)]


def mad(a):
    v = valid(a)
    return np.mean(np.abs(v - v.mean())) if v.size else np.nan


def linear_fit(a, window, what):
    """Least squares of the valid values against their position, the row itself at the last place."""
    t = np.arange(1, a.size + 1, dtype=float)
    if window > 0:
        t = t + (window - a.size)
    keep = ~np.isnan(a)
    y, t = a[keep], t[keep]
    if y.size < 2:
        return np.nan
    b, c = np.polyfit(t, y, 1)
    if what == "slope":
        return b
    if what == "resi":
        return a[-1] - (c + b * (window if window > 0 else a.size)) if not np.isnan(a[-1]) else np.nan
    r = np.corrcoef(t, y)[0, 1]
    return r * r


def wma(a):
    n = a.size
    w = np.arange(1, n + 1, dtype=float) / (n * (n + 1) / 2)
    keep = ~np.isnan(a)
    return np.sum(w[keep] * a[keep]) / keep.sum() if keep.any() else np.nan


def ema_expanding(s):
    """Row i weighs row j by beta^(i-j), beta = 1 - 2 / (i + 2), over the weights of all rows 0..i."""
    x = s.to_numpy(dtype=float)
    out = np.full(x.size, np.nan)
    for i in range(x.size):
        beta = 1 - 2 / (i + 2)
        keep = ~np.isnan(x[: i + 1])
        if keep.any():
            w = beta ** (i - np.arange(i + 1))
            out[i] = np.sum(w[keep] * x[: i + 1][keep]) / np.sum(w)
    return pd.Series(out)


def oracles(s, t):
    r = lambda w: s.rolling(w if w > 0 else len(s), min_periods=1)
    return {
        "Mean($x, 5)": r(5).mean(),
        "Sum($x, 0)": r(0).sum(),
        "Std($x, 10)": r(10).std(),
        "Var($x, 3)": r(3).var(),
        "Max($x, 7)": r(7).max(),
        "Min($x, 0)": r(0).min(),
        "Count($x, 4)": r(4).count(),
        "Rank($x, 6)": r(6).rank(pct=True),
        "Med($x, 5)": r(5).median(),
        "Quantile($x, 9, 0.3)": r(9).quantile(0.3),
        "Skew($x, 8)": r(8).skew(),
        "Kurt($x, 0)": r(0).kurt(),
        "Mad($x, 6)": rolling_apply(s, 6, mad),
        "Slope($x, 7)": rolling_apply(s, 7, lambda a: linear_fit(a, 7, "slope")),
        "Resi($x, 0)": rolling_apply(s, 0, lambda a: linear_fit(a, 0, "resi")),
        "Rsquare($x, 12)": rolling_apply(s, 12, lambda a: linear_fit(a, 12, "rsquare")),
        "WMA($x, 5)": rolling_apply(s, 5, wma),
        "EMA($x, 10)": s.ewm(span=10, adjust=True, ignore_na=False).mean(),
        "EMA($x, 0.3)": s.ewm(alpha=0.3, adjust=True, ignore_na=False).mean(),
        "Corr($x, $y, 20)": r(20).corr(t),
        "Cov($x, $y, 0)": r(0).cov(t),
        "Ref($x, 3)": s.shift(3),
        "Ref($x, -2)": s.shift(-2),
        "Delta($x, 1)": s - s.shift(1),
        # Edge windows: one row, two rows (the closed-form variance), longer than the series, expanding.
        "Mean($x, 1)": r(1).mean(),
        "Std($x, 1)": r(1).std(),
        "Var($x, 2)": r(2).var(),
        "Med($x, 1000)": r(1000).median(),
        "Rank($x, 0)": r(0).rank(pct=True),
        "Skew($x, 3)": r(3).skew(),
        "Kurt($x, 4)": r(4).kurt(),
        "Slope($x, 2)": rolling_apply(s, 2, lambda a: linear_fit(a, 2, "slope")),
        "WMA($x, 0)": rolling_apply(s, 0, wma),
        "Corr($x, $y, 0)": r(0).corr(t),
        "Cov($x, $y, 3)": r(3).cov(t),
        "EMA($x, 0)": ema_expanding(s),
    }


def test_rolling_statistics_match_pandas(frame):
    exprs = list(oracles(pd.Series([0.0]), pd.Series([0.0])))
    got = compute(frame, exprs)
    for sym, part in frame.groupby("symbol", sort=True):
        s, t = part["x"].reset_index(drop=True), part["y"].reset_index(drop=True)
        want_all = oracles(s, t)
        for expr in exprs:
            want = want_all[expr].to_numpy(dtype=float)
            have = got[sym][expr].to_numpy(dtype=float)
            if expr.startswith(("Skew", "Kurt")):  # all-equal windows: exactly 0 / -3 here, NaN in pandas
                w = int(expr.split(",")[1].strip(" )"))
                least, flat_value = (3, 0.0) if expr.startswith("Skew") else (4, -3.0)
                flat = s.rolling(w if w > 0 else len(s), min_periods=1).apply(
                    lambda a: np.ptp(valid(a)) == 0 and valid(a).size >= least, raw=True).to_numpy() == 1
                assert np.all(have[flat] == flat_value), expr
                want = np.where(flat, flat_value, want)
            np.testing.assert_allclose(have, want, rtol=1e-8, atol=1e-10, equal_nan=True, err_msg=f"{sym} {expr}")


def test_elementwise_matches_numpy(frame):
    exprs = ["$x + $y", "$x - 2 * $y", "$x / $y", "Power(Abs($x), $y)", "Greater($x, $y)", "Less($x, 0)",
             "Log(Abs($x))", "Log1p(Abs($x))", "Exp($x)", "Sqrt($x)", "Sign($x)", "-$x",
             "$x > $y", "$x <= 0", "$x == $y", "$x != $x", "And($x, $y)", "Or($x > 1, $y > 1)", "Not($x)",
             "If($x > 0, $x, $y)"]
    got = compute(frame, exprs)
    with np.errstate(all="ignore"):
        for sym, part in frame.groupby("symbol", sort=True):
            x, y = part["x"].to_numpy(), part["y"].to_numpy()
            tx, ty = (x < 0) | (x > 0), (y < 0) | (y > 0)
            want = {
                "$x + $y": x + y, "$x - 2 * $y": x - 2 * y, "$x / $y": x / y,
                "Power(Abs($x), $y)": np.power(np.abs(x), y),
                "Greater($x, $y)": np.fmax(x, y), "Less($x, 0)": np.fmin(x, 0.0),
                "Log(Abs($x))": np.log(np.abs(x)), "Log1p(Abs($x))": np.log1p(np.abs(x)), "Exp($x)": np.exp(x),
                "Sqrt($x)": np.sqrt(x), "Sign($x)": np.sign(x), "-$x": -x,
                "$x > $y": (x > y) * 1.0, "$x <= 0": (x <= 0) * 1.0, "$x == $y": (x == y) * 1.0,
                "$x != $x": (x != x) * 1.0, "And($x, $y)": (tx & ty) * 1.0,
                "Or($x > 1, $y > 1)": ((x > 1) | (y > 1)) * 1.0, "Not($x)": (~tx) * 1.0,
                "If($x > 0, $x, $y)": np.where(x > 0, x, y),
            }
            for expr in exprs:
                have = got[sym][expr].to_numpy(dtype=float)
                if expr.startswith(("Power", "Log", "Exp")):  # libm and numpy may differ in the last bit
                    np.testing.assert_allclose(have, want[expr], rtol=1e-15, atol=0, equal_nan=True, err_msg=expr)
                else:
                    np.testing.assert_array_equal(have, want[expr], err_msg=f"{sym} {expr}")


def test_idx_extremes_prefer_the_earliest_missing_row(frame):
    got = compute(frame, ["IdxMax($x, 4)", "IdxMin($x, 0)"])
    for sym, part in frame.groupby("symbol", sort=True):
        s = part["x"].reset_index(drop=True)

        def place(a, pick):
            if np.isnan(a).all():
                return np.nan
            if np.isnan(a).any():
                return float(np.argmax(np.isnan(a)) + 1)
            return float(pick(a) + 1)

        want_max = rolling_apply(s, 4, lambda a: place(a, np.argmax)).to_numpy()
        want_min = rolling_apply(s, 0, lambda a: place(a, np.argmin)).to_numpy()
        np.testing.assert_array_equal(got[sym]["IdxMax($x, 4)"].to_numpy(), want_max)
        np.testing.assert_array_equal(got[sym]["IdxMin($x, 0)"].to_numpy(), want_min)


def test_infinities_leave_the_window(frame):
    dates = pd.date_range("2021-01-01", periods=6, freq="D")
    data = pd.DataFrame({"dt": dates, "symbol": "A", "x": [1.0, np.inf, 2.0, 3.0, -np.inf, 4.0]})
    got = compute(data, ["Sum($x, 2)", "Std($x, 2)", "Skew($x, 3)", "Cov($x, $x, 2)"])["A"]
    nan = np.nan
    np.testing.assert_array_equal(got["Sum($x, 2)"].to_numpy(), [1, np.inf, np.inf, 5, -np.inf, -np.inf])
    np.testing.assert_array_equal(got["Std($x, 2)"].to_numpy(), [nan, nan, nan, np.sqrt(0.5), nan, nan])
    assert np.isnan(got["Skew($x, 3)"].to_numpy()).all()
    np.testing.assert_array_equal(got["Cov($x, $x, 2)"].to_numpy(), [nan, nan, nan, 0.5, nan, nan])
