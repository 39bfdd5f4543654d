"""_analyze_ic_arrow end to end: per-date IC statistics against pandas, period summaries against numpy,
root cross-sections against _compute_arrow, the result's shape, segments, and argument errors."""
import hashlib
import math
import os
import re
import types
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import lirn_factor_rs._lirn_factor_rs as core

from conftest import run_with_threads

analyze = core._analyze_ic_arrow
LirnFactorError = core.LirnFactorError


def table_of(frame):
    return pa.Table.from_pandas(frame, preserve_index=False)


def make_panel(seed=11, days=30, names=24):
    """Instruments with gaps, late listings, NaN factors and labels, and tied factor values."""
    rng = np.random.default_rng(seed)
    dates = pd.bdate_range("2022-01-03", periods=days)
    frames = []
    for k in range(names):
        d = dates[k % 4:] if k % 5 == 0 else dates
        d = d[rng.random(len(d)) > 0.1]
        f = np.round(rng.normal(0, 1, len(d)), 1)  # rounding makes ties
        f[rng.random(len(d)) < 0.07] = np.nan
        ret = rng.normal(0, 0.02, len(d)) + 0.002 * np.nan_to_num(f)
        ret[rng.random(len(d)) < 0.07] = np.nan
        frames.append(pd.DataFrame({"dt": d, "symbol": f"s{k:02d}", "f": f, "ret": ret, "close": 10 + f}))
    frame = pd.concat(frames, ignore_index=True).sample(frac=1.0, random_state=seed).reset_index(drop=True)
    return frame


FRAME = make_panel()
TABLE = table_of(FRAME)


# ---------------------------------------------------------------- references

def group_edges(values, groups):
    """Edge i at position i * (m - 1) / groups of the sorted values, interpolated linearly."""
    v = np.sort(values)
    m = len(v)
    edges = []
    for i in range(groups + 1):
        pos = (i * (m - 1)) / groups
        lo, hi = math.floor(pos), min(math.ceil(pos), m - 1)
        frac = pos - lo
        edges.append(v[lo] if lo == hi or v[lo] == v[hi] else frac * v[hi] + (1 - frac) * v[lo])
    return np.array(edges)


def group_means(f, lab, groups):
    ok = ~(np.isnan(f) | np.isnan(lab))
    f, lab = f[ok], lab[ok]
    if len(f) == 0:
        return np.full(groups, np.nan)
    edges = group_edges(f, groups)
    g = np.minimum(np.searchsorted(edges[1:groups], f, side="left"), groups - 1)
    return np.array([lab[g == k].mean() if (g == k).any() else np.nan for k in range(groups)])


def reference_series(frame, dropna=False, groups=5):
    G = groups if groups >= 3 else 2
    rows = []
    for dt, g in frame.groupby("dt", sort=True):
        if dropna:
            g = g.dropna(subset=["f", "ret"])
        if len(g) < 2:
            continue
        f, lab = g["f"].to_numpy(), g["ret"].to_numpy()
        ok = ~(np.isnan(f) | np.isnan(lab))
        fr = 0.0
        if len(g) >= 5 and (f[ok] ** 2).sum() > 0:
            fr = (lab[ok] * f[ok]).sum() / (f[ok] ** 2).sum()
        means = group_means(f, lab, G)
        rows.append({"dt": dt.strftime("%Y-%m-%d"), "ic": g["f"].corr(g["ret"]),
                     "rank_ic": g["f"].rank().corr(g["ret"].rank()), "cross_section_count": len(g),
                     "benchmark": g["ret"].mean(), "q_long_short": means[-1] - means[0], "factor_return": fr,
                     **{f"qret_g{k}": means[k] for k in range(G)}})
    return pd.DataFrame(rows)


def assert_close(got, want, rel=1e-12, abs_=1e-14):
    got, want = np.asarray(got, dtype=float), np.asarray(want, dtype=float)
    assert got.shape == want.shape
    np.testing.assert_allclose(got, want, rtol=rel, atol=abs_, equal_nan=True)


# ---------------------------------------------------------------- per-date statistics

