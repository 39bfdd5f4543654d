"""cs_sorting_weights, event_driven_weights and direct_exposure_weights against small numpy references."""
import threading
import time
import warnings

import numpy as np
import pyarrow as pa
import pytest

from lirn_factor_rs._lirn_factor_rs import utils

NAN = float("nan")


def batch(**cols):
    return pa.record_batch(cols)


def i64(values):
    return pa.array(values, pa.int64())


def f64(values):
    return pa.array(values, pa.float64())


def weights(array):
    assert isinstance(array, pa.Array) and array.type == pa.float64() and array.null_count == 0
    return array.to_numpy(zero_copy_only=False)


def cs(b, factor="f", top=0.4, bottom=0.4, method="equal"):
    return weights(utils.cs_sorting_weights(b, factor, top, bottom, method))


def ed(b, factor="f", price="p", timeout=5, stop=100.0):
    return weights(utils.event_driven_weights(b, factor, price, timeout, stop))


def de(b, factor="f", method="zscore", leverage=1.0, neutral=False, max_w=1.0, min_w=0.0):
    return weights(utils.direct_exposure_weights(b, factor, method, leverage, neutral, max_w, min_w))


def assert_same(got, want):
    np.testing.assert_array_equal(got, np.asarray(want, dtype=np.float64))


# ---------------------------------------------------------------- numpy references


def total_order_key(x):
    k = np.asarray(x, dtype=np.float64).view(np.int64)
    return np.where(k < 0, k ^ np.int64(0x7FFFFFFFFFFFFFFF), k)


def date_slices(dt):
    dt = np.asarray(dt)
    cuts = np.flatnonzero(np.diff(dt)) + 1
    return [slice(a, b) for a, b in zip(np.r_[0, cuts], np.r_[cuts, len(dt)])]


def cs_reference(v, top, bottom, method):
    n = len(v)
    order = np.lexsort((np.arange(n), ~total_order_key(v)))  # highest first, ties to the earlier row
    rank = np.empty(n, np.int64)
    rank[order] = np.arange(1, n + 1)
    n_top, n_bottom = int(top * n), int(bottom * n)
    is_long = rank <= n_top
    is_short = ~is_long & (rank > n - n_bottom)
    w = np.zeros(n)
    if method == "equal":
        w[is_long] = 0.5 / is_long.sum() if is_long.any() else 0
        w[is_short] = -0.5 / is_short.sum() if is_short.any() else 0
    else:
        raw_long = (n_top - rank + 1).astype(float)
        raw_short = (rank - (n - n_bottom) + 1).astype(float)
        if is_long.any():
            w[is_long] = raw_long[is_long] / raw_long[is_long].sum()
        if is_short.any():
            w[is_short] = -(raw_short[is_short] / raw_short[is_short].sum())
    return w


def de_reference(x, method, lev, neutral, max_w, min_w):
    n = len(x)
    if method == "zscore":
        if n >= 2 and np.all(x == x[0]):
            u = np.zeros(n)
        else:
            with np.errstate(all="ignore"), warnings.catch_warnings():
                warnings.simplefilter("ignore")
                mean = np.mean(x)
                var = np.var(x, ddof=1)
                u = np.zeros(n) if var == 0 else (x - mean) / np.sqrt(var)
    elif method == "rank":
        order = np.argsort(total_order_key(x), kind="stable")
        u = np.empty(n)
        m = 0
        while m < n:
            t = m + 1
            while t < n and x[order[t]] == x[order[m]]:
                t += 1
            u[order[m:t]] = ((t + (m + 1)) * 0.5) / n - 0.5
            m = t
    else:
        finite_or_inf = x[~np.isnan(x)]
        hi = finite_or_inf.max() if len(finite_or_inf) else -np.inf
        lo = finite_or_inf.min() if len(finite_or_inf) else np.inf
        with np.errstate(all="ignore"):
            u = np.zeros(n) if hi == lo else ((x - lo) + (x - lo)) / (hi - lo) - 1
    w = u * lev
    if neutral:
        w = w - np.sum(w) / n
    if min_w > 0:
        w = np.where(np.abs(w) < min_w, 0.0, w)
    gross = np.sum(np.abs(w))
    if gross > 0:
        w = w * (lev / gross)
    return np.where(np.isnan(w), w, np.minimum(max_w, np.maximum(-max_w, w)))


