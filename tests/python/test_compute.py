"""_compute_arrow end to end against pandas: factor values of time-series and cross-section roots, the
output layout, fill_na_value, pandas output, per-instrument failures and the warning for a factor that
fails everywhere, thread counts and the order in which errors surface."""
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import lirn_factor_rs._lirn_factor_rs as core

from conftest import run_with_threads

compute = core._compute_arrow


def make_panel(seed=3):
    """Seven instruments over 40 business days: late listings, gaps, NaN, duplicate-free dates per
    instrument, rows shuffled so that input order differs from the output's."""
    rng = np.random.default_rng(seed)
    days = pd.bdate_range("2023-03-01", periods=40)
    names = ["b", "A1", "a", "Bq", "z9", "Zz", "c"]
    frames = []
    for k, name in enumerate(names):
        d = days[k * 3:] if k % 3 == 2 else days  # late listing
        d = d[rng.random(len(d)) > 0.1]          # gaps
        close = 10 + np.cumsum(rng.normal(0, 1, len(d)))
        close[rng.random(len(d)) < 0.08] = np.nan
        frames.append(pd.DataFrame({"dt": d, "symbol": name, "close": close,
                                    "volume": rng.integers(1, 6, len(d)).astype(float)}))
    frame = pd.concat(frames, ignore_index=True)
    frame = frame.sample(frac=1.0, random_state=seed).reset_index(drop=True)
    return pa.Table.from_pandas(frame, preserve_index=False), frame


TABLE, FRAME = make_panel()


def expected_layout(frame):
    """Instruments in byte order of their names, each in its input row order."""
    order = sorted(frame["symbol"].unique(), key=lambda s: s.encode())
    parts = [frame[frame["symbol"] == s] for s in order]
    return pd.concat(parts).reset_index(drop=True), order


WANT, ORDER = expected_layout(FRAME)
BY_SYMBOL = WANT.groupby("symbol", sort=False)
BY_DATE = WANT.groupby("dt", sort=False)


def pct_rank(s):
    return s.rank(method="average", pct=True)


def zscore(s):
    valid = s.dropna()
    if len(valid) < 2 or not valid.var(ddof=1) > 0:
        return s * np.nan
    return (s - valid.mean()) / valid.std(ddof=1)


def cs_scale(s, target=1.0):
    total = s.abs().sum()
    return s * np.nan if total == 0 else s * (target / total)


# expression -> pandas reference over the expected layout, compared exactly (None) or with rtol
CASES = {
    "$close * 2 - $volume": (lambda: WANT["close"] * 2 - WANT["volume"], None),
    "$close > 11": (lambda: (WANT["close"] > 11).astype(float), None),
    "Ref($close, 2)": (lambda: BY_SYMBOL["close"].shift(2), None),
    "Mean($close, 5)": (lambda: BY_SYMBOL["close"].transform(lambda s: s.rolling(5, min_periods=1).mean()), 1e-12),
    "r = $close - Ref($close, 1)\nMax(r, 3)": (
        lambda: BY_SYMBOL["close"].transform(lambda s: (s - s.shift(1)).rolling(3, min_periods=1).max()), None),
    "CSRank($close)": (lambda: BY_DATE["close"].transform(pct_rank), None),
    "CSRank($volume)": (lambda: BY_DATE["volume"].transform(pct_rank), None),
    "CSZscore($close)": (lambda: BY_DATE["close"].transform(zscore), 1e-12),
    "CSScale($close)": (lambda: BY_DATE["close"].transform(cs_scale), 1e-14),
    "CSScale($close, 3)": (lambda: BY_DATE["close"].transform(lambda s: cs_scale(s, 3.0)), 1e-14),
    "CSMean($close)": (lambda: BY_DATE["close"].transform(lambda s: s * 0 + s.mean()), 1e-14),
    "CSMedian($close)": (lambda: BY_DATE["close"].transform(lambda s: s * 0 + s.median()), None),
    "CSRank(Ref($close, 1))": (lambda: (WANT.assign(p=BY_SYMBOL["close"].shift(1))
                                        .groupby("dt", sort=False)["p"].transform(pct_rank)), None),
    "CSRank($close) * 1": (lambda: BY_DATE["close"].transform(pct_rank), 1e-15),
}


