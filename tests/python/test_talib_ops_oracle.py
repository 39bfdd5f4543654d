"""The TA-Lib operators of the overlap, momentum and multi-output families through _compute_arrow, checked
against the ta-lib wheel on NaN-free data, instrument by instrument."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest
import talib

from lirn_factor_rs import _lirn_factor_rs as core

from conftest import compute_by_instrument, stack_instruments

ROWS = 260
SYMBOLS = ["AAA", "BBB", "CCC"]


def make_bars(seed):
    rng = np.random.default_rng(seed)
    close = 50 + np.cumsum(rng.normal(0, 1, ROWS))
    open_ = close + rng.normal(0, 0.6, ROWS)
    high = np.maximum(open_, close) + rng.random(ROWS) * 1.5
    low = np.minimum(open_, close) - rng.random(ROWS) * 1.5
    return {"open": open_, "high": high, "low": low, "close": close}


BARS = {sym: make_bars(k) for k, sym in enumerate(SYMBOLS)}


def table():
    return pa.Table.from_pandas(stack_instruments(BARS, "2021-01-01", ROWS), preserve_index=False)


def out(i):
    return lambda r: r[i]


# (expression, the ta-lib computation over one instrument's bars)
CASES = [
    ("TSTema($close)", lambda b: talib.TEMA(b["close"], 30)),
    ("TSTema($close, 7)", lambda b: talib.TEMA(b["close"], 7)),
    ("TSDema($close, 12)", lambda b: talib.DEMA(b["close"], 12)),
    ("TSTrima($close, 10)", lambda b: talib.TRIMA(b["close"], 10)),
    ("TSTrima($close, 9)", lambda b: talib.TRIMA(b["close"], 9)),
    ("TSKama($close)", lambda b: talib.KAMA(b["close"], 30)),
    ("TSTaWma($close)", lambda b: talib.WMA(b["close"], 30)),
    ("TSTaWma($close, 14)", lambda b: talib.WMA(b["close"], 14)),
    ("TSMidPoint($close)", lambda b: talib.MIDPOINT(b["close"], 14)),
    ("TSMidPrice($high, $low, 9)", lambda b: talib.MIDPRICE(b["high"], b["low"], 9)),
    ("TSSar($high, $low)", lambda b: talib.SAR(b["high"], b["low"], 0.02, 0.2)),
    ("TSSar($high, $low, 0.05, 0.1)", lambda b: talib.SAR(b["high"], b["low"], 0.05, 0.1)),
    ("TSSar($high, $low, 0.3, 0.2)", lambda b: talib.SAR(b["high"], b["low"], 0.3, 0.2)),  # step above the cap
    ("TSSarExt($high, $low, 0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)",
     lambda b: talib.SAREXT(b["high"], b["low"], 0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)),
    ("TSSarExt($high, $low, -60, 0.01, 0.01, 0.03, 0.3, 0.04, 0.01, 0.15)",
     lambda b: talib.SAREXT(b["high"], b["low"], -60, 0.01, 0.01, 0.03, 0.3, 0.04, 0.01, 0.15)),
    ("TSSarExt($high, $low, 40, 0.02, 0.5, 0.03, 0.2, 0.04, 0.05, 0.15)",
     lambda b: talib.SAREXT(b["high"], b["low"], 40, 0.02, 0.5, 0.03, 0.2, 0.04, 0.05, 0.15)),
    ("TSPpo($close)", lambda b: talib.PPO(b["close"], 12, 26, 0)),
    ("TSApo($close, 30, 7)", lambda b: talib.APO(b["close"], 7, 30, 0)),
    ("TSRocR($close)", lambda b: talib.ROCR(b["close"], 10)),
    ("TSRoc($close, 3)", lambda b: talib.ROC(b["close"], 3)),
    ("TSRocP($close, 5)", lambda b: talib.ROCP(b["close"], 5)),
    ("TSMom($close)", lambda b: talib.MOM(b["close"], 10)),
    ("TSBop($open, $high, $low, $close)", lambda b: talib.BOP(b["open"], b["high"], b["low"], b["close"])),
    ("TSBbUp($close, 20)", lambda b: talib.BBANDS(b["close"], 20, 2.0, 2.0, 0)[0]),
    ("TSBbMid($close)", lambda b: talib.BBANDS(b["close"], 5, 2.0, 2.0, 0)[1]),
    ("TSBbLow($close, 10, 1.0, 1.5)", lambda b: talib.BBANDS(b["close"], 10, 1.0, 1.5, 0)[2]),
    ("TSStochK($high, $low, $close)", lambda b: talib.STOCH(b["high"], b["low"], b["close"], 5, 3, 0, 3, 0)[0]),
    ("TSStochD($high, $low, $close)", lambda b: talib.STOCH(b["high"], b["low"], b["close"], 5, 3, 0, 3, 0)[1]),
    ("TSStochK($high, $low, $close, 9, 4, 1, 5, 2)",
     lambda b: talib.STOCH(b["high"], b["low"], b["close"], 9, 4, 1, 5, 2)[0]),
    ("TSStochD($high, $low, $close, 9, 4, 1, 5, 2)",
     lambda b: talib.STOCH(b["high"], b["low"], b["close"], 9, 4, 1, 5, 2)[1]),
    ("TSStochD($high, $low, $close, 7, 3, 8, 3, 6)",
     lambda b: talib.STOCH(b["high"], b["low"], b["close"], 7, 3, 8, 3, 6)[1]),
    ("TSStochD($high, $low, $close, 7, 2, 7, 3, 3)",
     lambda b: talib.STOCH(b["high"], b["low"], b["close"], 7, 2, 7, 3, 3)[1]),
    ("TSStochK($high, $low, $close, 7, 3, 4, 2, 5)",
     lambda b: talib.STOCH(b["high"], b["low"], b["close"], 7, 3, 4, 2, 5)[0]),
    ("TSAroonUp($high, $low)", lambda b: talib.AROON(b["high"], b["low"], 14)[1]),
    ("TSAroonDown($high, $low, 25)", lambda b: talib.AROON(b["high"], b["low"], 25)[0]),
    ("TSMacd($close)", lambda b: talib.MACD(b["close"], 12, 26, 9)[0]),
    ("TSMacdSig($close)", lambda b: talib.MACD(b["close"], 12, 26, 9)[1]),
    ("TSMacdHist($close, 5, 35, 5)", lambda b: talib.MACD(b["close"], 5, 35, 5)[2]),
    ("TSMacd($close, 2, 3, 1)", lambda b: talib.MACD(b["close"], 2, 3, 1)[0]),
    ("TSMama($close)", lambda b: talib.MAMA(b["close"], 0.5, 0.05)[0]),
    ("TSFama($close, 0.3, 0.1)", lambda b: talib.MAMA(b["close"], 0.3, 0.1)[1]),
]


@pytest.fixture(scope="module")
def computed():
    exprs = [e for e, _ in CASES]
    return compute_by_instrument(table(), exprs)


@pytest.mark.parametrize("expr,oracle", CASES, ids=[e for e, _ in CASES])
def test_matches_talib(computed, expr, oracle):
    for sym, bars in BARS.items():
        want = oracle(bars)
        got = computed[sym][expr].to_numpy()
        assert np.array_equal(np.isnan(got), np.isnan(want)), f"{sym}: NaN rows differ"
        np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-12, equal_nan=True, err_msg=sym)


def test_outputs_of_one_indicator_combine(computed):
    """Several outputs of one run in one expression agree with the outputs computed one by one."""
    exprs = ["TSBbUp($close, 20) - TSBbLow($close, 20)", "TSMacd($close) - TSMacdSig($close)",
             "TSStochK($high, $low, $close) - TSStochD($high, $low, $close)"]
    got = core._compute_arrow(table(), exprs).to_pandas()
    for sym, bars in BARS.items():
        part = got[got["symbol"] == sym].reset_index(drop=True)
        u, _, l = talib.BBANDS(bars["close"], 20, 2.0, 2.0, 0)
        m, s, _ = talib.MACD(bars["close"], 12, 26, 9)
        k, d = talib.STOCH(bars["high"], bars["low"], bars["close"])
        for expr, want in zip(exprs, (u - l, m - s, k - d)):
            np.testing.assert_allclose(part[expr].to_numpy(), want, rtol=1e-9, atol=1e-9, equal_nan=True)


def test_failures_leave_only_that_instrument_nan():
    """A TA-Lib refusal is the failing instrument's error; the others keep their values."""
    dates = pd.date_range("2021-01-01", periods=40, freq="D")
    frame = pd.concat([
        pd.DataFrame({"dt": dates, "symbol": "LONG", "close": np.linspace(1, 2, 40)}),
        pd.DataFrame({"dt": dates[:20], "symbol": "SHORT", "close": np.linspace(1, 2, 20)}),
    ], ignore_index=True)
    got = core._compute_arrow(pa.Table.from_pandas(frame, preserve_index=False), ["TSMom($close, 25)"]).to_pandas()
    long = got[got["symbol"] == "LONG"]["TSMom($close, 25)"].to_numpy()
    short = got[got["symbol"] == "SHORT"]["TSMom($close, 25)"].to_numpy()
    np.testing.assert_allclose(long, talib.MOM(np.linspace(1, 2, 40), 25), equal_nan=True)
    assert np.isnan(short).all()
