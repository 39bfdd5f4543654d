"""Quickstart: compute a dozen typical alpha factors on a generated daily panel.

    .venv/bin/python examples/quickstart.py

The panel has a few hundred instruments over a few years of business days, with missing
values, trading gaps and instruments that list late, like real market data.
"""
import time

import numpy as np
import pandas as pd
import pyarrow as pa

from lirn_factor_rs import _lirn_factor_rs as lirn


def generated_panel(n_instruments=300, n_days=750, seed=42):
    rng = np.random.default_rng(seed)
    days = pd.bdate_range("2022-01-03", periods=n_days)
    frames = []
    for i in range(n_instruments):
        first = 0 if rng.random() < 0.8 else int(rng.integers(20, n_days // 2))  # late listing
        d = days[first:]
        d = d[rng.random(len(d)) > 0.01]  # trading gaps
        close = 20 * np.exp(np.cumsum(rng.normal(0.0003, 0.02, len(d))))
        open_ = close * np.exp(rng.normal(0, 0.004, len(d)))
        frames.append(pd.DataFrame({
            "dt": d,
            "symbol": f"{600000 + i}.SH",
            "open": open_,
            "high": np.maximum(open_, close) * (1 + np.abs(rng.normal(0, 0.008, len(d)))),
            "low": np.minimum(open_, close) * (1 - np.abs(rng.normal(0, 0.008, len(d)))),
            "close": close,
            "volume": np.exp(rng.normal(14, 0.8, len(d))).round(),
        }))
    df = pd.concat(frames, ignore_index=True).sort_values(["dt", "symbol"], kind="stable")
    df.loc[df.sample(frac=0.005, random_state=seed).index, "volume"] = np.nan  # missing values
    return pa.Table.from_pandas(df, preserve_index=False)


FACTORS = {
    # time series, per instrument
    "ret_1d": "$close / Ref($close, 1) - 1",
    "mom_20": "$close / Ref($close, 20) - 1",
    "ma_gap": "$close / Mean($close, 10) - 1",
    "vol_20": "Std($close / Ref($close, 1) - 1, 20)",
    "range": "($high - $low) / $close",
    "pv_corr": "Corr($close, Log($volume + 1), 20)",
    "ema_trend": "EMA($close, 12) / EMA($close, 26) - 1",
    "rank_60": "Rank($close, 60)",
    # cross-section at the root, per date
    "cs_mom": "CSRank(Mean($close, 5) / Ref($close, 20))",
    "cs_volume": "CSZscore(Log($volume + 1))",
    # a cross-section nested inside a time series
    "rank_corr": "Corr(CSRank($open), CSRank($volume), 10)",
    # statements with variables
    "sharpe_20": "r = $close / Ref($close, 1) - 1\nMean(r, 20) / Std(r, 20)",
}


def main():
    table = generated_panel()
    n_sym = len(set(table.column("symbol").to_pylist()))
    print(f"input: {table.num_rows:,} rows, {n_sym} instruments, columns {table.column_names}")

    t0 = time.perf_counter()
    out = lirn._compute_arrow(table, list(FACTORS.values()), factor_names=list(FACTORS))
    elapsed = time.perf_counter() - t0
    print(f"computed {len(FACTORS)} factors in {elapsed * 1000:.0f} ms -> {out.num_rows:,} rows, "
          f"schema {[f'{f.name}: {f.type}' for f in out.schema][:3]} ...\n")

    df = out.to_pandas()
    summary = pd.DataFrame({
        "expression": [e.replace("\n", "; ") for e in FACTORS.values()],
        "coverage": [df[n].notna().mean() for n in FACTORS],
        "mean": [df[n].mean() for n in FACTORS],
        "std": [df[n].std() for n in FACTORS],
    }, index=list(FACTORS))
    with pd.option_context("display.width", 160, "display.max_columns", None, "display.max_colwidth", 52,
                           "display.float_format", "{:.4f}".format):
        print(summary)
        last = df[df["dt"] == df["dt"].max()].set_index("symbol")
        print(f"\ntop 5 instruments by cs_mom on {df['dt'].max().date()}:")
        print(last.sort_values("cs_mom", ascending=False)[["cs_mom", "mom_20", "sharpe_20"]].head())

    # Failing input is reported, never a crash.
    try:
        lirn._compute_arrow(table, ["Mean($close, 5"])
    except lirn.LirnFactorError as e:
        print(f"\na malformed expression is reported: {e}")


if __name__ == "__main__":
    main()