@pytest.mark.parametrize("dropna,groups", [(False, 5), (True, 5), (False, 1), (True, 10), (False, 3)])
def test_atomic_series_matches_pandas(dropna, groups):
    atomic = analyze(TABLE, "f", "ret", dropna=dropna, groups=groups)["atomic"]
    want = reference_series(FRAME, dropna, groups)
    G = groups if groups >= 3 else 2
    keys = ["dt", "ic", "rank_ic", "cross_section_count", "benchmark"] + [f"qret_g{k}" for k in range(G)]
    assert list(atomic) == keys + ["q_long_short"]
    assert atomic["dt"] == list(want["dt"])
    assert atomic["cross_section_count"] == list(want["cross_section_count"])
    assert all(type(c) is int for c in atomic["cross_section_count"])
    for key in keys[1:] + ["q_long_short"]:
        if key != "cross_section_count":
            assert_close(atomic[key], want[key])


def test_factor_return_and_summary_statistics_by_hand():
    ann = 244.0
    res = analyze(TABLE, "f", "ret", ann_factor=ann, groups=5)
    want = reference_series(FRAME, False, 5)
    s = res["summaries"][0]
    fr = want["factor_return"].to_numpy()
    ic, ric = np.array(res["atomic"]["ic"]), np.array(res["atomic"]["rank_ic"])
    top = want["qret_g4"].to_numpy()
    ls = want["q_long_short"].to_numpy()

    def mdd(x):
        curve = 1 + np.cumsum(x[~np.isnan(x)])
        peak = np.maximum.accumulate(np.maximum(curve, 1.0))
        return max(0.0, ((peak - curve) / peak).max())

    neg = fr[fr < 0]
    expected = {
        "segment": "total_summary", "start_date": want["dt"].iloc[0], "end_date": want["dt"].iloc[-1],
        "observation_count": len(want), "cross_section_count": int(want["cross_section_count"].sum()),
        "ic_mean": np.nanmean(ic), "rank_ic_mean": np.nanmean(ric),
        "ic_ir": np.nanmean(ic) / np.nanstd(ic, ddof=1), "rank_ic_ir": np.nanmean(ric) / np.nanstd(ric, ddof=1),
        "factor_annual_return": ann * fr.mean(),
        "factor_sharpe": fr.mean() / (1e-8 + fr.std(ddof=1)) * math.sqrt(ann),
        "factor_annual_volatility": fr.std(ddof=1) * math.sqrt(ann),
        "factor_downside_volatility": neg.std(ddof=1) * math.sqrt(ann),
        "factor_max_drawdown": mdd(fr), "long_max_drawdown": mdd(top), "long_short_max_drawdown": mdd(ls),
        "long_annual_return": ann * np.nanmean(top),
        "long_sharpe": math.sqrt(ann) * np.nanmean(top) / (np.nanstd(top, ddof=1) + 1e-8),
        "benchmark_aggregate_return": np.nansum(want["benchmark"]), "factor_aggregate_return": fr.sum(),
        "long_short_aggregate_return": np.nansum(ls),
        "excess_aggregate_return": np.nansum(fr - want["benchmark"].to_numpy()),
    }
    for key, value in expected.items():
        if isinstance(value, str) or key.endswith("_count"):
            assert s[key] == value, key
        else:
            assert s[key] == pytest.approx(value, rel=1e-9, abs=1e-15), key
    for k in range(5):
        assert s[f"qaggret_g{k}"] == pytest.approx(np.nansum(want[f"qret_g{k}"]), rel=1e-12)
    keys = list(s)
    assert keys[:5] == ["segment", "start_date", "end_date", "observation_count", "cross_section_count"]
    assert keys[-9:-5] == ["factor_rank_autocorr", "monotonicity_5", "monotonicity_8", "monotonicity_10"]
    assert keys[-5:] == [f"qaggret_g{k}" for k in range(5)]
    assert len(keys) == 5 + 21 + 5


def reference_rank_autocorr(frame):
    wide = frame.pivot(index="dt", columns="symbol", values="f").sort_index()
    wide = wide[wide.notna().any(axis=1)]
    values = []
    for a, b in zip(wide.index[:-1], wide.index[1:]):
        both = wide.loc[[a, b]].dropna(axis=1)
        if both.shape[1] < 2:
            continue
        c = both.loc[a].rank().corr(both.loc[b].rank())
        if not np.isnan(c):
            values.append(c)
    return np.mean(values) if values else np.nan


def reference_monotonicity(frame, n):
    totals = np.zeros(n)
    added = False
    for _, g in frame.groupby("dt"):
        if len(g) < 2:
            continue
        means = group_means(g["f"].to_numpy(), g["ret"].to_numpy(), n)
        totals += np.nan_to_num(means)
        added |= bool((~np.isnan(means)).any())
    if not added:
        return 0.0
    return pd.Series(np.arange(n)).corr(pd.Series(totals).rank())