def ed_reference(sig, px, timeout, stop):
    m = len(sig)
    w = np.zeros(m)
    nxt = 0
    while True:
        p = next((i for i in range(nxt, m - 1) if sig[i] != 0), None)
        if p is None:
            return w
        d = sig[p]
        w[p], entry, held, k = d, px[p], 0, p + 1
        while k < m:
            if sig[k] * d > 0:
                w[k], entry, held, k = d, px[k], 0, k + 1
                continue
            if sig[k] * d < 0:
                break
            with np.errstate(all="ignore"):
                r = (np.float64(px[k]) / entry - 1) * 10000
            if (r < -stop if d > 0 else r > stop) or held >= timeout:
                break
            w[k], held, k = d, held + 1, k + 1
        if k == m:
            return w
        nxt = k


def random_dates(rng, n_dates, max_rows, values):
    sizes = rng.integers(1, max_rows + 1, n_dates)
    dt = np.repeat(np.arange(n_dates) * 86_400_000_000_000, sizes)
    return dt, rng.choice(values, len(dt))


# ---------------------------------------------------------------- worked examples


def test_worked_examples_end_to_end():
    one = batch(dt=i64([7] * 5), f=f64([5, 4, 3, 2, 1]))
    assert_same(cs(one), [0.25, 0.25, 0, -0.25, -0.25])
    np.testing.assert_allclose(cs(one, method="rank_weighted"), [2 / 3, 1 / 3, 0, -2 / 5, -3 / 5], rtol=0, atol=1e-15)
    np.testing.assert_allclose(de(batch(dt=i64([1] * 3), f=f64([1, 2, 3]))), [-0.5, 0, 0.5], atol=1e-15)
    np.testing.assert_allclose(de(batch(dt=i64([1] * 4), f=f64([10, 30, 20, 20])), method="rank", neutral=True),
                               [-0.5, 0.5, 0, 0], atol=1e-15)
    assert_same(de(batch(dt=i64([1] * 3), f=f64([1, NAN, 3])), method="minmax"), [-1, NAN, 1])
    ev = batch(symbol=["a"] * 5, f=f64([1, 0, -1, 0, 0]), p=f64([100] * 5))
    assert_same(ed(ev, timeout=1000), [1, 1, -1, -1, -1])


# ---------------------------------------------------------------- against the references


@pytest.mark.parametrize("method", ["equal", "rank_weighted"])
@pytest.mark.parametrize("top,bottom", [(0.3, 0.3), (0.1, 0.4), (0.5, 0.5), (0.29, 0.71)])
def test_cs_sorting_matches_reference(method, top, bottom):
    rng = np.random.default_rng(11)
    dt, f = random_dates(rng, 200, 40, np.array([-1.5, 0.0, -0.0, 0.25, 2.0, 3.0, NAN, -NAN, np.inf]))
    got = cs(batch(dt=i64(dt), f=f64(f)), top=top, bottom=bottom, method=method)
    want = np.concatenate([cs_reference(f[s], top, bottom, method) for s in date_slices(dt)])
    assert_same(got, want)


@pytest.mark.parametrize("method", ["zscore", "rank", "minmax"])
@pytest.mark.parametrize("lev,neutral,max_w,min_w", [(1.0, False, 1.0, 0.0), (2.0, True, 0.15, 0.02),
                                                     (0.5, False, 0.0, 0.0)])
