"""Compatibility operators benchmark: TSMax .. CSSqrt through _compute_arrow against pandas and numpy on
the same panel.

    .venv/bin/python bench/compat.py [--instruments 500] [--dates 2500] [--threads N]

"eval" is the call's time minus that of the plain field "$close" (import, panel, export); "ratio" is
the peer's time over the whole call's time (above 1: we are faster). Operators that recompute every
window (TSSkew, TSKurt, TSMad, TSProd, TSDecayLinear, TSRegBeta) are measured at their usual windows.
"""
from bench_panel import panel, parse_args, print_expression_table

ARGS = parse_args(__doc__, instruments=500, dates=2500)

import numpy as np  # noqa: E402
import pyarrow as pa  # noqa: E402

from lirn_factor_rs import _lirn_factor_rs as lirn  # noqa: E402


def main():
    df = panel(ARGS.instruments, ARGS.dates)
    table = pa.Table.from_pandas(df, preserve_index=False)
    print(f"panel: {ARGS.instruments} instruments x {ARGS.dates} dates, {ARGS.threads} threads")
    c, v = df["close"].to_numpy(), df["volume"].to_numpy()
    g = df.groupby("symbol", sort=False)
    roll = lambda col, w: g[col].rolling(w, min_periods=1)
    decay = np.arange(1, 11) / 55.0
    cases = [
        ("TSMax($close, 20)", "pandas", lambda: roll("close", 20).max()),
        ("TSStd($close, 20)", "pandas", lambda: roll("close", 20).std()),
        ("TSVar($close, 60, 0)", "pandas", lambda: roll("close", 60).var(ddof=0)),
        ("TSSkew($close, 20)", "pandas", lambda: roll("close", 20).skew()),
        ("TSKurt($close, 20)", "pandas", lambda: roll("close", 20).kurt()),
        ("TSMad($close, 20)", "pandas", lambda: roll("close", 20).median()),
        ("TSQuantile($close, 60, 0.2)", "pandas", lambda: roll("close", 60).quantile(0.2)),
        ("TSRank($close, 60)", "pandas", lambda: roll("close", 60).rank(pct=True)),
        ("TSArgMax($close, 20)", "pandas", lambda: roll("close", 20).apply(np.argmax, raw=True, engine="cython")),
        ("TSProd($close / 100, 10)", "pandas", lambda: roll("close", 10).apply(np.prod, raw=True)),
        ("TSDecayLinear($close, 10)", "numpy", lambda: np.convolve(c, decay[::-1], mode="full")[: c.size]),
        ("TSPctChange($close, 5)", "pandas", lambda: g["close"].pct_change(5, fill_method=None)),
        ("TSSumIf($volume, 20, $close > 100)", "pandas",
         lambda: (df["volume"] * (df["close"] > 100)).groupby(df["symbol"], sort=False).rolling(20, min_periods=1).sum()),
        ("TSCovariance($close, $volume, 20)", "pandas", lambda: g[["close", "volume"]].rolling(20, min_periods=1).cov()),
        ("TSCorr($close, $volume, 20)", "pandas", lambda: g[["close", "volume"]].rolling(20, min_periods=1).corr()),
        ("TSRegBeta($close, $volume, 20)", "pandas",
         lambda: g[["close", "volume"]].rolling(20, min_periods=2).cov()),
        ("CSMaxN($close, $volume, 100)", "numpy", lambda: np.maximum(np.maximum(c, v), 100.0)),
        ("CSLog1P($close)", "numpy", lambda: np.log(c + 1)),
    ]
    print_expression_table(lirn._compute_arrow, table, cases, width=40)


if __name__ == "__main__":
    main()
