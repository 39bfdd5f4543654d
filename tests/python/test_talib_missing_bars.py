"""TA operators over bars with missing highs, lows and closes: a hole costs only the rows its rules give up."""
import numpy as np
import pytest

talib = pytest.importorskip("talib")

from conftest import compute_by_instrument, stack_instruments

ROWS = 120
SYMBOLS = ["AAA", "BBB"]
# Scattered holes, never on the first two bars (where SAR takes its direction) and never more than one
# field of a bar.
HOLES = {"high": [6, 31, 70, 71, 104], "low": [17, 52, 88], "close": [12, 45, 46, 97]}


def bars(seed):
    rng = np.random.default_rng(seed)
    close = 50.0 + np.cumsum(rng.normal(0.0, 1.0, ROWS))
    high = close + rng.random(ROWS) + 0.01
    low = close - rng.random(ROWS) - 0.01
    vol = np.round(rng.random(ROWS) * 1000.0 + 1.0)
    return {"high": high, "low": low, "close": close, "vol": vol}


@pytest.fixture(scope="module")
def clean():
    return {sym: bars(k + 7) for k, sym in enumerate(SYMBOLS)}


def punch(data, fields):
    out = {sym: {k: v.copy() for k, v in cols.items()} for sym, cols in data.items()}
    for cols in out.values():
        for field in fields:
            cols[field][HOLES[field]] = np.nan
    return out


def compute(data, exprs):
    return compute_by_instrument(stack_instruments(data, "2021-01-01", ROWS), exprs)


H = "$high, $low, $close"
HL, HLC = ("high", "low"), ("high", "low", "close")
# (expression, fields with holes, rows after a hole that may be NaN: None for none, k for the hole's own
# row and the k rows after it). Holes in other fields end these indicators by their own rules (a NaN close
# in the stochastic's average, in the A/D line), so each case gets only the holes its rules get through.
CASES = [
    (f"TSTrange({H})", HLC, None),
    (f"TSAtr({H})", HLC, None),
    (f"TSAtr({H}, 3)", HLC, None),
    ("TSPlusDm($high, $low)", HL, None),
    ("TSMinusDm($high, $low, 5)", HL, None),
    (f"TSPlusDi({H})", HLC, None),
    (f"TSMinusDi({H}, 5)", HLC, None),
    (f"TSDx({H})", HLC, None),
    (f"TSAdx({H})", HLC, None),
    (f"TSAdx({H}, 3)", HLC, None),
    (f"TSMfi({H}, $vol)", HLC, None),
    (f"TSMfi({H}, $vol, 3)", HLC, None),
    (f"TSStochK({H})", HL, None),
    (f"TSStochD({H})", HL, None),
    (f"TSStochD({H}, 9, 4, 1, 5, 2)", HL, None),
    ("TSAroonUp($high, $low)", HL, None),
    ("TSAroonDown($high, $low, 5)", HL, None),
    ("TSAroonOsc($high, $low, 5)", HL, None),
    (f"TSAd({H}, $vol)", HL, None),
    (f"TSAdOsc({H}, $vol)", HL, None),
    ("TSObv($close, $vol)", ("close",), None),
    ("TSKdjJ($close, 9, 3)", ("close",), None),
    ("TSSar($high, $low)", HL, 0),
    ("TSSarExt($high, $low, 0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)", HL, 0),
    ("TSBop($close, $high, $low, $close)", HLC, 0),
    ("TSMidPrice($high, $low, 5)", HL, 4),
    (f"TSCci({H}, 5)", HLC, 4),
]


def test_a_hole_costs_only_the_rows_its_rules_give_up(clean):
    base = compute(clean, [c[0] for c in CASES])
    for fields in {c[1] for c in CASES}:
        cases = [c for c in CASES if c[1] == fields]
        out = compute(punch(clean, fields), [c[0] for c in cases])
        holes = sorted(r for f in fields for r in HOLES[f])
        for sym in SYMBOLS:
            for expr, _, reach in cases:
                want_nan = base[sym][expr].isna().to_numpy().copy()  # the warm-up
                assert want_nan.sum() < 30, f"{expr}: the clean panel shows no values"
                if reach is not None:
                    for r in holes:
                        want_nan[r:r + reach + 1] = True
                got_nan = out[sym][expr].isna().to_numpy()
                np.testing.assert_array_equal(got_nan, want_nan, err_msg=f"{expr} on {sym} with holes in {fields}")


def test_true_range_takes_the_terms_a_hole_leaves(clean):
    """A missing high, low or previous close drops only its own terms: ta-lib gives the same ATR where the
    hole is filled with a value that makes no larger term than the ones left."""
    holed = punch(clean, HLC)
    filled = {sym: {k: v.copy() for k, v in cols.items()} for sym, cols in clean.items()}
    for cols in filled.values():
        h, l, c = cols["high"], cols["low"], cols["close"]
        for r in HOLES["high"]:
            h[r] = max(l[r], c[r - 1])
        for r in HOLES["low"]:
            l[r] = min(h[r], c[r - 1])
        for r in HOLES["close"]:
            c[r] = (h[r + 1] + l[r + 1]) / 2.0
    out = compute(holed, [f"TSAtr({H})", f"TSAtr({H}, 1)"])
    for sym, cols in filled.items():
        np.testing.assert_allclose(out[sym][f"TSAtr({H})"], talib.ATR(cols["high"], cols["low"], cols["close"], 14),
                                   rtol=1e-12, err_msg=sym)
        np.testing.assert_allclose(out[sym][f"TSAtr({H}, 1)"], talib.TRANGE(cols["high"], cols["low"], cols["close"]),
                                   rtol=1e-12, err_msg=sym)


def test_a_bar_without_typical_price_adds_no_money_flow(clean):
    """A NaN typical price gives its bar and the next one no direction: ta-lib's MFI agrees where those two
    bars trade no volume."""
    holed = punch(clean, HLC)
    quiet_rows = sorted({q for f in HLC for r in HOLES[f] for q in (r, r + 1)})
    quiet = {sym: {k: v.copy() for k, v in cols.items()} for sym, cols in clean.items()}
    for cols in quiet.values():
        cols["vol"][quiet_rows] = 0.0
    for period in (3, 14):
        expr = f"TSMfi({H}, $vol, {period})"
        out = compute(holed, [expr])
        # A window without any flow is 100 here and 0 in ta-lib (two such windows at period 3).
        no_flow = [t for t in range(ROWS) if set(range(t - period + 1, t + 1)) <= set(quiet_rows)]
        for sym, cols in quiet.items():
            want = talib.MFI(cols["high"], cols["low"], cols["close"], cols["vol"], period)
            got = out[sym][expr].to_numpy()
            np.testing.assert_array_equal(got[no_flow], 100.0)
            want[no_flow] = 100.0
            np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-9, err_msg=f"{expr} on {sym}")
