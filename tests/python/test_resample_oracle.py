"""TResample through _compute_arrow against a pandas reference: calendar buckets, runs and aggregations."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from lirn_factor_rs import _lirn_factor_rs as core

pytestmark = pytest.mark.skipif(not hasattr(core, "_compute_arrow"), reason="_compute_arrow is not built yet")

DAY1 = 719163  # day number of 1970-01-01, counting 0001-01-01 as day 1


def bucket_keys(dt, freq):
    """The bucket of every date-time, from pandas' calendar fields."""
    step, unit, anchor = freq
    dt = dt.astype("datetime64[ns]")
    secs = (dt.astype("int64") // 10**9).to_numpy()
    days = (dt.dt.normalize().astype("int64") // (86400 * 10**9)).to_numpy() + DAY1
    year, month = dt.dt.year.to_numpy(), dt.dt.month.to_numpy()
    w = max(step, 1)
    return {
        "min": lambda: secs // (60 * w),
        "H": lambda: secs // (3600 * w),
        "D": lambda: days // w,
        "W": lambda: (days - 1 - anchor) // (7 * w),
        "M": lambda: (year * 12 + month) // w,
        "Q": lambda: (year * 4 + (month - 1) // 3) // w,
        "Y": lambda: year // w,
    }[unit]()


AGGS = {
    "sum": lambda g: g.sum(min_count=1),
    "mean": lambda g: g.mean(),
    "min": lambda g: g.min(),
    "max": lambda g: g.max(),
    "first": lambda g: g.first(),
    "last": lambda g: g.last(),
    "count": lambda g: g.count().where(g.count() > 0),
    "var": lambda g: g.var(ddof=1),
    "std": lambda g: g.std(ddof=1),
    "median": lambda g: g.median(),
    "prod": lambda g: g.prod(min_count=1),
}


def reference(part, freq, agg):
    keys = pd.Series(bucket_keys(part["dt"], freq), index=part.index)
    runs = (keys != keys.shift()).cumsum()
    values = AGGS[agg](part["x"].groupby(runs))
    out = pd.Series(np.nan, index=part.index)
    first_rows = part.index.to_series().groupby(runs).first()
    out[first_rows.to_numpy()] = values.loc[first_rows.index].to_numpy()
    return out.to_numpy()


def panel(dates, shuffle, seed=3):
    rng = np.random.default_rng(seed)
    parts = []
    for sym in ["A", "B"]:
        x = np.round(rng.normal(1, 1, len(dates)), 2)
        x[rng.random(len(dates)) < 0.15] = np.nan
        order = rng.permutation(len(dates)) if shuffle else np.arange(len(dates))
        parts.append(pd.DataFrame({"dt": dates[order], "symbol": sym, "x": x}))
    return pd.concat(parts, ignore_index=True)


FREQS = [
    ("15min", (15, "min", 0), pd.date_range("2024-01-02 09:00", periods=300, freq="37s")),
    ("T", (1, "min", 0), pd.date_range("2024-01-02 09:00", periods=200, freq="13s")),
    ("2H", (2, "H", 0), pd.date_range("2024-01-02", periods=200, freq="17min")),
    ("D", (1, "D", 0), pd.date_range("2024-01-02", periods=200, freq="5h")),
    ("3D", (3, "D", 0), pd.date_range("2024-01-02", periods=200, freq="7h")),
    ("W", (1, "W", 0), pd.date_range("2023-12-20", periods=120, freq="D")),
    ("W-SUN", (1, "W", 6), pd.date_range("2023-12-20", periods=120, freq="D")),
    ("2W-WED", (2, "W", 2), pd.date_range("2023-12-20", periods=120, freq="D")),
    ("M", (1, "M", 0), pd.date_range("2023-06-01", periods=150, freq="3D")),
    ("3M", (3, "M", 0), pd.date_range("2023-06-01", periods=150, freq="3D")),
    ("Q", (1, "Q", 0), pd.date_range("2022-01-01", periods=120, freq="9D")),
    ("Y", (1, "Y", 0), pd.date_range("2015-01-01", periods=120, freq="31D")),
    ("2Y", (2, "Y", 0), pd.date_range("2015-01-01", periods=120, freq="31D")),
]


@pytest.mark.parametrize("shuffle", [False, True], ids=["sorted", "unsorted"])
@pytest.mark.parametrize("text,freq,dates", FREQS, ids=[f[0] for f in FREQS])
def test_buckets_match_pandas(text, freq, dates, shuffle):
    frame = panel(dates, shuffle)
    for agg in ["sum", "count", "last"]:
        expr = f"TResample($x, '{text}', '{agg}')"
        out = core._compute_arrow(pa.Table.from_pandas(frame, preserve_index=False), [expr]).to_pandas()
        for sym, part in frame.groupby("symbol"):
            got = out.loc[out["symbol"] == sym, expr].to_numpy()
            np.testing.assert_allclose(got, reference(part, freq, agg), rtol=1e-12, equal_nan=True, err_msg=sym)


@pytest.mark.parametrize("agg", list(AGGS) + ["avg", "med"])
def test_aggregations_match_pandas(agg):
    frame = panel(pd.date_range("2024-01-01", periods=120, freq="D"), shuffle=False)
    frame.loc[frame.index[0:7], "x"] = np.nan     # a week without values
    frame.loc[frame.index[8], "x"] = 4.0           # and one with a single value at its first row
    frame.loc[frame.index[9:14], "x"] = np.nan
    expr = f"TResample($x, 'W', '{agg}')"
    out = core._compute_arrow(pa.Table.from_pandas(frame, preserve_index=False), [expr]).to_pandas()
    name = {"avg": "mean", "med": "median"}.get(agg, agg)
    for sym, part in frame.groupby("symbol"):
        got = out.loc[out["symbol"] == sym, expr].to_numpy()
        np.testing.assert_allclose(got, reference(part, (1, "W", 0), name), rtol=1e-12, equal_nan=True)


def test_keys_before_1970_use_floor_division():
    # 23:59:30 on the last day of 1969 and 00:00:10 on the first of 1970 are different minutes.
    frame = pd.DataFrame({"dt": pd.to_datetime(["1969-12-31 23:59:30", "1970-01-01 00:00:10"]),
                          "symbol": "A", "x": [1.0, 2.0]})
    out = core._compute_arrow(pa.Table.from_pandas(frame, preserve_index=False), ["TResample($x, 'T', 'sum')"])
    np.testing.assert_array_equal(out.column(2).to_numpy(), [1.0, 2.0])


def test_truth_values_resample_as_numbers():
    frame = panel(pd.date_range("2024-01-01", periods=90, freq="D"), shuffle=True)
    expr = "TResample($x > 1, 'M', 'sum')"
    out = core._compute_arrow(pa.Table.from_pandas(frame, preserve_index=False), [expr]).to_pandas()
    truth = frame.assign(x=(frame["x"] > 1).astype(float))
    for sym, part in truth.groupby("symbol"):
        got = out.loc[out["symbol"] == sym, expr].to_numpy()
        np.testing.assert_array_equal(got, reference(part, (1, "M", 0), "sum"))