def test_rank_autocorr_and_monotonicity_match_references():
    s = analyze(TABLE, "f", "ret")["summaries"][0]
    assert s["factor_rank_autocorr"] == pytest.approx(reference_rank_autocorr(FRAME), rel=1e-12)
    for n in (5, 8, 10):
        assert s[f"monotonicity_{n}"] == pytest.approx(reference_monotonicity(FRAME, n), rel=1e-12)


def one_date(f, ret, dt="2021-01-04", close=None):
    frame = pd.DataFrame({"dt": pd.Timestamp(dt), "symbol": [f"i{k}" for k in range(len(f))],
                          "f": np.asarray(f, dtype=float), "ret": np.asarray(ret, dtype=float)})
    if close is not None:
        frame["close"] = np.asarray(close, dtype=float)
    return frame


def test_per_date_edge_cases():
    # Labels all NaN (dropna off): present with NaN statistics and a zero factor return.
    a = analyze(table_of(one_date([1, 2, 3, 4, 5], [np.nan] * 5)), "f", "ret")["atomic"]
    assert a["cross_section_count"] == [5]
    assert all(math.isnan(a[k][0]) for k in ("ic", "rank_ic", "benchmark", "qret_g0", "qret_g4", "q_long_short"))
    # ... and gone with dropna on.
    assert analyze(table_of(one_date([1, 2, 3, 4, 5], [np.nan] * 5)), "f", "ret", dropna=True)["atomic"]["dt"] == []
    # Values 1..5 in five groups: one per group; edges 1, 1.8, 2.6, 3.4, 4.2, 5.
    a = analyze(table_of(one_date([3, 1, 5, 2, 4], [30, 10, 50, 20, 40])), "f", "ret")["atomic"]
    assert [a[f"qret_g{k}"][0] for k in range(5)] == [10, 20, 30, 40, 50]
    assert a["q_long_short"] == [40.0]
    # A constant factor has no correlation; every pair lands in group 0, even when interpolating
    # between the equal values would round below them.
    a = analyze(table_of(one_date([0.3] * 4, [1, 2, 3, 6])), "f", "ret", groups=7)["atomic"]
    assert math.isnan(a["ic"][0]) and math.isnan(a["rank_ic"][0])
    assert a["qret_g0"] == [3.0] and all(math.isnan(a[f"qret_g{k}"][0]) for k in range(1, 7))
    # Infinite factors: edges between -inf and inf are NaN; each value still goes to the interval that
    # holds it, else to the last group.
    a = analyze(table_of(one_date([-np.inf, np.inf, -np.inf, np.inf], [1, 3, 2, 4])), "f", "ret")["atomic"]
    assert (a["qret_g0"], a["qret_g4"]) == ([1.5], [3.5])
    assert all(math.isnan(a[f"qret_g{k}"][0]) for k in (1, 2, 3))
    # Two pairs: present, factor return 0 below five pairs.
    a = analyze(table_of(one_date([1, 2], [1, 3])), "f", "ret")
    assert a["atomic"]["ic"] == [pytest.approx(1.0)]
    assert a["summaries"][0]["factor_aggregate_return"] == 0.0
    # A NaN label still moves the factor ranks.
    a = analyze(table_of(one_date([3, 1, 3, 2], [1, 2, 3, np.nan])), "f", "ret")["atomic"]
    rf, rl = np.array([2.5, 0, 2.5]), np.array([0, 1, 2.0])
    assert a["rank_ic"][0] == pytest.approx(np.corrcoef(rf, rl)[0, 1])


def test_winsor_clips_the_factor_to_its_quantiles():
    f = np.arange(1.0, 12.0)
    ret = np.array([5, 1, 2, 3, 4, 6, 7, 8, 9, 11, 10.0])
    t = table_of(one_date(f, ret))
    clipped = np.clip(f, 2, 10)
    a = analyze(t, "f", "ret", winsor=0.1)["atomic"]
    assert a["ic"][0] == pytest.approx(np.corrcoef(clipped, ret)[0, 1], rel=1e-12)
    assert a["rank_ic"][0] == pytest.approx(pd.Series(clipped).rank().corr(pd.Series(ret).rank()), rel=1e-12)
    for w in (0.5, 0.6, 0.0, float("nan")):
        assert analyze(t, "f", "ret", winsor=w)["atomic"]["ic"][0] == pytest.approx(np.corrcoef(f, ret)[0, 1])


