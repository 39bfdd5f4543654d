"""The TSNorm operators against utils.ts_norm with the same method, and the EV operators on hand-worked
series, through _compute_arrow: per-instrument values, per-instrument failures, catalogue rows."""
import re

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import lirn_factor_rs._lirn_factor_rs as core
from lirn_factor_rs._lirn_factor_rs import utils

NAMES = ["b", "a", "c"]


def walk_table(rows=(90, 70, 110), seed=11):
    """One random walk per instrument on its own number of days; rows interleaved by date."""
    rng = np.random.default_rng(seed)
    frames = []
    for name, n in zip(NAMES, rows):
        close = np.round(100.0 + np.cumsum(rng.normal(0.0, 1.0, n)), 1)  # rounding makes ties
        frames.append(pd.DataFrame({"dt": pd.date_range("2024-01-01", periods=n), "symbol": name, "close": close}))
    frame = pd.concat(frames).sort_values(["dt", "symbol"], kind="stable").reset_index(drop=True)
    return pa.Table.from_pandas(frame, preserve_index=False), frame


def by_symbol(out, column):
    """The column's values of each instrument (the output is grouped by instrument)."""
    frame = out.to_pandas()
    return {s: g[column].to_numpy() for s, g in frame.groupby("symbol", observed=True, sort=False)}


def ts_norm_reference(frame, item):
    """utils.ts_norm with the one method (its composite is the method's own signal), by instrument."""
    batch = pa.record_batch({"symbol": pa.array(frame["symbol"].tolist(), pa.string()), "dt": pa.array(frame["dt"].astype("int64")),
                             "f": pa.array(frame["close"])})
    values, _ = utils.ts_norm(batch, "f", [item])
    values = values.to_numpy(zero_copy_only=False)
    return {s: values[(frame["symbol"] == s).to_numpy()] for s in frame["symbol"].unique()}


NORMS = [
    ("TSNormSma($close)", {"method": "sma"}),
    ("TSNormSma($close, 8)", {"method": "sma", "params": {"n": 8}}),
    ("TSNormEma($close, 6)", {"method": "ema", "params": {"n": 6}}),
    ("TSNormWma($close)", {"method": "wma"}),
    ("TSNormDema($close)", {"method": "dema"}),
    ("TSNormTema($close, 4)", {"method": "tema", "params": {"n": 4}}),
    ("TSNormTrima($close)", {"method": "trima"}),
    ("TSNormKama($close)", {"method": "kama"}),
    ("TSNormMama($close, 0.6, 0.1)", {"method": "mama", "params": {"fastlimit": 0.6, "slowlimit": 0.1}}),
    ("TSNormT3($close, 4, 0.5)", {"method": "t3", "params": {"n": 4, "vfactor": 0.5}}),
    ("TSNormLinearSlope($close, 8)", {"method": "linear_slope", "params": {"n": 8}}),
    ("TSNormDoubleSma($close, 3, 9)", {"method": "double_sma", "params": {"n": 3, "m": 9}}),
    ("TSNormTripleSma($close, 3, 6, 12)", {"method": "triple_sma", "params": {"m1": 3, "m2": 6, "m3": 12}}),
    ("TSNormSingleSma($close)", {"method": "single_sma_norm"}),
    ("TSNormSingleEma($close, 4)", {"method": "single_ema_norm", "params": {"n": 4}}),
    ("TSNormSingleWma($close)", {"method": "single_wma_norm"}),
    ("TSNormLinearR2($close, 6)", {"method": "linear_r2_norm", "params": {"n": 6}}),
    ("TSNormMid($close)", {"method": "mid_norm"}),
    ("TSNormBoll($close, 7, 0.5)", {"method": "boll_norm", "params": {"n": 7, "k": 0.5}}),
    ("TSNormBollReverse($close, 10, 1.5)", {"method": "boll_reverse_norm", "params": {"n": 10, "k": 1.5}}),
    ("TSNormMms($close, 4, 6)", {"method": "mms_norm", "params": {"timeperiod": 4, "window": 6}}),
    ("TSNormRsiReverse($close, 6, 65, 35, 50)",
     {"method": "rsi_reverse_norm", "params": {"n": 6, "rsi_upper": 65.0, "rsi_lower": 35.0, "rsi_exit": 50.0}}),
    ("TSNormTanh($close)", {"method": "tanh_norm"}),
    ("TSNormRank($close, 9)", {"method": "rank_norm", "params": {"n": 9}}),
]


def test_norm_operators_equal_ts_norm_per_instrument():
    table, frame = walk_table()
    out = core._compute_arrow(table, [e for e, _ in NORMS])
    for expr, item in NORMS:
        got = by_symbol(out, expr)
        want = ts_norm_reference(frame, item)
        for s in NAMES:
            np.testing.assert_array_equal(got[s], want[s], err_msg=f"{expr} {s}")


def test_a_refused_instrument_leaves_only_its_rows_nan():
    # m3 = 70: the 70-row instrument fails alone; a bad parameter fails every instrument.
    table, frame = walk_table()
    with pytest.warns(RuntimeWarning, match=r"^factor 'TSNormSma\(\$close, -1\)' failed for 3 of 3 instruments: "):
        out = core._compute_arrow(table, ["TSNormTripleSma($close, 5, 10, 70)", "TSNormSma($close, -1)"])
    got = by_symbol(out, "TSNormTripleSma($close, 5, 10, 70)")
    assert np.isnan(got["a"]).all() and len(got["a"]) == 70
    others = frame[frame["symbol"] != "a"].reset_index(drop=True)
    want = ts_norm_reference(others, {"method": "triple_sma", "params": {"m1": 5, "m2": 10, "m3": 70}})
    for s in ("b", "c"):
        np.testing.assert_array_equal(got[s], want[s])
    assert np.isnan(out.column("TSNormSma($close, -1)").to_numpy(zero_copy_only=False)).all()


