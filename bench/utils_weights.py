"""Benchmark of the utils weight functions against pandas and polars on one generated panel.

    .venv/bin/python bench/utils_weights.py            # 3000 instruments x 1000 dates
    .venv/bin/python bench/utils_weights.py --small    # 300 x 200
    .venv/bin/python bench/utils_weights.py --threads 4

Each peer computes the same weights (checked for agreement) and the best of --repeat runs is printed
with the ratio peer / lirn. event_driven_weights has no vectorised peer (it is a per-instrument state
machine); its time is printed per million rows.
"""
from __future__ import annotations

from bench_panel import best_with_result, parse_args

ARGS = parse_args(__doc__, instruments=3000, dates=1000, small=(300, 200), repeat=3)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import polars as pl  # noqa: E402
import pyarrow as pa  # noqa: E402

from lirn_factor_rs._lirn_factor_rs import utils  # noqa: E402


def make_batch(n_inst, n_dates, seed=3):
    rng = np.random.default_rng(seed)
    dt = np.repeat(np.arange(n_dates, dtype=np.int64) * 86_400_000_000_000, n_inst)
    names = np.array([f"S{i:05d}" for i in range(n_inst)])
    symbol = pa.array(np.tile(names, n_dates).tolist(), pa.string())
    factor = rng.standard_normal(len(dt))
    signal = rng.choice([-1.0, 0.0, 0.0, 0.0, 0.0, 1.0], len(dt))
    price = 50 * np.exp(np.cumsum(rng.normal(0, 0.02, (n_dates, n_inst)), axis=0)).ravel()
    return pa.record_batch({"dt": dt, "symbol": symbol, "f": factor, "sig": signal, "px": price})


def best(fn):
    return best_with_result(fn, ARGS.repeat)


def report(name, lirn_time, peers):
    row = f"{name:<28} lirn {lirn_time * 1e3:8.1f} ms"
    for peer, t in peers.items():
        row += f" | {peer} {t * 1e3:8.1f} ms ({t / lirn_time:5.1f}x)"
    print(row)


def main():
    b = make_batch(ARGS.instruments, ARGS.dates)
    n = b.num_rows
    pdf = b.to_pandas()
    plf = pl.from_arrow(b)
    print(f"{ARGS.instruments} instruments x {ARGS.dates} dates = {n} rows, {ARGS.threads} threads")

    # Cross-sectional sorting, equal weights: top and bottom 20% of each date by factor.
    def cs_pandas():
        g = pdf.groupby("dt", sort=False)["f"]
        rank = g.rank(method="first", ascending=False)
        size = g.transform("size")
        n_top = np.floor(0.2 * size)
        long, short = rank <= n_top, rank > size - n_top
        return np.where(long, 0.5 / n_top.where(n_top > 0, 1), np.where(short, -0.5 / n_top.where(n_top > 0, 1), 0.0))

    def cs_polars():
        rank = pl.col("f").rank("ordinal", descending=True).over("dt")
        size = pl.len().over("dt")
        n_top = (size.cast(pl.Float64) * 0.2).floor()
        return plf.select(
            pl.when(rank <= n_top).then(0.5 / n_top)
            .when(rank > size - n_top).then(-0.5 / n_top)
            .otherwise(0.0)
        ).to_series().to_numpy()

    t_lirn, w = best(lambda: utils.cs_sorting_weights(b, "f", 0.2, 0.2, "equal").to_numpy())
    t_pd, w_pd = best(cs_pandas)
    t_pl, w_pl = best(cs_polars)
    assert np.allclose(w, w_pd) and np.allclose(w, w_pl)
    report("cs_sorting_weights equal", t_lirn, {"pandas": t_pd, "polars": t_pl})

    # Direct exposure, z-score with leverage 1 and no clamp.
    def de_pandas():
        g = pdf.groupby("dt", sort=False)["f"]
        z = (pdf["f"] - g.transform("mean")) / g.transform("std")
        return (z / z.abs().groupby(pdf["dt"]).transform("sum")).to_numpy()

    def de_polars():
        z = (pl.col("f") - pl.col("f").mean().over("dt")) / pl.col("f").std().over("dt")
        return plf.select(z / z.abs().sum().over("dt")).to_series().to_numpy()

    t_lirn, w = best(lambda: utils.direct_exposure_weights(b, "f", "zscore", 1.0, False, 1.0, 0.0).to_numpy())
    t_pd, w_pd = best(de_pandas)
    t_pl, w_pl = best(de_polars)
    assert np.allclose(w, w_pd) and np.allclose(w, w_pl)
    report("direct_exposure_weights z", t_lirn, {"pandas": t_pd, "polars": t_pl})

    t_lirn, w = best(lambda: utils.event_driven_weights(b, "sig", "px", 5, 300.0))
    print(f"{'event_driven_weights':<28} lirn {t_lirn * 1e3:8.1f} ms ({t_lirn / n * 1e9:.1f} ns per row)")


if __name__ == "__main__":
    main()