def test_intraday_rows_are_separate_dates():
    frame = pd.concat([one_date([1, 2, 3], [1, 2, 4], "2021-01-04 09:30"),
                       one_date([3, 2, 1], [1, 2, 4], "2021-01-04 15:00")])
    a = analyze(table_of(frame), "f", "ret")["atomic"]
    assert a["dt"] == ["2021-01-04", "2021-01-04"]
    assert a["ic"][0] > 0 > a["ic"][1]


# ---------------------------------------------------------------- exact results

def pinned_panel():
    """make_panel's gaps, late listings, NaN and ties, with a date without any factor value, a date with a
    single row and repeated (dt, symbol) rows."""
    frame = make_panel(seed=5, days=90, names=150)
    dates = np.sort(frame["dt"].unique())
    frame.loc[frame["dt"] == dates[40], "f"] = np.nan
    frame = frame[(frame["dt"] != dates[41]) | (frame["symbol"] == "s00")]
    dup = frame[frame["symbol"].isin(["s04", "s05"])].iloc[::9].assign(f=lambda x: x["f"] + 0.5)
    return table_of(pd.concat([frame, dup]).sample(frac=1.0, random_state=5))


@pytest.mark.parametrize("factor,label,kwargs,digest", [
    ("f", "ret", {"segments": {"a": ["2022-02-01"], "b": [None, "2022-03-01"], "c": ["2022-03-01", "2022-02-01"]}},
     "e60889926874eac6c38f"),
    ("f", "ret", {"dropna": True, "groups": 10, "winsor": 0.05}, "786d10bbe6051d6e1034"),
    ("CSRank($f)", "CSZscore($ret)", {"groups": 3}, "4841fa8e38b298fca24e"),
    ("CSScale($f, 2)", "Ref($ret, -1)", {"dropna": True, "groups": 1, "winsor": 0.2}, "25dcb8632e9b04461eca"),
    ("f", "CSMedian($ret)", {"groups": 0, "segments": {"x": ["2022-02-15", "2022-04-01"]}}, "4173f9ee56441de4ac11"),
])
def test_results_stay_bit_identical(factor, label, kwargs, digest):
    """Every number of the result to the last bit (repr round-trips floats), against the digest of a
    known result (the statistics themselves are checked against the references above): a changed
    summation order or tie order shows here."""
    r = analyze(pinned_panel(), factor, label, **kwargs)
    assert hashlib.sha256(repr(r).encode()).hexdigest()[:20] == digest


# ---------------------------------------------------------------- root cross-sections

ROOTS = ["CSRank($close)", "CSMean($close)", "CSStd($close)", "CSSkew($close)", "CSKurt($close)",
         "CSMedian($close)", "CSZscore($close)", "CSScale($close)", "CSScale($close, 2)"]


@pytest.mark.parametrize("root", ROOTS)
def test_cross_section_root_matches_the_computed_column(root):
    """A root cross-section in the label gives what the same column computed by _compute_arrow gives."""
    frame = FRAME.copy()
    out = core._compute_arrow(TABLE, [root], ["lab"]).to_pandas()
    frame = frame.merge(out, on=["dt", "symbol"])
    got = analyze(TABLE, "f", root)["atomic"]
    want = analyze(table_of(frame), "f", "lab")["atomic"]
    for key in got:
        assert_close(got[key], want[key]) if key not in ("dt", "cross_section_count") else None
        assert len(got[key]) == len(want[key])