def test_direct_exposure_matches_numpy_bit_for_bit(method, lev, neutral, max_w, min_w):
    rng = np.random.default_rng(5)
    # Dates of up to 300 rows cross the pairwise-sum block sizes (8, 128 and the halving above it).
    sizes = np.r_[rng.integers(1, 20, 60), [7, 8, 9, 127, 128, 129, 300, 1000]]
    dt = np.repeat(np.arange(len(sizes)), sizes)
    f = rng.standard_normal(len(dt)) * 1e3
    f[rng.random(len(dt)) < 0.1] = 1.0  # ties
    f[dt == 3] = 0.1  # an all-equal date whose mean rounds away from 0.1
    f[(dt == 5) & (rng.random(len(dt)) < 0.3)] = NAN
    f[(dt == 6) & (rng.random(len(dt)) < 0.3)] = -NAN  # ranks below -inf
    got = de(batch(dt=i64(dt), f=f64(f)), method=method, leverage=lev, neutral=neutral, max_w=max_w, min_w=min_w)
    want = np.concatenate([de_reference(f[s], method, lev, neutral, max_w, min_w) for s in date_slices(dt)])
    assert_same(got, want)


@pytest.mark.parametrize("method", ["zscore", "rank", "minmax"])
def test_direct_exposure_refuses_a_leverage_whose_weights_overflow(method):
    # Eight values: every method's weights sum past the largest double under a leverage of 1e308 (they came
    # out NaN, 0 or unscaled); ten times less still fits and gives the exact weights.
    x = np.array([3.0, 1.0, 4.0, 1.5, 5.0, 9.0, 2.0, 6.0])
    b = batch(dt=i64([7] * 8), f=f64(x))
    for neutral in [False, True]:
        with pytest.raises(ValueError) as info:
            utils.direct_exposure_weights(b, "f", method, 1e308, neutral, 1e308, 0.0)
        assert str(info.value) == "invalid parameter: leverage is too large: the weights overflow to infinity"
        got = de(b, method=method, leverage=1e307, neutral=neutral, max_w=1e308)
        assert np.isfinite(got).all()
        assert_same(got, de_reference(x, method, 1e307, neutral, 1e308, 0.0))


def test_event_driven_matches_reference_over_interleaved_instruments():
    rng = np.random.default_rng(3)
    n = 3000
    sym = rng.choice(["AAA", "BB", "C", "DDDD", ""], n)
    sig = rng.choice([-1.0, 0.0, 0.0, 0.0, -0.0, 1.0], n)
    px = 100 + np.cumsum(rng.standard_normal(n))
    got = ed(batch(symbol=pa.array(sym), f=f64(sig), p=f64(px)), timeout=4, stop=80.0)
    want = np.zeros(n)
    for s in np.unique(sym):
        rows = np.flatnonzero(sym == s)
        want[rows] = ed_reference(sig[rows], px[rows], 4, 80.0)
    assert_same(got, want)


# ---------------------------------------------------------------- batch shapes


def test_sliced_batches_and_dictionary_symbols():
    rng = np.random.default_rng(8)
    n = 400
    dt = np.repeat(np.arange(40), 10)
    f = rng.standard_normal(n)
    full = batch(dt=i64(dt), f=f64(f))
    part = full.slice(55, 200)
    assert_same(cs(part), np.concatenate([cs_reference(f[55:255][s], 0.4, 0.4, "equal") for s in date_slices(dt[55:255])]))
    assert_same(de(part, method="rank"), de(batch(dt=i64(dt[55:255]), f=f64(f[55:255])), method="rank"))

    names = np.array(["x", "y", "x", "z", "unused"])
    keys = rng.choice([0, 1, 2, 3], n).astype(np.int32)  # entries 0 and 2 hold the same text
    sig = rng.choice([-1.0, 0.0, 1.0], n)
    px = 50 + rng.random(n)
    dict_col = pa.DictionaryArray.from_arrays(pa.array(keys), pa.array(names))
    ev = batch(symbol=dict_col, f=f64(sig), p=f64(px)).slice(3, 300)
    want = np.zeros(300)
    k = keys[3:303]
    for key in range(4):  # equal texts under two keys stay two instruments
        rows = np.flatnonzero(k == key)
        want[rows] = ed_reference(sig[3:303][rows], px[3:303][rows], 5, 100.0)
    assert_same(ed(ev), want)
    # The same rows with plain Utf8 symbols, sliced: equal texts now form one instrument.
    texts = pa.array(names[keys].tolist())
    ev_utf8 = batch(symbol=texts, f=f64(sig), p=f64(px)).slice(3, 300)
    want = np.zeros(300)
    t = names[keys][3:303]
    for name in set(t):
        rows = np.flatnonzero(t == name)
        want[rows] = ed_reference(sig[3:303][rows], px[3:303][rows], 5, 100.0)
    assert_same(ed(ev_utf8), want)


