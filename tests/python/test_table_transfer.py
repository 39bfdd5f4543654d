"""Tables through the Arrow C Stream Interface: batches read in place (slices, several and empty batches),
key-column types, fields, nulls, and the errors of malformed keys. Runs through `_compute_arrow` with the
identity factor `$x`."""
import datetime as dt

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import lirn_factor_rs._lirn_factor_rs as core

compute = getattr(core, "_compute_arrow", None)
pytestmark = pytest.mark.skipif(compute is None, reason="_compute_arrow arrives with its body")


def panel_table(n=12, symbol_type=pa.string(), dt_type=pa.timestamp("ns")):
    rng = np.random.default_rng(7)
    symbols = [["b", "a", "c"][i % 3] for i in range(n)]
    return pa.table({
        "dt": pa.array(np.arange(n) * 1000, dt_type),
        "symbol": pa.array(symbols, symbol_type),
        "x": pa.array(rng.normal(size=n)),
    })


def expected_identity(table):
    """The output order: instruments by name bytes, then each instrument's input order."""
    frame = table.to_pandas()
    frame = frame.sort_values("symbol", kind="mergesort").reset_index(drop=True)
    return frame


@pytest.mark.parametrize("make", [
    lambda t: t,
    lambda t: t.slice(2, 7),
    lambda t: pa.concat_tables([t.slice(0, 4), t.slice(4, 0), t.slice(4, 8)]),
    lambda t: pa.concat_tables([t.slice(0, 5), t.slice(5, 7)]).slice(3, 6),
    lambda t: pa.Table.from_batches(t.to_batches(max_chunksize=1)),
], ids=["whole", "sliced", "with-empty-batch", "slice-across-batches", "one-row-batches"])
def test_batches_are_read_in_place_whatever_their_layout(make):
    table = make(panel_table())
    out = compute(table, ["$x"], factor_names=["y"])
    want = expected_identity(table)
    assert out.column("symbol").to_pylist() == want["symbol"].tolist()
    assert out.column("dt").to_pylist() == list(want["dt"])
    np.testing.assert_array_equal(out.column("y").to_numpy(), want["x"].to_numpy())


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
@pytest.mark.parametrize("tz", [None, "Asia/Shanghai"])
def test_every_timestamp_unit_and_zone_reads_as_utc_wall_clock(unit, tz):
    instants = [0, 86_400, -1, 1_704_159_000]  # seconds; 1_704_159_000 is 2024-01-02 01:30:00 UTC
    scale = {"s": 1, "ms": 1000, "us": 10**6, "ns": 10**9}[unit]
    table = pa.table({
        "dt": pa.array([v * scale for v in instants], pa.timestamp(unit, tz)),
        "symbol": pa.array(["s"] * 4, pa.large_string()),
        "x": [1.0, 2.0, 3.0, 4.0],
    })
    out = compute(table, ["$x"])
    assert out.schema.field("dt").type == pa.timestamp("ns")
    assert out.column("dt").cast(pa.int64()).to_pylist() == [v * 10**9 for v in instants]


def test_numeric_types_become_fields_and_others_are_ignored():
    table = pa.table({
        "dt": pa.array([1, 2], pa.timestamp("ns")),
        "symbol": ["a", "a"],
        "i8": pa.array([-1, 2], pa.int8()),
        "u64": pa.array([2**64 - 1, 3], pa.uint64()),
        "big": pa.array([2**53 + 1, 0], pa.int64()),
        "f32": pa.array([0.1, None], pa.float32()),
        "coded": pa.array([1.5, 2.5]).dictionary_encode(),
        "flag": [True, False],
        "half": pa.array(np.array([1, 2], np.float16)),
    })
    factors = ["$i8", "$u64", "$big", "$f32", "$coded", "$flag", "$half"]
    with pytest.warns(RuntimeWarning) as caught:
        out = compute(table, factors)
    assert [str(w.message) for w in caught] == [
        f"factor '${name}' failed for 1 of 1 instruments: field not found: {name}"
        for name in ["coded", "flag", "half"]]
    got = {f: out.column(f).to_numpy() for f in factors}
    np.testing.assert_array_equal(got["$i8"], [-1.0, 2.0])
    np.testing.assert_array_equal(got["$u64"], [float(2**64 - 1), 3.0])
    assert got["$big"][0] == float(2**53 + 1)
    np.testing.assert_array_equal(got["$f32"], [np.float64(np.float32(0.1)), np.nan])
    for ignored in ["$coded", "$flag", "$half"]:
        assert np.isnan(got[ignored]).all(), ignored