def test_cross_section_literals():
    # Ranks 1/3, 5/6, 5/6; an instrument without a row at the date does not count.
    frame = pd.concat([one_date([1, 2, 3], [0, 0, 0], close=[1, 2, 2]),
                       one_date([1, 2], [0, 0], "2021-01-05", close=[4, 5]).assign(symbol=["x", "y"])])
    a = analyze(table_of(frame), "f", "CSRank($close)")["atomic"]
    assert a["benchmark"] == [pytest.approx((1 / 3 + 5 / 6 + 5 / 6) / 3), pytest.approx(0.75)]
    # CSScale(x, 2): 1, -3 -> 0.5, -1.5; 0, 0 -> NaN.
    a = analyze(table_of(one_date([1, 2], [0, 0], close=[1, -3])), "f", "CSScale($close, 2)", groups=2)["atomic"]
    assert a["qret_g0"] == [0.5] and a["qret_g1"] == [-1.5]
    a = analyze(table_of(one_date([1, 2], [0, 0], close=[0, 0])), "f", "CSScale($close, 2)")["atomic"]
    assert math.isnan(a["benchmark"][0])
    # CSZscore of equal values is NaN; identical factor and label texts give an IC of 1.
    a = analyze(table_of(one_date([1, 2, 3], [0, 0, 0], close=[2, 2, 2])), "f", "CSZscore($close)")["atomic"]
    assert math.isnan(a["benchmark"][0])
    a = analyze(TABLE, "CSRank($close)", "CSRank($close)")["atomic"]
    assert all(v == pytest.approx(1.0) for v in a["ic"] if not math.isnan(v))


def test_repeated_date_of_one_instrument_takes_part_once_with_its_later_row():
    frame = pd.DataFrame({"dt": pd.Timestamp("2021-01-04"), "symbol": ["a", "a", "b"],
                          "f": [1.0, 2.0, 3.0], "close": [10.0, 1.0, 2.0]})
    a = analyze(table_of(frame), "f", "CSRank($close)")["atomic"]
    # Cells a = 1 (its later row), b = 2: ranks 0.5 and 1.0, and both rows of a read 0.5.
    assert a["benchmark"] == [pytest.approx(2 / 3)]
    assert a["cross_section_count"] == [3]


# ---------------------------------------------------------------- period summaries

def returns_panel(returns, n=5):
    """A constant factor of 1 with label r on each date, so each date's factor return is r."""
    frames = [one_date([1.0] * n, [r] * n, str(d.date()))
              for r, d in zip(returns, pd.bdate_range("2021-01-04", periods=len(returns)))]
    return table_of(pd.concat(frames))


@pytest.mark.parametrize("returns,ann,expected", [
    ([0.1, -0.2, 0.05], 252.0, {"factor_max_drawdown": (1.1 - 0.9) / 1.1, "factor_downside_volatility": 0.0}),
    ([-0.6, -0.6], 252.0, {"factor_max_drawdown": 1.2, "factor_downside_volatility": 0.0,
                           "factor_annual_return": -0.6 * 252}),
    ([0.02, 0.02, 0.02], 252.0, {"factor_sharpe": 0.02 / 1e-8 * math.sqrt(252), "factor_annual_volatility": 0.0}),
    ([0.03], 252.0, {"factor_sharpe": 0.0, "factor_annual_volatility": 0.0, "factor_annual_return": 0.03 * 252,
                     "long_sharpe": 0.0, "ic_ir": float("nan")}),
    ([0.1, -0.2, -0.1], 0.0, {"factor_annual_return": 0.0, "factor_sharpe": 0.0, "factor_annual_volatility": 0.0,
                              "factor_downside_volatility": 0.0, "long_annual_return": 0.0}),
    ([0.1, -0.2, -0.1], -4.0, {"factor_sharpe": 0.0, "factor_annual_volatility": 0.0, "long_sharpe": 0.0,
                               "factor_downside_volatility": float("nan")}),
])
def test_summary_literals(returns, ann, expected):
    s = analyze(returns_panel(returns), "f", "ret", ann_factor=ann)["summaries"][0]
    for key, value in expected.items():
        if math.isnan(value):
            assert math.isnan(s[key]), key
        else:
            assert s[key] == pytest.approx(value, rel=1e-12), key


def test_groups_option_picks_the_long_group_and_the_group_keys():
    t = returns_panel([0.1, -0.2, 0.05])
    for groups, keys in [(0, 2), (1, 2), (2, 2), (3, 3), (10, 10)]:
        r = analyze(t, "f", "ret", groups=groups)
        assert [k for k in r["atomic"] if k.startswith("qret_g")] == [f"qret_g{k}" for k in range(keys)]
        s = r["summaries"][0]
        assert [k for k in s if k.startswith("qaggret_g")] == [f"qaggret_g{k}" for k in range(keys)]
    # groups = 0: no long group; groups = 1: the lowest group (all pairs fall in group 0 here).
    s0 = analyze(t, "f", "ret", groups=0)["summaries"][0]
    assert (s0["long_annual_return"], s0["long_sharpe"], s0["long_max_drawdown"]) == (0.0, 0.0, 0.0)
    s1 = analyze(t, "f", "ret", groups=1)["summaries"][0]
    assert s1["long_annual_return"] == pytest.approx(252 * (0.1 - 0.2 + 0.05) / 3)


