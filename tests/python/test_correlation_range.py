"""Every rolling correlation stays within [-1, 1] (and every R² within [0, 1]), however its sums round."""
import numpy as np
import pyarrow as pa
import pytest

from lirn_factor_rs import _lirn_factor_rs as core


def compute(columns, exprs):
    n = len(next(iter(columns.values())))
    table = pa.table({"dt": pa.array(np.arange(n).astype("datetime64[D]").astype("datetime64[ns]")),
                      "symbol": ["A"] * n, **{k: np.asarray(v, dtype=float) for k, v in columns.items()}})
    out = core._compute_arrow(table, exprs)
    return {e: out.column(e).to_numpy(zero_copy_only=False) for e in exprs}


EXPRS = ["Corr($x, $y, 3)", "Corr($x, $y, 0)", "TSCorr($x, $y, 4)", "TSCorrel($x, $y, 2)", "TSCorrel($x, $y, 5)",
         "TSXyRsquare($x, $y, 3)", "TSXyRsquare($x, $y, 5)", "Rsquare($x, 3)", "TSAutoCorr($x, 3)",
         "TSNormLinearR2($x, 4)"]


@pytest.mark.parametrize("scale", [1.0, 1e3, 1e6])
def test_exactly_related_series_stay_within_one(scale):
    """On y = 2x + 1 and y = -3x + 7 every correlation is ±1 up to rounding, which must not carry it past."""
    rng = np.random.default_rng(int(scale))
    x = rng.normal(size=3000) * scale
    x[rng.random(3000) < 0.1] += 1e3 * scale  # jumps that leave rounding in running sums
    for y in (2.0 * x + 1.0, -3.0 * x + 7.0):
        out = compute({"x": x, "y": y}, EXPRS)
        for expr, got in out.items():
            assert np.isfinite(got).sum() > 2000, expr
            assert np.nanmax(np.abs(got)) <= 1.0, f"{expr} at scale {scale}: {got[np.abs(got) > 1][:3]}"


def test_two_pairs_after_a_large_one_round_to_minus_one():
    out = compute({"x": [1000, 1, 2], "y": [1000, 1, 0.3]}, ["Corr($x, $y, 2)", "TSCorr($x, $y, 2)"])
    for expr, got in out.items():
        assert got[2] == -1.0, expr