@pytest.mark.parametrize("columns, message", [
    ({"symbol": ["a"], "x": [1.0]}, "evaluation error: column 'dt' not found"),
    ({"dt": pa.array([1], pa.timestamp("ns")), "x": [1.0]}, "evaluation error: column 'symbol' not found"),
    ({"dt": pa.array([1], pa.int64()), "symbol": pa.array(["a"]).dictionary_encode()},
     "evaluation error: symbol column must be string type (Utf8 or LargeUtf8)"),
    ({"dt": pa.array([1], pa.date32()), "symbol": ["a"]}, "evaluation error: date column must be timestamp type"),
    ({"dt": pa.array([1, 2], pa.timestamp("ns")), "symbol": ["a", None]},
     "evaluation error: column 'symbol' contains null values"),
    ({"dt": pa.array([1, None], pa.timestamp("ns")), "symbol": ["a", "b"]},
     "evaluation error: column 'dt' contains null values"),
    ({"dt": pa.array([dt.datetime(2300, 1, 1)], pa.timestamp("s")), "symbol": ["a"]},
     "evaluation error: column 'dt' value 10413792000 at row 0 is outside the nanosecond range "
     "(1677-09-21 to 2262-04-11)"),
    ({"dt": pa.array([1, 2], pa.timestamp("ns")), "symbol": ["AbC", "aBc"]},
     "evaluation error: instruments 'AbC' and 'aBc' differ only in case; write each instrument's name one way"),
    # Several clashes: the first name that repeats an earlier one, with that earlier one.
    ({"dt": pa.array(range(5), pa.timestamp("ns")), "symbol": ["x", "zz", "Zz", "X", "ZZ"]},
     "evaluation error: instruments 'zz' and 'Zz' differ only in case; write each instrument's name one way"),
    ({"dt": pa.array(range(3), pa.timestamp("ns")), "symbol": ["k2", "\u212a1", "k1"]},
     "evaluation error: instruments '\u212a1' and 'k1' differ only in case; write each instrument's name one way"),
])
def test_bad_key_columns_raise_lirn_factor_error_with_the_display_text(columns, message):
    with pytest.raises(core.LirnFactorError) as info:
        compute(pa.table(columns), ["$x"])
    assert info.value.args == (message,)


def raw_strings(values, string_type=pa.string()):
    """A string array of raw byte strings, built without pyarrow's UTF-8 check."""
    width = np.int64 if string_type == pa.large_string() else np.int32
    offsets = np.cumsum([0] + [len(v) for v in values]).astype(width)
    return pa.Array.from_buffers(string_type, len(values),
                                 [None, pa.py_buffer(offsets), pa.py_buffer(b"".join(values))])


@pytest.mark.parametrize("string_type", [pa.string(), pa.large_string()])
def test_an_instrument_name_that_is_not_utf8_is_refused_naming_its_input_row(string_type):
    # Row 4 (in the second batch) holds a truncated sequence; a name copied into the output would leave a
    # table that pyarrow cannot read.
    names = [b"a", "\u00e9t\u00e9".encode(), b"a", "\u65e5\u672c\u8a9e-abcdefgh".encode(), b"x\xe6\x97", b"a"]
    table = pa.table({"dt": pa.array(np.arange(6), pa.timestamp("ns")), "symbol": raw_strings(names, string_type),
                      "x": np.arange(6.0)})
    table = pa.Table.from_batches(table.to_batches(max_chunksize=3))
    for call in [lambda t: compute(t, ["$x"]), lambda t: core._analyze_ic_arrow(t, "x", "x")]:
        with pytest.raises(core.LirnFactorError) as info:
            call(table)
        assert info.value.args == ("evaluation error: column 'symbol' value at row 4 is not valid UTF-8",)
    fine = table.slice(0, 4)
    out = compute(fine, ["$x"], output="pandas")
    assert sorted(set(out["symbol"])) == ["a", "\u00e9t\u00e9", "\u65e5\u672c\u8a9e-abcdefgh"]


def test_empty_and_foreign_inputs():
    # pyarrow lists no batch for a table without rows, so both are empty input.
    for empty in [pa.Table.from_batches([], schema=panel_table().schema), panel_table().slice(0, 0)]:
        with pytest.raises(ValueError, match="^empty input$"):
            compute(empty, ["$x"])
    with pytest.raises(AttributeError):
        compute(pd.DataFrame({"x": [1.0]}), ["$x"])


@pytest.mark.parametrize("output, kind", [
    ("pandas", pd.DataFrame), ("Pandas", pa.Table), ("", pa.Table), ("pyarrow", pa.Table), ("polars", pa.Table),
])
def test_output_selects_pandas_only_by_its_exact_name(output, kind):
    out = compute(panel_table(), ["$x"], output=output)
    assert type(out) is kind


def _malformed_symbols():
    # Offsets 0, 5, 1: the second string would end before it starts.
    return pa.Array.from_buffers(pa.string(), 2, [None, pa.py_buffer(np.array([0, 5, 1], np.int32)),
                                                  pa.py_buffer(b"hello")])


@pytest.mark.parametrize("columns, message", [
    ({"symbol": _malformed_symbols(), "x": [1.0, 2.0]}, "Arrow read: string offsets decrease at position 2"),
    ({"symbol": ["a", "b"],
      "coded": pa.DictionaryArray.from_arrays(pa.array([0, 7], pa.int32()), pa.array([1.0, 2.0]), safe=False)},
     "Arrow read: dictionary key 7 at position 1 is out of range for a dictionary of length 2"),
])
def test_malformed_arrow_data_is_a_runtime_error_not_a_crash(columns, message):
    table = pa.table({"dt": pa.array([1, 2], pa.timestamp("ns")), **columns})
    with pytest.raises(RuntimeError, match=f"^{message}$") as info:
        compute(table, ["$x"])
    assert type(info.value) is RuntimeError


def test_failures_of_pyarrow_itself_pass_as_raised(monkeypatch):
    real = pa.RecordBatchReader

    class Refusing:
        from_batches = staticmethod(real.from_batches)

        @staticmethod
        def _import_from_c(address):
            raise OSError("consumer refused the stream")

    monkeypatch.setattr(pa, "RecordBatchReader", Refusing)
    with pytest.raises(OSError, match="consumer refused the stream"):
        compute(panel_table(), ["$x"])
    monkeypatch.setattr(pa, "RecordBatchReader", real)
    assert compute(panel_table(), ["$x"]).num_rows == 12

    import sys
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    with pytest.raises(ImportError):
        compute(panel_table(), ["$x"])
