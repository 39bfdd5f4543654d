"""Nested cross-section operators through _compute_arrow, checked against pandas groupby(dt) and scipy."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest
from scipy import stats

from lirn_factor_rs import _lirn_factor_rs as core

pytestmark = pytest.mark.skipif(not hasattr(core, "_compute_arrow"), reason="_compute_arrow is not built yet")

SYMBOLS = [f"S{k:02d}" for k in range(12)]
DATES = pd.date_range("2021-03-01 09:30", periods=50, freq="D")


@pytest.fixture(scope="module")
def frame():
    """Instruments sorted by name with rows in date order; NaN, ties, gaps and a lone date."""
    rng = np.random.default_rng(5)
    parts = []
    for k, sym in enumerate(SYMBOLS):
        keep = rng.random(len(DATES)) > 0.15          # dates an instrument lacks
        keep[:2] = True
        if k > 0:
            keep[-1] = False                            # the last date has one instrument only
        x = np.round(rng.normal(0, 2, len(DATES)), 1)   # rounding makes exact ties
        x[rng.random(len(DATES)) < 0.1] = np.nan
        x[1] = 0.5 if k % 3 else -0.0                   # heavy ties on the second date
        parts.append(pd.DataFrame({"dt": DATES[keep], "symbol": sym, "x": x[keep]}))
    return pd.concat(parts, ignore_index=True)


def compute(frame, exprs):
    out = core._compute_arrow(pa.Table.from_pandas(frame, preserve_index=False), exprs).to_pandas()
    assert list(out["symbol"].astype(str)) == list(frame["symbol"])
    return out


def by_date(frame, fn):
    """fn over the valid values of each date, written to that date's valid rows."""
    result = pd.Series(np.nan, index=frame.index)
    for _, idx in frame.groupby("dt").groups.items():
        x = frame.loc[idx, "x"]
        v = x.dropna()
        if len(v):
            result[v.index] = fn(v.to_numpy(), v.to_numpy())
    return result.to_numpy()


def population_skew(v, _):
    return stats.skew(v, bias=True) if len(v) >= 3 and np.var(v) > 0 else np.nan


def population_kurt(v, _):
    return stats.kurtosis(v, fisher=True, bias=True) if len(v) >= 4 and np.var(v) > 0 else np.nan


def zscore(v, x):
    if len(v) < 2:
        return np.nan
    s = np.std(v, ddof=1)
    return (x - v.mean()) / s if s >= 1e-14 else np.nan


ORACLES = {
    "CSRank($x)": lambda v, x: pd.Series(v).rank(pct=True, method="average").to_numpy(),
    "CSMean($x)": lambda v, x: v.mean(),
    "CSStd($x)": lambda v, x: np.std(v, ddof=1) if len(v) > 1 else 0.0,
    "CSSkew($x)": population_skew,
    "CSKurt($x)": population_kurt,
    "CSMedian($x)": lambda v, x: np.median(v),
    "CSZscore($x)": zscore,
    "CSScale($x, 2)": lambda v, x: 2 * x / np.abs(v).sum() if np.abs(v).sum() != 0 else np.nan,
}


@pytest.mark.parametrize("expr", list(ORACLES))
def test_nested_statistic_matches_groupby(frame, expr):
    # "+ 0" keeps the operator below the root, so it is evaluated per instrument against the panel.
    out = compute(frame, [f"{expr} + 0"])
    expected = by_date(frame, ORACLES[expr])
    np.testing.assert_allclose(out[f"{expr} + 0"].to_numpy(), expected, rtol=1e-12, atol=1e-12, equal_nan=True)


def test_nested_operator_inside_a_rolling_window(frame):
    expr = "Mean(CSRank($x), 3)"
    out = compute(frame, [expr])
    rank = pd.Series(by_date(frame, ORACLES["CSRank($x)"]), index=frame.index)
    expected = rank.groupby(frame["symbol"]).transform(lambda s: s.rolling(3, min_periods=1).mean())
    np.testing.assert_allclose(out[expr].to_numpy(), expected.to_numpy(), rtol=1e-12, equal_nan=True)


def test_nested_and_root_operators_agree_on_exact_data(frame):
    for op in ["CSRank", "CSMean", "CSMedian", "CSScale"]:
        out = compute(frame, [f"{op}($x)", f"{op}($x) * 1"])
        np.testing.assert_array_equal(out[f"{op}($x)"].to_numpy(), out[f"{op}($x) * 1"].to_numpy())


def small(rows):
    """rows: (dt text, symbol, x)"""
    return pd.DataFrame(
        {"dt": pd.to_datetime([r[0] for r in rows]), "symbol": [r[1] for r in rows], "x": [r[2] for r in rows]}
    )