def test_empty_period_and_no_dates():
    r = analyze(TABLE, "f", "ret", groups=0, segments={"none": ["2030-01-01", None], "back": ["2022-02-01", "2022-01-01"]})
    for s in r["summaries"][1:]:
        assert (s["start_date"], s["end_date"], s["observation_count"], s["cross_section_count"]) == ("", "", 0, 0)
        assert (s["factor_annual_volatility"], s["factor_downside_volatility"]) == (0.0, 0.0)
        assert all(math.isnan(s[k]) for k in ("ic_mean", "factor_sharpe", "long_sharpe", "excess_aggregate_return",
                                              "factor_rank_autocorr", "factor_max_drawdown"))
        assert (s["monotonicity_5"], s["monotonicity_8"], s["monotonicity_10"]) == (0.0, 0.0, 0.0)
        assert not [k for k in s if k.startswith("qaggret")]
    # An expression failing everywhere with dropna: no dates, the keys still there.
    with pytest.warns(RuntimeWarning, match=r"^factor 'Log\(\$ret\) \* \$nosuch' failed for 24 of 24 instruments"):
        r = analyze(TABLE, "f", "Log($ret) * $nosuch", dropna=True, segments={"x": []})
    assert list(r) == ["atomic", "summaries"]
    assert all(v == [] for v in r["atomic"].values()) and len(r["atomic"]) == 11
    assert [s["segment"] for s in r["summaries"]] == ["total_summary", "x"]


def test_rank_autocorr_and_monotonicity_literals():
    f = np.arange(1.0, 11.0)
    same = pd.concat([one_date(f, f, "2021-01-04"), one_date(f, f, "2021-01-05")])
    s = analyze(table_of(same), "f", "ret")["summaries"][0]
    assert (s["factor_rank_autocorr"], s["monotonicity_5"], s["monotonicity_10"]) == (1.0, 1.0, 1.0)
    flipped = pd.concat([one_date(f, -f, "2021-01-04"), one_date(f[::-1], -f[::-1], "2021-01-05")])
    s = analyze(table_of(flipped), "f", "ret")["summaries"][0]
    assert s["factor_rank_autocorr"] == pytest.approx(-1.0)
    assert s["monotonicity_5"] == pytest.approx(-1.0)
    # A constant cross-section on the middle date breaks both pairs; one date alone gives NaN.
    const = pd.concat([one_date(f, f, "2021-01-04"), one_date(f * 0, f, "2021-01-05"), one_date(f, f, "2021-01-06")])
    assert math.isnan(analyze(table_of(const), "f", "ret")["summaries"][0]["factor_rank_autocorr"])
    s = analyze(table_of(one_date(f, f)), "f", "ret", winsor=0.3)["summaries"][0]
    assert math.isnan(s["factor_rank_autocorr"]) and s["monotonicity_5"] == 1.0  # winsor leaves it alone
    # With dropna off a date counts from two pairs, NaN pairs included: (1, 5) and (NaN, 3) give group 0
    # the mean 5 while the other totals stay 0 and still take part in the ranking. With dropna on the
    # date holds a single pair and adds nothing.
    t = table_of(one_date([1.0, np.nan], [5.0, 3.0]))
    s = analyze(t, "f", "ret")["summaries"][0]
    for n in (5, 8, 10):
        assert s[f"monotonicity_{n}"] == pytest.approx(-math.sqrt(3 / (n + 1)), rel=1e-12)
    assert analyze(t, "f", "ret", dropna=True)["summaries"][0]["monotonicity_5"] == 0.0


# ---------------------------------------------------------------- segments

@pytest.mark.parametrize("bounds,first,last", [
    ([], "2022-01-03", None), ([None], "2022-01-03", None), ([None, None], "2022-01-03", None),
    (["2022/01/05", "2022-01-05T00:00:00"], "2022-01-03", None), (["", "x"], "2022-01-03", None),
    (["2022-01-05"], "2022-01-05", None),
    (["2022-01-05", "2022-01-10"], "2022-01-05", "2022-01-07"),  # end exclusive
    (["2022-01-05", "2022-01-10 00:00:01", "ignored"], "2022-01-05", "2022-01-10"),
    ((None, "2022-01-05 12:00:00"), "2022-01-03", "2022-01-05"),
])
def test_segment_bounds(bounds, first, last):
    r = analyze(TABLE, "f", "ret", segments={"seg": bounds})
    total, seg = r["summaries"]
    assert seg["segment"] == "seg"
    assert seg["start_date"] == first
    assert seg["end_date"] == (last or total["end_date"])