def test_values_and_layout_against_pandas():
    names = [f"f{i}" for i in range(len(CASES))]
    out = compute(TABLE, list(CASES), factor_names=names)
    assert out.column_names == ["dt", "symbol", *names]
    assert out.schema.field("dt").type == pa.timestamp("ns")
    assert out.schema.field("symbol").type == pa.dictionary(pa.int32(), pa.string())
    assert not out.schema.field("dt").nullable and not out.schema.field("symbol").nullable
    symbol = out.column("symbol").combine_chunks()
    assert symbol.dictionary.to_pylist() == ORDER
    assert symbol.to_pylist() == WANT["symbol"].tolist()
    assert out.column("dt").to_pylist() == list(WANT["dt"])
    for name, (expr, (reference, rtol)) in zip(names, CASES.items()):
        col = out.column(name)
        assert col.type == pa.float64() and col.null_count == 0, expr
        got, want = col.to_numpy(), reference().to_numpy(dtype=float)
        if rtol is None:
            np.testing.assert_array_equal(got, want, err_msg=expr)
        else:
            np.testing.assert_allclose(got, want, rtol=rtol, atol=1e-15, err_msg=expr)


def test_instruments_in_byte_order_of_names_sharing_long_prefixes():
    # Names equal over their first eight bytes, prefixes of one another, a NUL byte, bytes above 0x7f.
    names = ["abcdefgh1", "b", "abcdefgh", "a\x00", "abcdefgh0x", "é", "a", "abcdefg", "Z", "ab", "abcdefgh0", "€"]
    table = pa.table({"dt": pa.array(np.arange(len(names)).astype("datetime64[ns]")), "symbol": names,
                      "x": np.arange(len(names), dtype=float)})
    out = compute(table, ["$x"])
    order = sorted(names, key=lambda s: s.encode())
    assert out.column("symbol").combine_chunks().dictionary.to_pylist() == order
    np.testing.assert_array_equal(out.column("$x").to_numpy(), [names.index(s) for s in order])


def test_fill_na_value_replaces_nan_only():
    exprs = ["$close", "1 / ($close - $close)"]
    plain = compute(TABLE, exprs, factor_names=["c", "inv"])
    filled = compute(TABLE, exprs, factor_names=["c", "inv"], fill_na_value=0.0)
    for name in ["c", "inv"]:
        before, after = plain.column(name).to_numpy(), filled.column(name).to_numpy()
        assert np.isnan(before).any()
        np.testing.assert_array_equal(after, np.where(np.isnan(before), 0.0, before))
    assert np.isinf(filled.column("inv").to_numpy()).any()
    nan_filled = compute(TABLE, exprs, factor_names=["c", "inv"], fill_na_value=float("nan"))
    for name in ["c", "inv"]:
        np.testing.assert_array_equal(nan_filled.column(name).to_numpy(), plain.column(name).to_numpy())
    # A factor failing everywhere (a missing field) is filled as well.
    with pytest.warns(RuntimeWarning, match="^factor '\\$nope' failed for 7 of 7 instruments"):
        missing = compute(TABLE, ["$nope"], fill_na_value=-1)
    np.testing.assert_array_equal(missing.column("$nope").to_numpy(), np.full(len(WANT), -1.0))


def test_pandas_output_and_default_names():
    frame = compute(TABLE, ["$close", "$close", "CSRank($close)"], output="pandas")
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == ["dt", "symbol", "$close", "$close", "CSRank($close)"]
    assert frame["dt"].dtype == np.dtype("datetime64[ns]")
    assert isinstance(frame["symbol"].dtype, pd.CategoricalDtype)
    assert list(frame["symbol"].cat.categories) == ORDER
    assert (frame.dtypes.iloc[2:] == np.float64).all()
    np.testing.assert_array_equal(frame.iloc[:, 2].to_numpy(), frame.iloc[:, 3].to_numpy())
    assert isinstance(compute(TABLE, ["$close"], output="polars"), pa.Table)


class Batches:
    """A table-like object listing the given batches (pyarrow tables drop empty ones)."""
    schema = TABLE.schema

    def __init__(self, batches):
        self.batches = batches

    def to_batches(self):
        return self.batches


def test_empty_factor_list_and_empty_batches():
    out = compute(TABLE, [])
    assert out.column_names == ["dt", "symbol"] and out.num_rows == len(WANT)
    empty = compute(Batches([TABLE.to_batches()[0].slice(0, 0)]), ["$close", "CSRank($close)"])
    assert empty.num_rows == 0 and empty.column_names == ["dt", "symbol", "$close", "CSRank($close)"]