EDGE_CASES = [
    # A near-tie (below by half an ulp of 1) counts once, as a tie: both ranks 0.75.
    ("CSRank($x) + 0", [("2024-01-02", "A", 1.0), ("2024-01-02", "B", 1.0 - 1.1102230246251565e-16)], [0.75, 0.75]),
    # Standard deviation below 1e-14: no z-score.
    ("CSZscore($x) + 0", [("2024-01-02", "A", 1.0), ("2024-01-02", "B", 1.0 + 1e-15), ("2024-01-02", "C", 1.0)],
     [np.nan] * 3),
    ("CSScale($x, 2) + 0", [("2024-01-02", "A", 0.0), ("2024-01-02", "B", 0.0)], [np.nan, np.nan]),
    # A repeated date-time: the instrument's later row is the one the others see; its own rows keep their x.
    ("CSRank($x) + 0", [("2024-01-02", "A", 9.0), ("2024-01-02", "A", 2.0), ("2024-01-02", "B", 3.0),
                        ("2024-01-02", "C", 1.0)], [3.5 / 3, 2 / 3, 1.0, 1 / 3]),
    # One instrument: rank 1 and std 0 where x is valid, NaN where it is not.
    ("CSRank($x) + 0", [("2024-01-02", "A", 2.0), ("2024-01-03", "A", np.nan)], [1.0, np.nan]),
    ("CSStd($x) + 0", [("2024-01-02", "A", 2.0), ("2024-01-03", "A", np.nan)], [0.0, np.nan]),
    ("CSScale($x) + 0", [("2024-01-02", "A", 2.0), ("2024-01-03", "A", -4.0), ("2024-01-04", "A", 0.0)],
     [1.0, -1.0, np.nan]),
    # Date-times are compared whole: two times of one day are two cross-sections.
    ("CSMean($x) + 0", [("2024-01-02 09:30", "A", 1.0), ("2024-01-02 15:00", "A", 5.0),
                        ("2024-01-02 09:30", "B", 3.0), ("2024-01-02 15:00", "B", 7.0)], [2.0, 6.0, 2.0, 6.0]),
]


@pytest.mark.parametrize("expr,rows,expected", EDGE_CASES)
def test_edge_cases(expr, rows, expected):
    out = compute(small(rows), [expr])
    np.testing.assert_allclose(out[expr].to_numpy(), expected, rtol=0, atol=1e-15, equal_nan=True)


def test_calls_never_share_tables():
    # The same expression over different data in consecutive calls.
    for scale in [1.0, 10.0, -3.0]:
        frame = small([("2024-01-02", "A", 1.0 * scale), ("2024-01-02", "B", 3.0 * scale)])
        out = compute(frame, ["CSMean($x) + 0"])
        np.testing.assert_array_equal(out["CSMean($x) + 0"].to_numpy(), [2.0 * scale, 2.0 * scale])


def test_instrument_whose_child_fails_takes_no_part():
    # Corr against A's series fails for C (another length), so C's rows are NaN and A and B are ranked
    # between themselves only.
    frame = small([("2024-01-02", "A", 1.0), ("2024-01-03", "A", 4.0), ("2024-01-04", "A", 2.0),
                   ("2024-01-05", "A", 8.0),
                   ("2024-01-02", "B", 2.0), ("2024-01-03", "B", 3.0), ("2024-01-04", "B", 5.0),
                   ("2024-01-05", "B", 7.0),
                   ("2024-01-02", "C", 0.0), ("2024-01-03", "C", 9.0), ("2024-01-04", "C", 9.0)])
    expr = "CSRank(If(Corr($x, ChangeInstrument('A', $x), 2) > 2, 0, $x)) + 0"
    out = compute(frame, [expr])
    np.testing.assert_array_equal(out[expr].to_numpy(),
                                  [0.5, 1.0, 0.5, 1.0, 1.0, 0.5, 1.0, 0.5, np.nan, np.nan, np.nan])


def chain(links, link):
    """v0 = $x, then `links` statements v{i} = link(v{i-1}); the last variable is the result."""
    lines = ["v0 = $x"] + [f"v{i} = " + link.format(v=f"v{i - 1}") for i in range(1, links + 1)]
    return "\n".join(lines + [f"v{links}"])


def date_means(x):
    """CSMean(x) on an instruments x dates grid (NaN: no value): each date's mean summed in instrument
    order from -0.0, as the engine sums; NaN where x is."""
    total = np.full(x.shape[1], -0.0)
    for row in x:
        total = total + np.where(np.isnan(row), -0.0, row)
    count = (~np.isnan(x)).sum(axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(np.isnan(x), np.nan, total / count)


def date_ranks(x):
    out = np.full_like(x, np.nan)
    for d in range(x.shape[1]):
        valid = ~np.isnan(x[:, d])
        out[valid, d] = pd.Series(x[valid, d]).rank(pct=True, method="average").to_numpy()
    return out


def repeat(step, x, links):
    for _ in range(links):
        x = step(x)
    return x


CHAIN_SHAPES = {
    # Ranking ranks gives the same ranks: the chain equals one CSRank.
    "CSRank({v})": lambda x, links: date_ranks(x),
    "{v} - CSMean({v})": lambda x, links: repeat(lambda v: v - date_means(v), x, links),
    # The cross-section's child is not the variable itself: each level reads the level below twice.
    "{v} - CSMean({v} * 2)": lambda x, links: repeat(lambda v: v - date_means(v * 2), x, links),
}


@pytest.mark.parametrize("link", list(CHAIN_SHAPES))
def test_long_statement_chains_of_nested_cross_sections(link):
    # 2000 statements, each a nested cross-section over the one before: every level's table is built
    # once, from the level below, so the whole chain costs what its nodes cost.
    rng = np.random.default_rng(9)
    links, dates = 2000, 40
    listed = [0, 0, 3, 0, 7, 0]                      # two instruments start late
    x = rng.normal(0, 1, (len(listed), dates))
    x[rng.random(x.shape) < 0.1] = np.nan
    for k, start in enumerate(listed):
        x[k, :start] = np.nan
    frame = pd.concat([pd.DataFrame({"dt": DATES[:dates][start:], "symbol": f"S{k}", "x": x[k, start:]})
                       for k, start in enumerate(listed)], ignore_index=True)
    text = chain(links, link)
    out = compute(frame, [text])
    expected = CHAIN_SHAPES[link](x, links)
    expected = np.concatenate([expected[k, start:] for k, start in enumerate(listed)])
    assert np.isfinite(expected).sum() > 150
    np.testing.assert_array_equal(out[text].to_numpy(), expected)