@pytest.mark.parametrize("bounds,empty", [
    (["2300-01-01"], True), ([None, "1600-01-01 10:00:00"], True), (["2300-01-01", "1600-01-01"], True),
    (["1600-01-01", "2300-01-01 10:00:00"], False),
])
def test_segment_bounds_beyond_the_timestamp_range(bounds, empty):
    """A bound no nanosecond timestamp can hold lies before or after every date."""
    total, seg = analyze(TABLE, "f", "ret", segments={"s": bounds})["summaries"]
    assert seg["observation_count"] == (0 if empty else total["observation_count"])


def test_segments_keep_insertion_order():
    class Ordered(dict):
        pass
    segs = Ordered(b=["2022-01-10"], a=[None, "2022-01-10"])
    r = analyze(TABLE, "f", "ret", segments=segs)
    assert [s["segment"] for s in r["summaries"]] == ["total_summary", "b", "a"]
    b, a = r["summaries"][1:]
    assert a["observation_count"] + b["observation_count"] == r["summaries"][0]["observation_count"]


@pytest.mark.parametrize("segments,message", [
    ({"s": "2022-01-05"}, "'str' cannot be extracted as a list"),
    ({"s": None}, "'NoneType' object cannot be converted to 'Sequence'"),
    ({"s": {"a": 1}}, "'dict' object cannot be converted to 'Sequence'"),
    ({1: []}, "'int' object cannot be converted to 'str'"),
    ({"s": ["2022-01-05", "2022-01-06", 1]}, "'int' object cannot be converted to 'str'"),
])
def test_segment_entry_errors_are_raised_unwrapped(segments, message):
    with pytest.raises(TypeError) as e:
        analyze(TABLE, "f", "ret", segments={"ok": [], **segments})
    assert message in str(e.value) and "argument" not in str(e.value)
    # Evaluation comes first: a compile error wins over a bad entry.
    with pytest.raises(LirnFactorError):
        analyze(TABLE, "Nope($f)", "ret", segments=segments)


# ---------------------------------------------------------------- arguments and errors

def test_field_names_and_ignored_options():
    base = analyze(TABLE, "$f", "$ret")
    for kwargs in [{}, {"norm": "robust"}, {"norm": "Robust", "by_date": False, "cs_zscore": True,
                                            "norm_q": float("nan"), "workers": 3}]:
        r = analyze(TABLE, "f", "ret", **kwargs)
        assert r["atomic"]["dt"] == base["atomic"]["dt"]
        assert_close(r["atomic"]["ic"], base["atomic"]["ic"], rel=0)
    r = analyze(TABLE, "f + 1", "ret")  # "$f + 1"
    assert_close(r["atomic"]["ic"], base["atomic"]["ic"])
    r = analyze(TABLE, "f", "ret", True, 252, np.bool_(True), 0, 0.0, np.False_, "none", 0.05, 0, None)
    assert len(r["atomic"]) == 8


@pytest.mark.parametrize("kwargs,error,message", [
    ({"dropna": 1}, TypeError, "argument 'dropna': 'int' object cannot be converted to 'bool'"),
    ({"by_date": None}, TypeError, "argument 'by_date': 'NoneType' object cannot be converted to 'bool'"),
    ({"groups": -1}, OverflowError, None),
    ({"groups": 2.0}, TypeError, "argument 'groups': "),
    ({"workers": 2 ** 64}, OverflowError, None),
    ({"ann_factor": "x"}, TypeError, "argument 'ann_factor': "),
    ({"norm_q": None}, TypeError, "argument 'norm_q': "),
    ({"norm": 1}, TypeError, "argument 'norm': 'int' object cannot be converted to 'str'"),
    ({"segments": [1]}, TypeError, "argument 'segments': 'list' object cannot be converted to 'dict'"),
    ({"factor": 1}, TypeError, "argument 'factor': 'int' object cannot be converted to 'str'"),
    ({"groups": 1001}, ValueError, "groups must be at most 1000"),
    ({"nope": 1}, TypeError, "_analyze_ic_arrow() got an unexpected keyword argument 'nope'"),
])
def test_argument_errors(kwargs, error, message):
    args = {"table": TABLE, "factor": "f", "label": "ret", **kwargs}
    with pytest.raises(error) as e:
        analyze(**args)
    if message:
        assert str(e.value).startswith(message)
    if error is OverflowError:
        assert "argument" not in str(e.value)


