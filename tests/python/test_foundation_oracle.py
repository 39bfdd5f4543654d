"""Foundation operators through _compute_arrow, checked against pandas and numpy."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from conftest import compute_by_instrument, stack_instruments

ROWS = 200


def make_series(seed, positive=False):
    """Normal data with NaN runs, a constant stretch of a value that does not average exactly, and ties."""
    rng = np.random.default_rng(seed)
    x = rng.normal(0.0, 1.0, ROWS)
    if positive:
        x = np.exp(x)
    x[12:15] = np.nan
    x[40] = np.nan
    x[60:70] = 0.1
    x[80:90] = np.round(x[80:90] * 2) / 2
    return x


@pytest.fixture(scope="module")
def frame():
    columns = {}
    for k, sym in enumerate(["AAA", "BBB"]):
        vol = np.abs(make_series(20 + k)) * 100
        vol[100:104] = 0.0
        columns[sym] = {"x": make_series(k), "y": make_series(10 + k), "p": make_series(30 + k, positive=True),
                        "v": vol}
    return stack_instruments(columns, "2021-01-01", ROWS)


@pytest.fixture(scope="module")
def compute(frame):
    table = pa.Table.from_pandas(frame, preserve_index=False)
    return lambda exprs: compute_by_instrument(table, exprs)


def per_symbol(frame):
    for sym, part in frame.groupby("symbol", sort=False):
        yield sym, part.reset_index(drop=True)


def blank_warm_up(s, w):
    s = s.copy()
    if w >= 2:
        s.iloc[:w - 1] = np.nan
    return s


def zscore(d, w):
    r = d.x.rolling(w if w else len(d), min_periods=1)
    s = r.std(ddof=1)
    z = (d.x - r.mean()) / s
    return z.where(s > 0)


def vwap(d, w):
    v = d.v.where(d.p.notna())
    r = lambda s: s.rolling(w if w else len(d), min_periods=1).sum()
    num, den = r(d.p * d.v), r(v)
    return blank_warm_up((num / den).where(den != 0), w)


def gap(d, w):
    r = d.x.rolling(w if w else len(d), min_periods=1)
    return blank_warm_up(r.max() - r.min(), w)


def bias(d, w):
    m = d.p.rolling(w).mean()
    return ((d.p - m) / m).where(m != 0)


def iv(d, w):
    r = d.x.rolling(w)
    sd = r.std(ddof=1)
    return (r.mean() / sd).where(sd > 0)


def xy_rsquare(d, w):
    return d.x.rolling(w).corr(d.y) ** 2


def autocorr(d, w):
    x = d.x.to_numpy()
    out = np.full(len(x), np.nan)
    for i in range(w - 1, len(x)):
        lag, cur = x[i - w + 1:i], x[i - w + 2:i + 1]
        if np.isnan(lag).any() or np.isnan(cur).any() or np.ptp(lag) == 0 or np.ptp(cur) == 0:
            continue
        out[i] = np.corrcoef(lag, cur)[0, 1]
    return pd.Series(out)


def quantile_diff(d, w, q):
    return d.x.rolling(w).quantile(q, interpolation="linear").diff()


def log_ret(d):
    prev = d.p.shift()
    ok = (d.p > 0) & (prev > 0)
    return np.log((d.p / prev).where(ok))


def pct_sigmoid(d):
    prev = d.x.shift()
    return (1.0 / (np.exp(-(d.x - prev) / prev) + 1.0)).where(prev != 0)


def snr(d, w):
    return ((d.x - d.x.shift(w)) / d.x.diff().abs().rolling(w).sum()).replace([np.inf, -np.inf], np.nan)


def rank_pair(d, w, combine):
    """Average 1-based ranks of x and of y in their windows, combined; NaN where a window holds NaN."""
    both = d.x.notna() & d.y.notna()
    ok = both.astype(float).rolling(w).sum() == w
    return combine(d.x.rolling(w).rank(), d.y.rolling(w).rank()).where(ok)


def gaussian(d, n):
    x = d.x.to_numpy()
    sigma = n / 6.0
    out = np.full(len(x), np.nan)
    for i in range(len(x)):
        win = x[max(0, i - n + 1):i + 1][::-1]
        k = np.arange(len(win), dtype=float)
        wk = np.exp(-k * k / (2 * sigma * sigma))
        ok = np.isfinite(win)
        if ok.any():
            out[i] = np.sum(win[ok] * wk[ok]) / np.sum(wk[ok])
    return pd.Series(out)


CASES = [
    ("TSZScore($x, 10)", lambda d: zscore(d, 10)),
    ("TSZScore($x, 0)", lambda d: zscore(d, 0)),
    ("TSVwap($p, $v, 5)", lambda d: vwap(d, 5)),
    ("TSVwap($p, $v, 0)", lambda d: vwap(d, 0)),
    ("TSRollingGap($x, 7)", lambda d: gap(d, 7)),
    ("TSBias($p, 6)", lambda d: bias(d, 6)),
    ("TSIv($x, 8)", lambda d: iv(d, 8)),
    ("TSXyRsquare($x, $y, 9)", lambda d: xy_rsquare(d, 9)),
    ("TSAutoCorr($x, 6)", lambda d: autocorr(d, 6)),
    ("TSQuantileDiff($x, 7, 0.3)", lambda d: quantile_diff(d, 7, 0.3)),
    ("TSQuantileDiff($x, 4, 1)", lambda d: quantile_diff(d, 4, 1.0)),
    ("TSLogRet($p)", log_ret),
    ("TSPctSigmoid($x)", pct_sigmoid),
    ("TSSnr($x, 5)", lambda d: snr(d, 5)),
    ("TSRankSub($x, $y, 6)", lambda d: rank_pair(d, 6, lambda a, b: a - b)),
    ("TSRankDiv($x, $y, 6)", lambda d: rank_pair(d, 6, lambda a, b: a / b)),
    ("TSGaussianSmooth($x, 9)", lambda d: gaussian(d, 9)),
    ("CSTanh($x) + CSSin($x) * CSCos($x)", lambda d: np.tanh(d.x) + np.sin(d.x) * np.cos(d.x)),
    ("CSExp($x) - CSTan($x)", lambda d: np.exp(d.x) - np.tan(d.x)),
    ("CSInv($x)", lambda d: (1.0 / d.x).where(d.x != 0)),
    ("CSClip(CSFillNa($x, 0.25), -0.5, 0.75)", lambda d: d.x.fillna(0.25).clip(-0.5, 0.75)),
    ("CSExtFeature('$Y')", lambda d: d.y),
]


@pytest.mark.parametrize("expr, reference", CASES, ids=[c[0] for c in CASES])
def test_matches_the_reference(frame, compute, expr, reference):
    got = compute([expr])
    for sym, d in per_symbol(frame):
        want = np.asarray(reference(d), dtype=float)
        have = got[sym][expr].to_numpy(dtype=float)
        np.testing.assert_array_equal(np.isnan(have), np.isnan(want), err_msg=f"{expr} {sym}: NaN rows")
        np.testing.assert_allclose(have, want, rtol=1e-9, atol=1e-12, err_msg=f"{expr} {sym}")


def test_a_failing_instrument_leaves_only_its_own_rows_nan(frame, compute):
    # CSClip with reversed bounds fails for every instrument holding a number: all rows NaN, no error, one
    # warning per factor.
    with pytest.warns(RuntimeWarning) as caught:
        got = compute(["CSClip($x, 1, 0)", "TSQuantileDiff($x, 5, 2)", "TSZScore($x)"])
    assert [str(w.message).split(" failed for ")[0] for w in caught] == [
        "factor 'CSClip($x, 1, 0)'", "factor 'TSQuantileDiff($x, 5, 2)'", "factor 'TSZScore($x)'"]
    for sym in got:
        for expr in ["CSClip($x, 1, 0)", "TSQuantileDiff($x, 5, 2)", "TSZScore($x)"]:
            assert got[sym][expr].isna().all()
