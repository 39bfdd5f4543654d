"""utils.ts_norm: method items, the order of its checks, and the methods against ta-lib and pandas."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest
import talib

from lirn_factor_rs._lirn_factor_rs import utils


def panel(instruments=2, rows=120, seed=7, symbol_type=None):
    """A batch sorted by dt then symbol: one random walk per instrument, interleaved by date."""
    rng = np.random.default_rng(seed)
    walks = 100.0 + np.cumsum(rng.normal(0.0, 1.0, (rows, instruments)), axis=0)
    names = [f"s{k}" for k in range(instruments)]
    symbol = pa.array(names * rows)
    if symbol_type is not None:
        symbol = symbol.dictionary_encode() if symbol_type == "dict" else symbol.cast(symbol_type)
    b = pa.record_batch({"symbol": symbol, "dt": pa.array(np.repeat(np.arange(rows), instruments), pa.int64()),
                         "f": pa.array(walks.reshape(-1), pa.float64())})
    return b, walks


def composite(b, methods, factor="f"):
    array, timings = utils.ts_norm(b, factor, methods)
    assert isinstance(array, pa.Array) and array.type == pa.float64() and array.null_count == 0
    assert [name for name, _ in timings] == [m["method"] for m in methods]
    assert all(isinstance(s, float) and s >= 0.0 for _, s in timings)
    return array.to_numpy(zero_copy_only=False)


def per_instrument(values, instruments):
    return values.reshape(-1, instruments).T


def sign(v):
    return np.nan_to_num(np.sign(v), nan=0.0)


# method item -> reference signal of one series x, from ta-lib
TALIB_SIGNS = [
    ({"method": "sma", "params": {"n": 7}}, lambda x: sign(x - talib.SMA(x, 7))),
    ({"method": "ema"}, lambda x: sign(x - talib.EMA(x, 5))),
    ({"method": "wma", "params": {"n": 9}}, lambda x: sign(x - talib.WMA(x, 9))),
    ({"method": "dema"}, lambda x: sign(x - talib.DEMA(x, 5))),
    ({"method": "tema", "params": {"n": 4}}, lambda x: sign(x - talib.TEMA(x, 4))),
    ({"method": "trima", "params": {"n": 6}}, lambda x: sign(x - talib.TRIMA(x, 6))),
    ({"method": "kama"}, lambda x: sign(x - talib.KAMA(x, 10))),
    ({"method": "mama", "params": {"fastlimit": 0.6, "slowlimit": 0.1}}, lambda x: sign(x - talib.MAMA(x, 0.6, 0.1)[0])),
    ({"method": "t3", "params": {"n": 4, "vfactor": 0.5}}, lambda x: sign(x - talib.T3(x, 4, 0.5))),
    ({"method": "linear_slope", "params": {"n": 8}}, lambda x: sign(talib.LINEARREG_SLOPE(x, 8))),
    ({"method": "double_sma", "params": {"n": 3, "m": 8}}, lambda x: sign(talib.SMA(x, 3) - talib.SMA(x, 8))),
    ({"method": "single_sma_norm", "params": {"n": 4}},
     lambda x: sign(x - pd.Series(x).rolling(4).mean().rolling(4).mean().to_numpy())),
    ({"method": "single_ema_norm", "params": {"n": 4}},
     lambda x: sign(x - np.r_[np.full(3, np.nan), talib.EMA(pd.Series(x).rolling(4).mean().to_numpy()[3:], 4)])),
    ({"method": "single_wma_norm", "params": {"n": 4}},
     lambda x: sign(x - np.r_[np.full(3, np.nan), talib.WMA(pd.Series(x).rolling(4).mean().to_numpy()[3:], 4)])),
]


@pytest.mark.parametrize("item,reference", TALIB_SIGNS, ids=[m["method"] for m, _ in TALIB_SIGNS])
def test_sign_methods_follow_talib(item, reference):
    b, walks = panel(instruments=3, rows=150)
    got = per_instrument(composite(b, [item]), 3)
    for k in range(3):
        np.testing.assert_array_equal(got[k], reference(walks[:, k]))


def test_linear_r2_norm_is_the_signed_squared_correlation_with_time():
    b, walks = panel(instruments=2, rows=80)
    got = per_instrument(composite(b, [{"method": "linear_r2_norm", "params": {"n": 6}}]), 2)
    for k in range(2):
        x = walks[:, k]
        want = np.sign(talib.LINEARREG_SLOPE(x, 6)) * talib.CORREL(x, np.arange(len(x), dtype=float), 6) ** 2
        np.testing.assert_allclose(got[k], np.nan_to_num(want), rtol=1e-9, atol=1e-12)


def test_composite_is_the_mean_at_each_instruments_own_rows():
    b, walks = panel(instruments=2, rows=60)
    both = per_instrument(composite(b, [{"method": "sma"}, {"method": "ema"}]), 2)
    assert set(np.unique(both)) <= {-1.0, -0.5, 0.0, 0.5, 1.0}
    for k in range(2):
        x = walks[:, k]
        np.testing.assert_array_equal(both[k], (sign(x - talib.SMA(x, 5)) + sign(x - talib.EMA(x, 5))) / 2)
    # Duplicates count as separate methods: sma twice is sma.
    once = composite(b, [{"method": "sma"}])
    twice = composite(b, [{"method": "sma"}, {"method": "sma"}])
    np.testing.assert_array_equal(once, twice)


@pytest.mark.parametrize("symbol_type", [None, "dict"])
def test_symbol_columns_and_nan_values(symbol_type):
    b, walks = panel(instruments=2, rows=40, symbol_type=symbol_type)
    values = b.column("f").to_numpy().copy()
    values[10] = np.nan  # instrument s0, date 5
    b = pa.record_batch({"symbol": b.column("symbol"), "dt": b.column("dt"), "f": pa.array(values)})
    got = per_instrument(composite(b, [{"method": "sma", "params": {"n": 3}}]), 2)
    assert np.all(got[0][5:] == 0.0)  # the running sum carries the NaN
    np.testing.assert_array_equal(got[1], sign(walks[:, 1] - talib.SMA(walks[:, 1], 3)))


def test_zero_rows():
    b = pa.record_batch({"symbol": pa.array([], pa.string()), "dt": pa.array([], pa.int64()),
                         "f": pa.array([], pa.float64())})
    array, timings = utils.ts_norm(b, "f", [{"method": "sma"}])
    assert len(array) == 0 and array.type == pa.float64()
    assert timings == [("sma", 0.0)]


def test_triple_sma_reports_the_short_instrument():
    # 20 rows of "a" and 100 of "b", one row per date; "a" comes first or last in the group order.
    for short_phase in (0, 5):
        names = ["a" if i % 6 == short_phase else "b" for i in range(120)]
        b = pa.record_batch({"symbol": pa.array(names), "dt": pa.array(np.arange(120), pa.int64()),
                             "f": pa.array(np.linspace(1.0, 2.0, 120))})
        with pytest.raises(ValueError, match=r"^series length 20 must be greater than m3 20$"):
            utils.ts_norm(b, "f", [{"method": "sma"}, {"method": "triple_sma"}])


@pytest.mark.parametrize("item,error,message", [
    ({"params": {"n": 3}}, ValueError, r"^each methods item must provide a 'method' key$"),
    ({"method": "SMA"}, ValueError, r"^invalid parameter: Unsupported ts_norm method: SMA$"),
    ({"method": " sma"}, ValueError, r"^invalid parameter: Unsupported ts_norm method:  sma$"),
    (["sma"], TypeError, r"cannot be converted"),
    ("sma", TypeError, r"cannot be converted"),
    ({"method": 5}, TypeError, r"cannot be converted"),
    ({"method": "sma", "params": None}, TypeError, r"cannot be converted"),
    ({"method": "nope", "params": None}, TypeError, r"cannot be converted"),
    ({"method": "sma", "params": {"n": 5.0}}, TypeError, None),
    ({"method": "sma", "params": {"n": -1}}, OverflowError, None),
    ({"method": "sma", "params": {"n": 2 ** 64}}, OverflowError, None),
    ({"method": "boll_norm", "params": {"k": "1"}}, TypeError, None),
    ({"method": "boll_norm", "params": {"k": None}}, TypeError, None),
    ({"method": "sma", "params": {"n": 0}}, ValueError, r"^invalid parameter: n must be greater than 0$"),
    ({"method": "tema", "params": {"n": 1}}, ValueError, r"^invalid parameter: n must be greater than 1$"),
    ({"method": "mama", "params": {"fastlimit": 0.5, "slowlimit": 0.6}}, ValueError,
     r"^invalid parameter: fastlimit must be greater than or equal to slowlimit$"),
    ({"method": "rsi_reverse_norm", "params": {"rsi_upper": 100.5}}, ValueError,
     r"^invalid parameter: rsi_upper must be a finite number in \[0, 100\]$"),
])
def test_bad_method_items(item, error, message):
    b, _ = panel(rows=10)
    with pytest.raises(error, match=message):
        utils.ts_norm(b, "f", [{"method": "ema"}, item])


def test_accepted_parameter_forms():
    b, walks = panel(instruments=1, rows=30)
    plain = composite(b, [{"method": "sma"}])
    assert np.array_equal(composite(b, [{"method": "sma", "params": {}}]), plain)
    # Keys the method does not read are never looked at.
    assert np.array_equal(composite(b, [{"method": "sma", "params": {"k": "x", "z": None}, "extra": 1}]), plain)
    assert np.array_equal(composite(b, [{"method": "sma", "params": {"n": True}}]), np.zeros(30))
    assert np.array_equal(composite(b, [{"method": "boll_norm", "params": {"k": 1}}]),
                          composite(b, [{"method": "boll_norm", "params": {"k": 1.0}}]))


def test_check_order():
    b, _ = panel(rows=10)
    no_dt = pa.record_batch({"symbol": b.column("symbol"), "f": b.column("f")})
    unsorted = pa.record_batch({"symbol": pa.array(["b", "a"]), "dt": pa.array([1, 1], pa.int64()),
                                "f": pa.array([1.0, 2.0])})
    nulls = pa.record_batch({"symbol": pa.array(["a", "a"]), "dt": pa.array([1, 2], pa.int64()),
                             "f": pa.array([1.0, None], pa.float64())})
    bad = [{"method": "sma", "params": {"n": 0}}]
    cases = [
        (b, [], r"^invalid parameter: methods cannot be empty$"),
        (no_dt, [], r"^missing 'dt' column$"),
        (no_dt, bad, r"^missing 'dt' column$"),
        (no_dt, [{"method": "SMA"}], r"^invalid parameter: Unsupported ts_norm method: SMA$"),
        (unsorted, bad, r"^df must be sorted by dt, symbol$"),
        (nulls, bad, r"^invalid parameter: n must be greater than 0$"),
        (nulls, [{"method": "sma"}], r"^schema error: values must not contain nulls$"),
    ]
    for batch, methods, message in cases:
        with pytest.raises(ValueError, match=message):
            utils.ts_norm(batch, "f", methods)
    with pytest.raises(TypeError, match="methods"):
        utils.ts_norm(b, "f", ({"method": "sma"},))


@pytest.mark.parametrize("symbol", [pa.array([1, 2], pa.int64()).dictionary_encode(), pa.array(["a", "b"], pa.large_string())])
def test_symbol_types_refused(symbol):
    b = pa.record_batch({"symbol": symbol, "dt": pa.array([1, 1], pa.int64()), "f": pa.array([1.0, 2.0])})
    with pytest.raises(ValueError, match=r"^symbol column must be Utf8 or Dictionary<Int32,Utf8>, got "):
        utils.ts_norm(b, "f", [{"method": "sma"}])