def test_binding_errors():
    with pytest.raises(TypeError, match=r"^_analyze_ic_arrow\(\) takes from 3 to 13 positional arguments but 14 were given$"):
        analyze(TABLE, "f", "ret", False, 252.0, True, 0, 0.0, False, "none", 0.05, 5, None, 1)
    with pytest.raises(TypeError, match=r"^_analyze_ic_arrow\(\) missing 2 required positional arguments: 'factor' and 'label'$"):
        analyze(TABLE)
    with pytest.raises(TypeError, match=r"^_analyze_ic_arrow\(\) got multiple values for argument 'factor'$"):
        analyze(TABLE, "f", "ret", factor="f")


def test_pipeline_errors():
    with pytest.raises(ValueError, match="^empty input$"):
        analyze(pa.Table.from_batches([], TABLE.schema), "f", "ret")
    with pytest.raises(LirnFactorError, match="^evaluation error: no data in ComputeResult$"):
        # pyarrow tables drop empty batches; this object lists one.
        empty = TABLE.to_batches()[0].slice(0, 0)
        analyze(types.SimpleNamespace(schema=TABLE.schema, to_batches=lambda: [empty]), "CSRank($f)", "ret")
    with pytest.raises(LirnFactorError, match="column 'dt' not found"):
        analyze(TABLE.drop_columns(["dt"]), "f", "ret")
    with pytest.raises(LirnFactorError, match="^unknown operator: "):
        analyze(TABLE, "f", "Nope($ret)")
    with pytest.raises(LirnFactorError, match="^unknown operator: .*First"):
        analyze(TABLE, "First($f)", "Second($ret)")
    with pytest.raises(AttributeError):
        analyze(None, "f", "ret")


WINDOW_ERROR = "argument error in operator: window must be a finite non-negative number, got -3"


@pytest.mark.parametrize("factor,label,warned", [
    ("clsoe", "ret", [("$clsoe", "field not found: clsoe")]),
    ("f", "Ref($rett, -1)", [("Ref($rett, -1)", "field not found: rett")]),
    ("nope", "nope", [("$nope", "field not found: nope")]),  # the label is the factor: one warning
    ("CSRank(TSSum($f, -3))", "nope", [("CSRank(TSSum($f, -3))", WINDOW_ERROR), ("$nope", "field not found: nope")]),
    ("f", "ret", []),
])
def test_an_expression_failing_for_every_instrument_warns_under_its_evaluated_text(factor, label, warned):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = analyze(TABLE, factor, label)
    assert [(w.category, str(w.message)) for w in caught] == [
        (RuntimeWarning, f"factor '{name}' failed for 24 of 24 instruments: {error}") for name, error in warned]
    assert list(r) == ["atomic", "summaries"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        if warned:
            with pytest.raises(RuntimeWarning, match=f"^factor '{re.escape(warned[0][0])}' failed"):
                analyze(TABLE, factor, label)


def test_docstring():
    assert analyze.__doc__ == (
        "Analyze IC. Input is a pyarrow.Table, returns structured Python dict.\n\n"
        'Returns {"atomic": {...}, "summaries": [{...}, ...]} where:\n'
        "- atomic: per-date arrays (dt, ic, rank_ic, etc.)\n"
        "- summaries: list of IcRichSummaryResult dicts (total_summary + user segments)")


def test_results_do_not_depend_on_the_thread_count(tmp_path):
    script = (
        "import sys, pickle; sys.path.insert(0, sys.argv[2]);"
        "import test_analyze_ic as t;"
        "r = t.analyze(t.TABLE, 'CSZscore($f)', 'ret', winsor=0.05, segments={'a': ['2022-01-10']});"
        "pickle.dump(repr(r), open(sys.argv[1], 'wb'))")
    results = []
    for threads in ["1", "5"]:
        path = tmp_path / f"out{threads}.pkl"
        run_with_threads(threads, script, str(path), os.path.dirname(__file__))
        results.append(pd.read_pickle(path))
    assert results[0] == results[1]