def mixed_batches():
    """Two batches in date order, the first longer than one window of the gather, with fields of
    several types, nulls and NaN."""
    rng = np.random.default_rng(11)
    n = 48_000
    table = pa.table({
        "dt": pa.array(np.repeat(pd.bdate_range("2024-01-01", periods=n // 6).values, 6), pa.timestamp("ms")),
        "symbol": pa.array(np.tile(["e", "B", "a", "C", "d", "f"], n // 6)),
        "c": pa.array(np.where(rng.random(n) < 0.05, np.nan, rng.normal(10, 3, n))),
        "o": pa.array(rng.normal(10, 3, n).astype(np.float32), mask=rng.random(n) < 0.05),
        "v": pa.array(rng.integers(-5, 1000, n), pa.int64(), mask=rng.random(n) < 0.05),
    })
    return pa.Table.from_batches(table.to_batches(max_chunksize=40_000))


def test_element_wise_factors_match_the_per_instrument_evaluation():
    # Element-wise factors are computed over the input rows in their own order; wrapped in Max(..., 1)
    # the same values come from the per-instrument evaluation, to the last bit.
    pairs = [("$c / $o - 1", "Max($c / $o - 1, 1)"),
             ("Log($v + 1) * ($c > $o)", "Max(Log($v + 1) * ($c > $o), 1)"),
             ("If(Abs($c - $o) > 1, $v, -$c)", "Max(If(Abs($c - $o) > 1, $v, -$c), 1)"),
             ("7", "Max(7, 1)"),
             ("CSRank($c * $v)", "CSRank(Max($c * $v, 1))"),
             ("$c + $missing", "Max($c + $missing, 1)")]
    names = [f"f{i}" for i in range(len(pairs))] + [f"g{i}" for i in range(len(pairs))]
    with pytest.warns(RuntimeWarning) as caught:
        out = compute(mixed_batches(), [a for a, _ in pairs] + [b for _, b in pairs], factor_names=names)
    assert [str(w.message) for w in caught] == [f"factor '{name}' failed for 6 of 6 instruments: field not found: "
                                                "missing" for name in ["f5", "g5"]]
    for i, (expr, _) in enumerate(pairs):
        np.testing.assert_array_equal(out.column(f"f{i}").to_numpy(), out.column(f"g{i}").to_numpy(), err_msg=expr)
    assert np.isnan(out.column("f5").to_numpy()).all()
    assert not np.isnan(out.column("f0").to_numpy()).all()


def test_many_instruments_with_few_rows_each_keep_their_rows_in_input_order():
    # 150 000 instruments of two rows, date after date: each piece of the input meets more instruments
    # than the gather holds lines open for, so their runs are written as they come.
    n = 150_000
    rng = np.random.default_rng(4)
    names = np.array([f"i{k:06d}" for k in rng.permutation(n)])
    frame = pd.DataFrame({"dt": np.repeat(pd.bdate_range("2024-01-01", periods=2).values, n),
                          "symbol": np.tile(names, 2), "x": rng.normal(size=2 * n), "y": rng.normal(size=2 * n)})
    want = frame.sort_values("symbol", kind="stable").reset_index(drop=True)
    out = compute(pa.Table.from_pandas(frame, preserve_index=False), ["$x - $y", "Ref($x, 1)"])
    np.testing.assert_array_equal(out.column("symbol").to_numpy().astype(str), want["symbol"].to_numpy())
    np.testing.assert_array_equal(out.column("dt").to_numpy(), want["dt"].to_numpy())
    np.testing.assert_array_equal(out.column("$x - $y").to_numpy(), (want["x"] - want["y"]).to_numpy())
    np.testing.assert_array_equal(out.column("Ref($x, 1)").to_numpy(), want.groupby("symbol")["x"].shift(1).to_numpy())


def test_long_tables_keep_every_instrument_s_rows_across_the_gather_s_pieces():
    # 1.6 million rows date after date, cut into several pieces per worker thread: instruments list and
    # delist inside pieces, one shows up only in the last rows, and the rows of a stretch of dates come
    # shuffled; each row's date, key, a row-wise column and a gathered field land at their instrument's rows.
    rng = np.random.default_rng(11)
    n_inst, n_dates = 1_600, 1_000
    names = np.array([f"s{k:04d}" for k in rng.permutation(n_inst)])
    d_idx, i_idx = np.nonzero((np.arange(n_dates)[:, None] >= rng.integers(0, 300, n_inst) * (rng.random(n_inst) < 0.2))
                              & (np.arange(n_dates)[:, None] < n_dates - rng.integers(0, 300, n_inst) * (rng.random(n_inst) < 0.1)))
    shuffled = np.nonzero((d_idx >= 400) & (d_idx < 410))[0]
    order = np.arange(len(d_idx))
    order[shuffled] = rng.permutation(shuffled)
    frame = pd.DataFrame({"dt": pd.bdate_range("2010-01-01", periods=n_dates).values[d_idx[order]],
                          "symbol": names[i_idx[order]], "x": rng.normal(size=len(order))})
    frame.loc[len(frame)] = [frame["dt"].iloc[-1], "zz", 1.0]
    want = frame.sort_values("symbol", kind="stable").reset_index(drop=True)
    out = compute(pa.Table.from_pandas(frame, preserve_index=False), ["$x * 2 - 1", "Ref($x, 1)"])
    np.testing.assert_array_equal(out.column("symbol").to_numpy().astype(str), want["symbol"].to_numpy())
    np.testing.assert_array_equal(out.column("dt").to_numpy(), want["dt"].to_numpy())
    np.testing.assert_array_equal(out.column("$x * 2 - 1").to_numpy(), (want["x"] * 2 - 1).to_numpy())
    np.testing.assert_array_equal(out.column("Ref($x, 1)").to_numpy(), want.groupby("symbol")["x"].shift(1).to_numpy())


def test_calls_on_one_thread_read_each_table_s_own_columns():
    # Each call reads the fields of its own table, wherever that table puts them and however the
    # expression spells them, after calls (served by the same worker threads) on tables with the same
    # names in another order.
    frame = FRAME[["dt", "symbol", "close", "volume"]]
    swapped = frame.rename(columns={"close": "volume", "volume": "close"})
    want = BY_SYMBOL["close"].shift(1).to_numpy()
    want_swapped = BY_SYMBOL["volume"].shift(1).to_numpy()
    for table, expected in [(TABLE, want), (pa.Table.from_pandas(swapped, preserve_index=False), want_swapped),
                            (pa.Table.from_pandas(frame[["dt", "symbol", "volume", "close"]], preserve_index=False),
                             want)] * 2:
        for text in ["Ref($close, 1)", "Ref( $$CLOSE , 1)"]:
            out = compute(table, [text], factor_names=["f"])
            np.testing.assert_array_equal(out.column("f").to_numpy(), expected, err_msg=text)


def uneven_table():
    """A and B have 5 rows, L has 7."""
    d = pd.bdate_range("2024-01-01", periods=7)
    rows = ([(d[i], "A", float(i)) for i in range(5)] + [(d[i], "L", 10.0 + i) for i in range(7)]
            + [(d[i], "B", 20.0 + i) for i in range(5)])
    return pa.table({"dt": pa.array([r[0] for r in rows], pa.timestamp("ns")),
                     "symbol": [r[1] for r in rows], "x": [r[2] for r in rows]})


def test_one_failing_instrument_leaves_only_its_rows_nan():
    # Adding B's 5 values to L's 7 fails for L alone; A and B go on.
    out = compute(uneven_table(), ['$x + ChangeInstrument("B", $x)', 'CSRank($x + ChangeInstrument("B", $x))', "$x"],
                  factor_names=["sum", "rank", "x"])
    assert out.column("symbol").to_pylist() == ["A"] * 5 + ["B"] * 5 + ["L"] * 7
    np.testing.assert_array_equal(out.column("sum").to_numpy(),
                                  [20.0, 22, 24, 26, 28, 40, 42, 44, 46, 48] + [np.nan] * 7)
    np.testing.assert_array_equal(out.column("rank").to_numpy(), [0.5] * 5 + [1.0] * 5 + [np.nan] * 7)
    np.testing.assert_array_equal(out.column("x")[10:].to_numpy(), 10.0 + np.arange(7))


def test_a_factor_failing_for_every_instrument_warns_once_and_keeps_its_nan_rows():
    # Row-wise and per-instrument factors, a cross-section root; failures for some instruments stay quiet:
    # L's 7 rows against B's 5, and A's and B's series too short for a triple SMA up to 6.
    factors = ["$clsoe", "Ref($nope, 1)", "TSSum($x, -3)", "CSRank(TSSum($x, -3))",
               '$x + ChangeInstrument("B", $x)', "TSNormTripleSma($x, 2, 4, 6)"]
    failing = "field not found: clsoe", "field not found: nope", *2 * [
        "argument error in operator: window must be a finite non-negative number, got -3"]
    for names in [None, ["typo", "ref", "window", "rank", "some", "short"]]:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            out = compute(uneven_table(), factors, factor_names=names, fill_na_value=None)
        shown = names or factors
        assert [(w.category, str(w.message), w.filename) for w in caught] == [
            (RuntimeWarning, f"factor '{name}' failed for 3 of 3 instruments: {error}", __file__)
            for name, error in zip(shown, failing)]
        for name in shown[:4]:
            assert np.isnan(out.column(name).to_numpy()).all()
        assert np.isnan(out.column(shown[5]).to_numpy()[:10]).all()
        assert np.isfinite(out.column(shown[5]).to_numpy()[10:]).all()


def test_a_warning_turned_into_an_error_propagates_cleanly():
    table = uneven_table()
    refs = sys.getrefcount(table)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for output in ["pyarrow", "pandas"]:
            with pytest.raises(RuntimeWarning) as info:
                compute(table, ["$x", "Ref($clsoe, 1)"], output=output)
            assert type(info.value) is RuntimeWarning
            assert info.value.args == ("factor 'Ref($clsoe, 1)' failed for 3 of 3 instruments: field not found: clsoe",)
        del info
        assert compute(table, ["$x"]).num_rows == 17
    assert sys.getrefcount(table) == refs


def test_a_result_longer_than_its_instrument_is_cut_at_its_rows():
    out = compute(uneven_table(), ['ChangeInstrument("L", $x)', 'CSMean(ChangeInstrument("L", $x))'],
                  factor_names=["l", "m"])
    first_five = list(10.0 + np.arange(5))
    np.testing.assert_array_equal(out.column("l").to_numpy(), first_five * 2 + list(10.0 + np.arange(7)))
    np.testing.assert_array_equal(out.column("m").to_numpy()[:10], first_five * 2)


def test_same_result_on_one_and_eight_threads(tmp_path):
    script = textwrap.dedent("""
        import sys, numpy as np, pyarrow as pa, pandas as pd
        import lirn_factor_rs._lirn_factor_rs as core
        rng = np.random.default_rng(1)
        n_inst, n_days = 60, 300
        days = np.repeat(pd.bdate_range("2020-01-01", periods=n_days).values, n_inst)
        sym = np.tile([f"S{i:03d}" for i in range(n_inst)], n_days)
        x = rng.normal(size=n_inst * n_days); x[rng.random(x.size) < 0.05] = np.nan
        t = pa.table({"dt": days, "symbol": sym, "x": x, "y": rng.normal(size=x.size)})
        exprs = ["Mean($x, 20) / Std($x, 20)", "CSRank($x)", "CSZscore(Corr($x, $y, 10))",
                 "Corr(CSRank($x), CSRank($y), 10)", "Rank($x, 30)", "CSScale(EMA($x, 5))"]
        out = core._compute_arrow(t, exprs)
        np.save(sys.argv[1], np.column_stack([out.column(i).to_numpy() for i in range(2, out.num_columns)]))
    """)
    results = []
    for threads in ["1", "8"]:
        path = tmp_path / f"out{threads}.npy"
        run_with_threads(threads, script, str(path))
        results.append(np.load(path))
    assert np.isfinite(results[0]).any()
    np.testing.assert_array_equal(results[0], results[1])




@pytest.mark.parametrize("args, kwargs, error, text", [
    ((TABLE, "$close"), {}, TypeError, "factors"),
    ((TABLE, ["$close"]), {"factor_names": "x"}, TypeError, "factor_names"),
    ((TABLE, ["$close"]), {"fill_na_value": "zero"}, TypeError, "fill_na_value"),
    ((TABLE, ["$close"]), {"output": None}, TypeError, "output"),
    ((TABLE, ["$close", "$volume"]), {"factor_names": ["one"]}, ValueError,
     "factor_names has 1 names but factors has 2 expressions"),
    ((TABLE,), {}, TypeError, "factors"),
    ((object(), ["Nope($close)"]), {}, AttributeError, "to_batches"),
    ((Batches([]), ["Nope($close)"]), {}, ValueError, "empty input"),
    ((TABLE.drop(["symbol"]), ["Nope($close)"]), {}, core.LirnFactorError,
     "evaluation error: column 'symbol' not found"),
    ((TABLE, ["$close", "Nope($close)", "Mean($close"]), {}, core.LirnFactorError, "unknown operator: Nope"),
    ((TABLE, ["Mean($close"]), {}, core.LirnFactorError, "parse error at position"),
], ids=["factors-str", "names-str", "fill-str", "output-none", "names-length", "missing-factors",
        "not-a-table", "no-batches", "panel", "first-failing-compile", "parse"])
def test_errors_surface_in_step_order(args, kwargs, error, text):
    with pytest.raises(error) as info:
        compute(*args, **kwargs)
    assert text in str(info.value)