def test_record_batch_read_through_its_schema_and_columns():
    """An object that passes as a pyarrow RecordBatch but offers no __arrow_c_array__ of its own."""
    real = batch(dt=i64([1, 1, 2, 2]), f=f64([1.0, 2.0, 4.0, 3.0])).slice(0, 4)

    class ExportOnly:  # a schema or an array reachable only through _export_to_c
        def __init__(self, inner):
            self._inner = inner

        def _export_to_c(self, *addresses):
            return self._inner._export_to_c(*addresses)

    class LooksLikeRecordBatch:
        __class__ = property(lambda self: pa.RecordBatch)
        schema = ExportOnly(real.schema)
        columns = [real.column(0), ExportOnly(real.column(1))]
        num_rows = real.num_rows

    assert isinstance(LooksLikeRecordBatch(), pa.RecordBatch)
    assert_same(cs(LooksLikeRecordBatch(), top=0.5, bottom=0.5), [-0.5, 0.5, 0.5, -0.5])


def test_zero_rows_give_an_empty_array():
    assert len(cs(batch(dt=i64([]), f=f64([])))) == 0
    assert len(de(batch(dt=i64([]), f=f64([])))) == 0
    assert len(ed(batch(symbol=pa.array([], pa.string()), f=f64([]), p=f64([])))) == 0


# ---------------------------------------------------------------- errors


class CArray:
    def __init__(self, result):
        self.result = result

    def __arrow_c_array__(self):
        return self.result


@pytest.mark.parametrize("obj,text", [
    (3, "Expected instance of pyarrow.lib.RecordBatch, got builtins.int"),
    (pa.table({"dt": [1]}), "Expected instance of pyarrow.lib.RecordBatch, got pyarrow.lib.Table"),
    (CArray([1, 2]), "Expected __arrow_c_array__ to return a tuple."),
    (CArray(pa.array([1.0]).__arrow_c_array__()), "Expected Struct type from __arrow_c_array."),
])
def test_batch_import_errors(obj, text):
    with pytest.raises(TypeError) as e:
        utils.cs_sorting_weights(obj, "f", 0.4, 0.4, "equal")
    assert str(e.value) == text


def test_a_struct_array_from_arrow_c_array_is_a_batch():
    struct = pa.StructArray.from_arrays([i64([1, 1, 1]), f64([3, 2, 1])], names=["dt", "f"]).slice(1, 2)
    assert_same(cs(CArray(struct.__arrow_c_array__()), top=0.5, bottom=0.5), [0.5, -0.5])


DT_FACTOR_COLUMNS = [
    ({"x": f64([1.0])}, "missing 'dt' column"),
    ({"f": f64([1.0])}, "missing 'dt' column"),
    ({"dt": i64([1])}, "missing 'f' column"),
    ({"f": pa.array([1.0], pa.float32())}, "missing 'dt' column"),
    ({"dt": pa.array([1], pa.timestamp("ns")), "f": pa.array([1.0], pa.float32())}, "dt column must be Int64"),
    ({"dt": pa.array([1], pa.int32()), "f": f64([1.0])}, "dt column must be Int64"),
    ({"dt": i64([1]), "f": pa.array([1.0], pa.float32())}, "f column must be Float64"),
    ({"DT": i64([1]), "f": f64([1.0])}, "missing 'dt' column"),
]


