"""Side-by-side benchmark of the IC analysis: lirn_factor_rs against pandas and polars on one panel.

    .venv/bin/python bench/ic.py                  # 3000 instruments x 2500 dates
    .venv/bin/python bench/ic.py --small          # 300 x 500
    .venv/bin/python bench/ic.py --threads 4

Every engine computes the per-date Pearson IC, rank IC, mean label and five quantile-group mean labels
of a factor against a label; lirn also builds its summaries. Results are checked for agreement and the
best time of two runs of each peer is printed with the ratios peer / lirn. The analysis is also set
against the cost of its inputs: _compute_arrow of the factor's and the label's per-date ranks on the
same table, the two timed in turn --repeat times (best of each; ratio analysis / compute, aimed at 2 or
less).
"""
from __future__ import annotations

from bench_panel import best_of, best_with_result, parse_args

ARGS = parse_args(__doc__, instruments=3000, dates=2500, small=(300, 500), repeat=5)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import polars as pl  # noqa: E402
import pyarrow as pa  # noqa: E402

from lirn_factor_rs import _lirn_factor_rs as lirn  # noqa: E402


def make_table(instruments, dates):
    rng = np.random.default_rng(7)
    n = instruments * dates
    dt = np.repeat(pd.bdate_range("2010-01-04", periods=dates).values, instruments)
    sym = np.tile(np.array([f"S{i:05d}" for i in range(instruments)]), dates)
    f = rng.normal(0, 1, n)
    ret = 0.01 * f + rng.normal(0, 0.02, n)
    f[rng.random(n) < 0.02] = np.nan
    return pa.table({"dt": dt, "symbol": sym, "f": f, "ret": ret})


def best(fn):
    return best_with_result(fn, 2)


def main():
    table = make_table(ARGS.instruments, ARGS.dates)
    pdf = table.to_pandas()
    plf = pl.from_arrow(table)
    print(f"{ARGS.instruments} instruments x {ARGS.dates} dates = {table.num_rows} rows, {ARGS.threads} threads")

    def with_pandas():
        g = pdf.groupby("dt", sort=True)
        ic = g.apply(lambda x: x["f"].corr(x["ret"]), include_groups=False)
        rank = pdf.groupby("dt")[["f", "ret"]].rank()
        rank["dt"] = pdf["dt"]
        ric = rank.groupby("dt", sort=True).apply(lambda x: x["f"].corr(x["ret"]), include_groups=False)
        bench = g["ret"].mean()
        q = g["f"].transform(lambda s: pd.qcut(s, 5, labels=False, duplicates="drop"))
        groups = pdf.assign(q=q).groupby(["dt", "q"])["ret"].mean().unstack()
        return ic.to_numpy(), ric.to_numpy(), bench.to_numpy(), groups

    def with_polars():
        out = plf.group_by("dt").agg(
            pl.corr("f", "ret").alias("ic"),
            pl.corr("f", "ret", method="spearman").alias("rank_ic"),
            pl.col("ret").mean().alias("benchmark"),
        ).sort("dt")
        return out

    t_lirn = t_ranks = float("inf")
    for _ in range(ARGS.repeat):  # in turn, so that both meet the same load
        t, res = best_with_result(lambda: lirn._analyze_ic_arrow(table, "f", "ret"), 1)
        t_lirn = min(t_lirn, t)
        t_ranks = min(t_ranks, best_of(lambda: lirn._compute_arrow(table, ["CSRank($f)", "CSRank($ret)"]), 1))
    t_pd, (ic, ric, bench, _) = best(with_pandas)
    t_pl, _ = best(with_polars)
    atomic = res["atomic"]
    assert np.allclose(atomic["ic"], ic, equal_nan=True)
    assert np.allclose(atomic["rank_ic"], ric, equal_nan=True)
    assert np.allclose(atomic["benchmark"], bench, equal_nan=True)
    print(f"{'_analyze_ic_arrow':<20} lirn {t_lirn * 1e3:9.1f} ms | pandas {t_pd * 1e3:9.1f} ms "
          f"({t_pd / t_lirn:5.1f}x) | polars (IC, rank IC, mean only) {t_pl * 1e3:9.1f} ms ({t_pl / t_lirn:5.1f}x)")
    print(f"{'inputs':<20} _compute_arrow(t, ['CSRank($f)', 'CSRank($ret)']) {t_ranks * 1e3:9.1f} ms | "
          f"analysis / compute {t_lirn / t_ranks:5.2f} (target <= 2)")


if __name__ == "__main__":
    main()