def event_table(series):
    """Two instruments, p and q, with the same hand-made fields."""
    n = len(next(iter(series.values())))
    cols = {"dt": list(pd.date_range("2024-01-01", periods=n)) * 2, "symbol": ["p"] * n + ["q"] * n}
    for name, values in series.items():
        cols[name] = list(values) * 2
    return pa.Table.from_pandas(pd.DataFrame(cols), preserve_index=False)


nan = np.nan
EVENTS = [
    ("EVTurningPoint($x, 1)", {"x": [5, 4, 5, 4, 5, 4, 5]}, [nan, nan, 1, -1, 1, -1, 1]),
    ("EVTurningPoint($x, 0)", {"x": [3, 1, 2, 4, 3]}, [nan, nan, 1, 0, -1]),
    ("EVQuantileBreak($x, 4, 0.75, 0)", {"x": [1, 2, 3, 4]}, [nan, nan, nan, 1]),
    ("EVChangeRate($x, 1, 0.05, 0)", {"x": [100, 106, 100, 0, 5]}, [nan, 1, -1, -1, nan]),
    ("EVVolFilter($s, $v, 1, 0)", {"s": [1, -1, 1, nan], "v": [2, 0, nan, 5]}, [1, 0, nan, nan]),
    ("EVCrossMA($x, $m, 1)", {"x": [1, 3, 2, 3, 1], "m": [2] * 5}, [nan, 1, 0, 0, -1]),
    ("EVCrossPair($x, $m, 0)", {"x": [1, 2, 3, 2, 1], "m": [2] * 5}, [nan, 0, 1, 0, -1]),
    ("EVTrend($x, 2, 1)", {"x": [1, 2, 3, 4, 3, 2, 1]}, [nan, nan, 1, 0, 0, -1, 0]),
    ("EVLongCross($x, $m, 2)", {"x": [1, 1, 1, 3], "m": [2] * 4}, [nan, nan, 0, 1]),
    ("EVCross($x, $m)", {"x": [1, 3, 3, 1, 4], "m": [2] * 5}, [nan, 1, 0, 0, 1]),
    ("EVLast($c, 2, 1)", {"c": [1, 1, 0, 1, 1]}, [nan, nan, 1, 0, 0]),
    ("EVEvery($c, 3)", {"c": [1, 1, 1, 0, 1, 1, 1]}, [nan, nan, 1, 0, 0, 0, 1]),
    ("EVExist($c, 2)", {"c": [nan, nan, 0, 1, nan]}, [nan, nan, 0, 1, 1]),
    ("EVFilter($c, 2)", {"c": [1, 1, 1, 1, 0, 1]}, [1, 0, 0, 1, 0, 0]),
    ("EVValueWhen($c, $d)", {"c": [0, 1, 0, nan, 1], "d": [10, 20, 30, 40, 50]}, [nan, 20, 20, 20, 50]),
    ("EVBetween($x, 1, 3)", {"x": [0, 1, 2, 3, 4, nan]}, [0, 1, 1, 1, 0, nan]),
    # A comparison is a truth column: read as 1.0 and 0.0.
    ("EVFilter($x > 2, 1)", {"x": [3, 3, 3, 1, 3]}, [1, 0, 1, 0, 1]),
]


@pytest.mark.parametrize("expr,fields,want", EVENTS, ids=[e for e, _, _ in EVENTS])
def test_event_operators_on_hand_worked_series(expr, fields, want):
    got = by_symbol(core._compute_arrow(event_table(fields), [expr]), expr)
    for s in ("p", "q"):
        np.testing.assert_array_equal(got[s], np.array(want, dtype=float))


@pytest.mark.parametrize("expr", ["EVQuantileBreak($x, 5, 0.4, 0)", "EVTurningPoint($x)", "EVTrend($x, 2, 1/0)"])
def test_event_errors_leave_the_factor_nan(expr):
    with pytest.warns(RuntimeWarning, match=f"^factor '{re.escape(expr)}' failed for 2 of 2 instruments: "):
        out = core._compute_arrow(event_table({"x": [1.0, 2.0, 3.0]}), [expr, "$x"])
    assert np.isnan(out.column(expr).to_numpy(zero_copy_only=False)).all()
    assert out.column("$x").to_pylist() == [1.0, 2.0, 3.0] * 2


def test_catalogue_rows():
    rows = {r["name"]: r for r in core.get_operators()}
    assert rows["EVBetween"] == {"name": "EVBetween", "type": "cs", "category": "event",
                                 "desc": "EVBetween($x, lower, upper): x∈[lower,upper] 返回 1, 否则返回 0"}
    assert rows["TSNormRank"] == {"name": "TSNormRank", "type": "ts", "category": "transform",
                                  "desc": 'TSNormRank($x, n=5): 滚动百分位 (method="min"),归一化到 [-1, 1]'}
    assert rows["TSNormBollReverse"]["category"] == "volatility"
    assert sum(r["name"].startswith("TSNorm") for r in rows.values()) == 23
    assert sorted(r["name"] for r in core.get_operators("event")) == sorted(
        ["EVLongCross", "EVCross", "EVTurningPoint", "EVQuantileBreak", "EVLast", "EVChangeRate", "EVVolFilter",
         "EVValueWhen", "EVBetween", "EVFilter", "EVCrossMA", "EVEvery", "EVTrend", "EVExist", "EVCrossPair"])
