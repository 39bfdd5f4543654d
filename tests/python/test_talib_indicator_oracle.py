"""Directional, oscillator, volume, volatility and statistic operators through _compute_arrow, against ta-lib."""
import numpy as np
import pytest

talib = pytest.importorskip("talib")
from lirn_factor_rs import _lirn_factor_rs as core

from conftest import compute_by_instrument, stack_instruments

pytestmark = pytest.mark.skipif(not hasattr(core, "_compute_arrow"), reason="_compute_arrow is not built yet")

ROWS = 300
SYMBOLS = ["AAA", "BBB"]


def bars(seed):
    rng = np.random.default_rng(seed)
    close = 100.0 + np.cumsum(rng.normal(0.0, 1.0, ROWS))
    high = close + rng.random(ROWS)
    low = close - rng.random(ROWS)
    vol = np.round(rng.random(ROWS) * 1000.0 + 1.0)
    close[150:160] = close[150]  # a flat stretch: zero moves, equal typical prices
    high[150:160] = close[150] + 0.5
    low[150:160] = close[150] - 0.5
    return {"high": high, "low": low, "close": close, "vol": vol}


@pytest.fixture(scope="module")
def data():
    return {sym: bars(k) for k, sym in enumerate(SYMBOLS)}


def compute(data, exprs):
    return compute_by_instrument(stack_instruments(data, "2020-01-01", ROWS), exprs)


# Rows where a flat stretch leaves only rounding residue in running sums: ta-lib rounds such a residue
# to 0 (a 1e-8 threshold) where these operators keep it (a standard deviation of residue, a correlation
# of residue) or give the value of a window without moves (MFI 100).
FLAT = slice(150, 180)

# (expression, reference over one instrument's columns[, rows left out])
CASES = [
    ("TSPlusDm($high, $low)", lambda d: talib.PLUS_DM(d["high"], d["low"], 14)),
    ("TSMinusDm($high, $low, 9)", lambda d: talib.MINUS_DM(d["high"], d["low"], 9)),
    ("TSPlusDi($high, $low, $close)", lambda d: talib.PLUS_DI(d["high"], d["low"], d["close"], 14)),
    ("TSMinusDi($high, $low, $close, 7)", lambda d: talib.MINUS_DI(d["high"], d["low"], d["close"], 7)),
    ("TSDx($high, $low, $close)", lambda d: talib.DX(d["high"], d["low"], d["close"], 14)),
    ("TSAdx($high, $low, $close)", lambda d: talib.ADX(d["high"], d["low"], d["close"], 14)),
    ("TSAdx($high, $low, $close, 2)", lambda d: talib.ADX(d["high"], d["low"], d["close"], 2)),
    ("TSRsi($close)", lambda d: talib.RSI(d["close"], 14)),
    ("TSRsi($close, 2.9)", lambda d: talib.RSI(d["close"], 2)),
    ("TSCmo($close, 5)", lambda d: talib.CMO(d["close"], 5)),
    ("TSCci($high, $low, $close)", lambda d: talib.CCI(d["high"], d["low"], d["close"], 14)),
    ("TSCci($high, $low, $close, 2)", lambda d: talib.CCI(d["high"], d["low"], d["close"], 2)),
    ("TSTrix($close)", lambda d: talib.TRIX(d["close"], 30)),
    ("TSTrix($close, 2)", lambda d: talib.TRIX(d["close"], 2)),
    ("TSAroonOsc($high, $low)", lambda d: talib.AROONOSC(d["high"], d["low"], 14)),
    ("TSAroonOsc($high, $low, 3)", lambda d: talib.AROONOSC(d["high"], d["low"], 3)),
    ("TSAd($high, $low, $close, $vol)", lambda d: talib.AD(d["high"], d["low"], d["close"], d["vol"])),
    ("TSObv($close, $vol)", lambda d: talib.OBV(d["close"], d["vol"])),
    ("TSMfi($high, $low, $close, $vol)", lambda d: talib.MFI(d["high"], d["low"], d["close"], d["vol"], 14)),
    ("TSMfi($high, $low, $close, $vol, 3)", lambda d: talib.MFI(d["high"], d["low"], d["close"], d["vol"], 3), FLAT),
    ("TSAdOsc($high, $low, $close, $vol)", lambda d: talib.ADOSC(d["high"], d["low"], d["close"], d["vol"], 3, 10)),
    ("TSAdOsc($high, $low, $close, $vol, 12, 5)",
     lambda d: talib.ADOSC(d["high"], d["low"], d["close"], d["vol"], 12, 5)),
    ("TSStdDev($close)", lambda d: talib.STDDEV(d["close"], 5, 1.0), FLAT),
    ("TSStdDev($close, 20, 2)", lambda d: talib.STDDEV(d["close"], 20, 2.0), FLAT),
    ("TSTaVar($close, 10, 99)", lambda d: talib.VAR(d["close"], 10)),
    ("TSAtr($high, $low, $close)", lambda d: talib.ATR(d["high"], d["low"], d["close"], 14)),
    ("TSAtr($high, $low, $close, 1)", lambda d: talib.ATR(d["high"], d["low"], d["close"], 1)),
    ("TSTrange($high, $low, $close)", lambda d: talib.TRANGE(d["high"], d["low"], d["close"])),
    ("TSLinRegInt($close)", lambda d: talib.LINEARREG_INTERCEPT(d["close"], 14)),
    ("TSTsf($close, 7)", lambda d: talib.TSF(d["close"], 7)),
    ("TSLinReg($close, 2)", lambda d: talib.LINEARREG(d["close"], 2)),
    ("TSLinRegSlope($close)", lambda d: talib.LINEARREG_SLOPE(d["close"], 14)),
    ("TSLinRegAngle($close, 20)", lambda d: talib.LINEARREG_ANGLE(d["close"], 20)),
    ("TSCorrel($high, $vol)", lambda d: talib.CORREL(d["high"], d["vol"], 30)),
    ("TSCorrel($close, $low, 5)", lambda d: talib.CORREL(d["close"], d["low"], 5), FLAT),
]