@pytest.mark.parametrize("cols,text", DT_FACTOR_COLUMNS)
def test_dt_factor_column_checks(cols, text):
    b = batch(**cols)
    # The column checks come before the option and parameter checks.
    for call in (lambda: utils.cs_sorting_weights(b, "f", 2.0, 0.4, "Equal"),
                 lambda: utils.direct_exposure_weights(b, "f", "Rank", -1.0, False, 1.0, 0.0)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == text


EVENT_COLUMNS = [
    ({"f": f64([1.0]), "p": f64([1.0])}, "missing 'symbol' column"),
    ({"symbol": ["a"], "p": f64([1.0])}, "missing 'f' column"),
    ({"symbol": ["a"], "f": pa.array([1.0], pa.float32())}, "missing 'p' column"),
    ({"symbol": pa.array(["a"], pa.large_string()), "f": pa.array([1], pa.int64()), "p": f64([1.0])},
     "f column must be Float64"),
    ({"symbol": pa.array(["a"], pa.large_string()), "f": f64([1.0]), "p": pa.array([1.0], pa.float32())},
     "p column must be Float64"),
    ({"symbol": pa.array(["a"], pa.large_string()), "f": f64([1.0]), "p": f64([1.0])},
     "symbol column must be Utf8 or Dictionary<Int32,Utf8>, got LargeUtf8"),
    ({"symbol": pa.array([1], pa.int64()), "f": f64([1.0]), "p": f64([1.0])},
     "symbol column must be Utf8 or Dictionary<Int32,Utf8>, got Int64"),
]


@pytest.mark.parametrize("cols,text", EVENT_COLUMNS)
def test_event_column_checks(cols, text):
    with pytest.raises(ValueError) as e:
        utils.event_driven_weights(batch(**cols), "f", "p", 0, NAN)
    assert str(e.value) == text


def test_dictionary_symbol_with_other_key_type_is_refused():
    sym = pa.DictionaryArray.from_arrays(pa.array([0], pa.int64()), pa.array(["a"]))
    with pytest.raises(ValueError, match=r"^symbol column must be Utf8 or Dictionary<Int32,Utf8>, got "):
        utils.event_driven_weights(batch(symbol=sym, f=f64([1.0]), p=f64([1.0])), "f", "p", 1, 1.0)


# ---------------------------------------------------------------- key columns: nulls, keys, UTF-8

def raw_strings(values):
    """A Utf8 array of raw byte strings, built without pyarrow's UTF-8 check."""
    data = b"".join(values)
    offsets = np.cumsum([0] + [len(v) for v in values]).astype(np.int32)
    return pa.Array.from_buffers(pa.string(), len(values), [None, pa.py_buffer(offsets), pa.py_buffer(data)])


def keys_with_nulls(keys, valid):
    """Int32 keys whose invalid slots keep the given raw key (pyarrow would write 0 there)."""
    bitmap = pa.py_buffer(np.packbits(valid, bitorder="little").tobytes())
    return pa.Array.from_buffers(pa.int32(), len(keys), [bitmap, pa.py_buffer(np.array(keys, np.int32))])


USES = {  # each utility and the key columns it reads
    "cs_sorting_weights": (lambda b: utils.cs_sorting_weights(b, "f", 0.5, 0.5, "equal"), {"dt"}),
    "direct_exposure_weights": (lambda b: utils.direct_exposure_weights(b, "f", "zscore", 1.0, False, 1.0, 0.0),
                                {"dt"}),
    "event_driven_weights": (lambda b: utils.event_driven_weights(b, "f", "p", 1, 100.0), {"symbol"}),
    "ts_norm": (lambda b: utils.ts_norm(b, "f", [{"method": "sma"}]), {"dt", "symbol"}),
}
NULLS = "schema error: column '{}' contains null values"
NOT_UTF8 = "schema error: column 'symbol' value at row 3 is not valid UTF-8"
KEY_7 = "schema error: dictionary key 7 at position 1 is out of range for a dictionary of length 2"
# (dt, symbol, the column the key check is about or None, the error); rows (dt, symbol) are sorted, so only
# the case itself can be refused. The value under a null dt is 0, which sorts and used to be read.
KEY_CASES = [
    (pa.array([0, None, 0, 0], pa.int64()), pa.array(["a", "b", "c", "d"]), "dt", NULLS.format("dt")),
    (i64([1, 1, 2, 2]), pa.array(["a", None, "a", "b"]), "symbol", NULLS.format("symbol")),
    (i64([1, 1, 2, 2]), pa.DictionaryArray.from_arrays(keys_with_nulls([0, 99, 0, 1], [1, 0, 1, 1]),
                                                       pa.array(["a", "b"])), "symbol", NULLS.format("symbol")),
    (i64([1, 1, 2, 2]), pa.DictionaryArray.from_arrays(pa.array([0, 1, 0, 1], pa.int32()), pa.array(["a", None])),
     "symbol", NULLS.format("symbol")),
    (i64([1, 1, 2, 2]), pa.DictionaryArray.from_arrays(pa.array([0, 7, 0, 1], pa.int32()), pa.array(["a", "b"]),
                                                       safe=False), "any", KEY_7),
    (i64([1, 1, 2, 2]), raw_strings([b"a", b"b", b"a", b"\xffb"]), "symbol", NOT_UTF8),
    (i64([1, 1, 2, 2]), pa.DictionaryArray.from_arrays(pa.array([0, 1, 0, 2], pa.int32()),
                                                       raw_strings([b"a", b"b", b"\xed\xa0\x80"])), "symbol", NOT_UTF8),
    (i64([1, 1, 2, 2]), pa.DictionaryArray.from_arrays(pa.array([0, 1, 0, 1], pa.int32()),
                                                       raw_strings([b"a", b"b", b"\xc0\x80"])), None, None),
]


@pytest.mark.parametrize("dt,symbol,column,error", KEY_CASES,
                         ids=["null-dt", "null-symbol", "null-key-out-of-range", "null-entry", "key-out-of-range",
                              "utf8-not-utf8", "dictionary-surrogate", "unused-entry-not-utf8"])
def test_key_columns_are_refused_with_a_schema_error_instead_of_read(dt, symbol, column, error):
    b = batch(dt=dt, symbol=symbol, f=f64([1.0, 0.0, -1.0, 0.0]), p=f64([1.0, 1.0, 1.0, 1.0]))
    for name, (call, reads) in USES.items():
        if column == "any" or column in reads:
            with pytest.raises(ValueError) as info:
                call(b)
            assert type(info.value) is ValueError and str(info.value) == error, name
        else:
            call(b)  # a column the function does not read is not looked at


@pytest.mark.parametrize("call,text", [
    (lambda b: utils.cs_sorting_weights(b, "f", NAN, 0.4, "rank-weighted"),
     "invalid parameter: weighting_method must be 'equal' or 'rank_weighted', got 'rank-weighted'"),
    (lambda b: utils.cs_sorting_weights(b, "f", 0.4, 0.4, " equal"),
     "invalid parameter: weighting_method must be 'equal' or 'rank_weighted', got ' equal'"),
    (lambda b: utils.direct_exposure_weights(b, "f", "Rank", NAN, False, 1.0, 0.0),
     "invalid parameter: normalize_method must be 'zscore', 'rank' or 'minmax', got 'Rank'"),
    (lambda b: utils.cs_sorting_weights(b, "f", 0.6, 0.5, "equal"),
     "invalid parameter: top_pct + bottom_pct must not exceed 1"),
    (lambda b: utils.cs_sorting_weights(b, "f", 0, 0.5, "equal"), "invalid parameter: top_pct must be in (0, 1)"),
    (lambda b: utils.direct_exposure_weights(b, "f", "rank", NAN, False, 1.0, 0.0),
     "invalid parameter: leverage must be finite"),
    (lambda b: utils.direct_exposure_weights(b, "f", "rank", 1, False, 0.4, 0.5),
     "invalid parameter: min_weight must be <= max_weight"),
    (lambda b: utils.direct_exposure_weights(b, "f", "rank", 1, False, -1, -2),
     "invalid parameter: max_weight must be >= 0"),
    (lambda b: utils.direct_exposure_weights(b.slice(1), "f", "zscore", 1, False, 1, 0),
     "schema error: dt must be sorted non-decreasing"),
    (lambda b: utils.direct_exposure_weights(batch(dt=i64([1, 1]), f=f64([1.0, None])), "f", "zscore", 1, False, 1, 0),
     "schema error: factor must not contain nulls"),
    (lambda b: utils.cs_sorting_weights(batch(dt=i64([1, 1]), f=f64([1.0, None])), "f", 0.5, 0.5, "equal"),
     "schema error: factor must not contain nulls"),
])
def test_option_parameter_and_data_errors(call, text):
    b = batch(dt=i64([1, 2, 1]), f=f64([1.0, 2.0, 3.0]))
    with pytest.raises(ValueError) as e:
        call(b)
    assert str(e.value) == text


def test_event_parameter_and_data_errors():
    b = batch(symbol=["a", "a"], f=f64([2.0, NAN]), p=f64([1.0, NAN]))
    for args, text in [
        ((0, 1.0), "invalid parameter: timeout_bars must be >= 1"),
        ((1, float("inf")), "invalid parameter: stoploss_bp must be finite"),
        ((1, 1.0), "schema error: factor must contain only -1/0/1 values"),
    ]:
        with pytest.raises(ValueError) as e:
            utils.event_driven_weights(b, "f", "p", *args)
        assert str(e.value) == text
    with pytest.raises(ValueError, match="^schema error: price must not contain NaN or Inf$"):
        ed(batch(symbol=["a", "a"], f=f64([1.0, 0.0]), p=f64([1.0, NAN])))
    with pytest.raises(ValueError, match="^schema error: price must not contain nulls$"):
        ed(batch(symbol=["a", "a"], f=f64([1.0, 0.0]), p=f64([1.0, None])))


def test_argument_conversion():
    b = batch(dt=i64([1, 1]), f=f64([2.0, 1.0]))
    # Keywords for every parameter, integers for floats, numpy booleans for the flag.
    out = utils.direct_exposure_weights(min_weight=0, max_weight=1, risk_neutral=np.bool_(True), leverage=1,
                                        normalize_method="rank", factor="f", batch=b)
    assert_same(weights(out), [0.5, -0.5])
    assert_same(weights(utils.cs_sorting_weights(b, "f", bottom_pct=0.5, top_pct=0.5, weighting_method="equal")),
                [0.5, -0.5])
    eb = batch(symbol=["a", "a"], f=f64([1.0, 0.0]), p=f64([1.0, 1.0]))
    assert_same(ed(eb, timeout=np.int64(1)), [1, 1])
    bad = [
        (lambda: utils.cs_sorting_weights(b, "f", 0.5, 0.5), "missing 1 required"),
        (lambda: utils.cs_sorting_weights(b, b"f", 0.5, 0.5, "equal"), "argument 'factor'"),
        (lambda: utils.cs_sorting_weights(b, "f", "0.5", 0.5, "equal"), "argument 'top_pct'"),
        (lambda: utils.event_driven_weights(eb, "f", "p", 1.0, 1.0), "argument 'timeout_bars'"),
        (lambda: utils.direct_exposure_weights(b, "f", "rank", 1, 1, 1, 0), "argument 'risk_neutral'"),
    ]
    for call, text in bad:
        with pytest.raises(TypeError, match=text):
            call()
    with pytest.raises((TypeError, OverflowError)):  # negative counts are refused by the conversion
        utils.event_driven_weights(eb, "f", "p", -1, 1.0)


# ---------------------------------------------------------------- interpreter lock


def test_runs_with_the_interpreter_lock_released():
    n = 2_000_000
    big = batch(dt=i64(np.zeros(n, np.int64)), f=f64(np.random.default_rng(0).standard_normal(n)))
    spans = []

    def work():
        for _ in range(3):
            start = time.perf_counter()
            utils.cs_sorting_weights(big, "f", 0.3, 0.3, "equal")
            spans.append((start, time.perf_counter()))

    worker = threading.Thread(target=work)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
    worker.join()
    # The main thread kept running Python code through each call: no pause in its ticks comes near the
    # length of a call (holding the lock would stall it for the whole sort).
    ticks = np.array(ticks)
    for a, b in spans:
        inside = ticks[(ticks > a) & (ticks < b)]
        gaps = np.diff(np.r_[a, inside, b])
        assert gaps.max() < 0.5 * (b - a), (gaps.max(), b - a)