def test_operators_match_talib_on_clean_data(data):
    out = compute(data, [case[0] for case in CASES])
    for sym, cols in data.items():
        for expr, reference, *skip in CASES:
            want = reference(cols)
            got = out[sym][expr].to_numpy()
            for rows in skip:
                want[rows] = got[rows]
            np.testing.assert_array_equal(np.isnan(got), np.isnan(want), err_msg=f"{expr} warm-up on {sym}")
            np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-9, err_msg=f"{expr} on {sym}")


def returns(s):
    prev = s[:-1]
    r = np.where(np.abs(prev) < 1e-14, 0.0, (s[1:] - prev) / np.where(prev == 0.0, 1.0, prev))
    return np.concatenate([[np.nan], r])


@pytest.mark.parametrize("period", [1, 5, 12])
def test_beta_is_the_slope_of_returns_on_returns(data, period):
    out = compute(data, [f"TSBeta($close, $high, {period})"])
    for sym, cols in data.items():
        rx, ry = returns(cols["close"]), returns(cols["high"])
        want = np.full(ROWS, np.nan)
        for t in range(period, ROWS):
            a, b = rx[t - period + 1:t + 1], ry[t - period + 1:t + 1]
            den = period * np.dot(a, a) - a.sum() ** 2
            want[t] = 0.0 if abs(den) < 1e-14 else (period * np.dot(a, b) - a.sum() * b.sum()) / den
        np.testing.assert_allclose(out[sym][f"TSBeta($close, $high, {period})"], want, rtol=1e-7, atol=1e-9)


# Operators whose rules keep a bar with a missing high, low or close in play where ta-lib gives up: the
# true range takes the terms that are left, and MFI gives a bar without typical price no flow
# (test_talib_missing_bars.py).
KEPT_THROUGH_HOLES = ("TSAtr", "TSTrange", "TSMfi")


def test_rows_that_talib_leaves_nan_are_nan(data):
    """A missing high, low, close or volume never yields a number where ta-lib has none."""
    holes = {sym: {k: v.copy() for k, v in cols.items()} for sym, cols in data.items()}
    for cols in holes.values():
        for field, row in (("high", 40), ("low", 60), ("close", 80), ("vol", 100)):
            cols[field][row] = np.nan
    out = compute(holes, [case[0] for case in CASES])
    for sym, cols in holes.items():
        for expr, reference, *_ in CASES:
            if expr.startswith(KEPT_THROUGH_HOLES):
                continue
            want_nan = np.isnan(reference(cols))
            got = out[sym][expr].to_numpy()
            assert np.isnan(got[want_nan]).all(), f"{expr} on {sym}: rows {np.flatnonzero(want_nan & ~np.isnan(got))[:5]}"
