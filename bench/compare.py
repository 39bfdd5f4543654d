"""Side-by-side benchmark: lirn_factor_rs against polars and pandas on one generated panel.

    .venv/bin/python bench/compare.py                 # 3000 instruments x 2500 dates
    .venv/bin/python bench/compare.py --small         # a quick run (300 x 500)
    .venv/bin/python bench/compare.py --threads 4     # same thread count for every engine

Every engine computes the same ~25 expressions in groups; results are checked for agreement
after the warm-up rows, and the time per group is printed with the ratios peer / lirn. polars runs
twice: from the pyarrow table inside the timing ("polars"), and on a frame already sorted by
(symbol, dt) and built before the timing, in its fastest idiom for sorted groups ("pl-sorted").
Peak memory of the lirn call is measured in a child process against the sizes of its input,
one panel copy and its output. The element-wise group is also set against its streaming floor: the
bytes the call must read (the key columns and the fields it reads) and write (its output) at the copy
bandwidth measured in the same run with the same thread count.
"""
from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import time

WARMUP_ROWS = 60


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--instruments", type=int, default=3000)
    p.add_argument("--dates", type=int, default=2500)
    p.add_argument("--small", action="store_true", help="300 instruments x 500 dates")
    p.add_argument("--threads", type=int, default=os.cpu_count())
    p.add_argument("--repeat", type=int, default=5, help="best of N runs per group (the machine may be shared)")
    p.add_argument("--groups", nargs="+", metavar="GROUP", help="only these groups (names as printed)")
    p.add_argument("--memory-child", metavar="PATH", help=argparse.SUPPRESS)
    p.add_argument("--memory-group", metavar="GROUP", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.small:
        args.instruments, args.dates = 300, 500
    return args


ARGS = parse_args()
# Thread counts must be fixed before the engines start their pools.
os.environ["LIRN_NUM_THREADS"] = str(ARGS.threads)
os.environ["POLARS_MAX_THREADS"] = str(ARGS.threads)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402

from lirn_factor_rs import _lirn_factor_rs as lirn  # noqa: E402

FIELDS = ["open", "high", "low", "close", "volume"]


def make_panel(n_inst: int, n_dates: int, seed: int = 7) -> pa.Table:
    """Random-walk daily bars with 2% missing values and late listings, rows in date order."""
    rng = np.random.default_rng(seed)
    dates = pd.bdate_range("2014-01-01", periods=n_dates).values.astype("datetime64[ns]")
    listing = np.where(rng.random(n_inst) < 0.2, rng.integers(0, n_dates // 2, n_inst), 0)
    ret = rng.normal(0, 0.02, (n_dates, n_inst))
    close = 50 * np.exp(np.cumsum(ret, axis=0))
    open_ = close * np.exp(rng.normal(0, 0.005, close.shape))
    high = np.maximum(open_, close) * (1 + np.abs(rng.normal(0, 0.01, close.shape)))
    low = np.minimum(open_, close) * (1 - np.abs(rng.normal(0, 0.01, close.shape)))
    volume = np.exp(rng.normal(13, 1, close.shape)).round()
    listed = np.arange(n_dates)[:, None] >= listing[None, :]
    cols = {}
    for name, arr in zip(FIELDS, [open_, high, low, close, volume]):
        arr = arr.copy()
        arr[rng.random(arr.shape) < 0.02] = np.nan
        cols[name] = arr[listed]
    d_idx, i_idx = np.nonzero(listed)
    symbols = np.array([f"S{i:05d}" for i in range(n_inst)])
    return pa.table({"dt": pa.array(dates[d_idx]), "symbol": pa.array(symbols[i_idx]), **{k: pa.array(v) for k, v in cols.items()}})


# (group, expression, pandas over wide frames, polars over the long frame). A polars pair (input, op) is
# computed in two steps, the per-symbol input as a column first: polars cannot nest .over("dt") over
# .over("symbol") in one expression. With `sorted_frame` the polars expressions are written for a frame
# sorted by (symbol, dt): each instrument's results are laid out group after group ("explode"), which
# is the frame's own order, instead of being scattered back to the rows of an unsorted frame.
def expressions(sorted_frame=False):
    import polars as pl

    o, h, l, c, v = (pl.col(x) for x in FIELDS)
    sym, dt = "symbol", "dt"

    def over_sym(expr):
        return expr.over(sym, mapping_strategy="explode") if sorted_frame else expr.over(sym)

    def roll(expr, fn, w, **kw):
        return over_sym(getattr(expr, fn)(window_size=w, min_samples=1, **kw))

    def cs_rank(expr):
        return (expr.rank("average") / expr.count()).over(dt)

    def cs_z(expr):
        return ((expr - expr.mean()) / expr.std()).over(dt)

    def pd_rank(df):
        return df.rank(axis=1, pct=True)

    def pd_z(df):
        return df.sub(df.mean(axis=1), axis=0).div(df.std(axis=1), axis=0)

    def r(df, w):
        return df.rolling(w, min_periods=1)

    ref_c20 = over_sym(c.shift(20))
    return [
        ("element-wise", "$close / $open - 1", lambda F: F["close"] / F["open"] - 1, c / o - 1),
        ("element-wise", "Log($volume + 1)", lambda F: np.log(F["volume"] + 1), (v + 1).log()),
        ("element-wise", "($high - $low) / $close", lambda F: (F["high"] - F["low"]) / F["close"], (h - l) / c),
        ("element-wise", "Abs($close - $open) * $volume", lambda F: (F["close"] - F["open"]).abs() * F["volume"], (c - o).abs() * v),
        ("rolling O(1)", "Mean($close, 20)", lambda F: r(F["close"], 20).mean(), roll(c, "rolling_mean", 20)),
        ("rolling O(1)", "Sum($volume, 10)", lambda F: r(F["volume"], 10).sum(), roll(v, "rolling_sum", 10)),
        ("rolling O(1)", "Std($close, 20)", lambda F: r(F["close"], 20).std(), roll(c, "rolling_std", 20)),
        ("rolling O(1)", "Var($open, 60)", lambda F: r(F["open"], 60).var(), roll(o, "rolling_var", 60)),
        ("rolling O(1)", "Max($high, 60)", lambda F: r(F["high"], 60).max(), roll(h, "rolling_max", 60)),
        ("rolling O(1)", "Min($low, 60)", lambda F: r(F["low"], 60).min(), roll(l, "rolling_min", 60)),
        ("rolling O(1)", "EMA($close, 10)", lambda F: F["close"].ewm(span=10, adjust=True, ignore_na=False).mean(),
         over_sym(c.ewm_mean(span=10, adjust=True, ignore_nulls=False))),
        ("rolling O(1)", "Corr($close, $volume, 20)", lambda F: r(F["close"], 20).corr(F["volume"]),
         over_sym(pl.rolling_corr(c, v, window_size=20, min_samples=2))),
        ("sorted window", "Rank($close, 20)", lambda F: r(F["close"], 20).rank(pct=True),
         roll(c, "rolling_rank", 20, method="average") / roll(c.is_not_null().cast(pl.Float64), "rolling_sum", 20)),
        ("sorted window", "Med($close, 60)", lambda F: r(F["close"], 60).median(), roll(c, "rolling_median", 60)),
        ("sorted window", "Quantile($close, 60, 0.25)", lambda F: r(F["close"], 60).quantile(0.25),
         roll(c, "rolling_quantile", 60, quantile=0.25, interpolation="linear")),
        ("sorted window", "Rank($volume, 250)", lambda F: r(F["volume"], 250).rank(pct=True),
         roll(v, "rolling_rank", 250, method="average") / roll(v.is_not_null().cast(pl.Float64), "rolling_sum", 250)),
        ("cross-section root", "CSRank($close)", lambda F: pd_rank(F["close"]), cs_rank(c)),
        ("cross-section root", "CSZscore($volume)", lambda F: pd_z(F["volume"]), cs_z(v)),
        ("cross-section root", "CSRank(Mean($close, 5) / Ref($close, 20))",
         lambda F: pd_rank(r(F["close"], 5).mean() / F["close"].shift(20)), (roll(c, "rolling_mean", 5) / ref_c20, cs_rank)),
        ("cross-section root", "CSRank($close / Ref($close, 5))", lambda F: pd_rank(F["close"] / F["close"].shift(5)),
         (c / over_sym(c.shift(5)), cs_rank)),
        ("nested cross-section", "Corr(CSRank($open), CSRank($volume), 10)",
         lambda F: r(pd_rank(F["open"]), 10).corr(pd_rank(F["volume"])),
         over_sym(pl.rolling_corr(pl.col("_ro"), pl.col("_rv"), window_size=10, min_samples=2))),
        ("nested cross-section", "Mean(CSRank($close), 5)", lambda F: r(pd_rank(F["close"]), 5).mean(),
         roll(pl.col("_rc"), "rolling_mean", 5)),
        ("nested cross-section", "CSRank($close) - CSRank($open)", lambda F: pd_rank(F["close"]) - pd_rank(F["open"]),
         pl.col("_rc") - pl.col("_ro")),
        ("statements", "r = $close / Ref($close, 1) - 1; Mean(r, 20) / Std(r, 20)",
         lambda F: (lambda ret: r(ret, 20).mean() / r(ret, 20).std())(F["close"] / F["close"].shift(1) - 1),
         (lambda ret: roll(ret, "rolling_mean", 20) / roll(ret, "rolling_std", 20))(c / over_sym(c.shift(1)) - 1)),
        ("statements", "m = Mean($close, 10); s = Std($close, 10); ($close - m) / s",
         lambda F: (F["close"] - r(F["close"], 10).mean()) / r(F["close"], 10).std(),
         (c - roll(c, "rolling_mean", 10)) / roll(c, "rolling_std", 10)),
    ]


def best_of(n, fn):
    best, out = float("inf"), None
    for _ in range(n):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def copy_bandwidth(threads, repeat, nbytes=512 * 2**20):
    """Bytes moved per second (read + written) by a parallel copy of a large buffer: numpy copies of
    slices on `threads` threads (numpy releases the GIL while it copies). The destination is written
    once before timing, so that no page is mapped inside the timing."""
    from concurrent.futures import ThreadPoolExecutor

    n = nbytes // 8
    src = np.ones(n)
    dst = np.zeros(n)
    cuts = np.linspace(0, n, threads * 4 + 1).astype(int)
    parts = [(dst[a:b], src[a:b]) for a, b in zip(cuts[:-1], cuts[1:])]
    with ThreadPoolExecutor(threads) as pool:
        t, _ = best_of(repeat, lambda: list(pool.map(lambda p: np.copyto(*p), parts)))
    return 2 * nbytes / t


def streaming_floor(table, texts):
    """The element-wise call against the least time it could take: bytes read (dt, symbol offsets and
    characters, the fields the texts read) plus bytes written (its output: dt, symbol keys, the factor
    columns) over the copy bandwidth, all measured now."""
    repeat = max(ARGS.repeat, 5)
    bandwidth = copy_bandwidth(ARGS.threads, repeat)
    t_call, out = best_of(repeat, lambda: lirn._compute_arrow(table, texts))
    t_none, none = best_of(repeat, lambda: lirn._compute_arrow(table, []))
    fields = {m.lower() for text in texts for m in re.findall(r"\$(\w+)", text)}
    keys = table.column("dt").nbytes + table.column("symbol").nbytes
    moved = keys + sum(table.column(f).nbytes for f in FIELDS if f in fields) + out.nbytes
    moved_none = keys + none.nbytes
    print(f"\nstreaming floor at {bandwidth / 1e9:.1f} GB/s (parallel copy, {ARGS.threads} threads, read + written):")
    print(f"  element-wise         {moved / 1e6:6.0f} MB moved, floor {moved / bandwidth:.3f} s, call {t_call:.3f} s, "
          f"element-wise / floor = {t_call * bandwidth / moved:.2f} (target <= 2)")
    print(f"  call without factors {moved_none / 1e6:6.0f} MB moved, floor {moved_none / bandwidth:.3f} s, "
          f"call {t_none:.3f} s, ratio {t_none * bandwidth / moved_none:.2f}")


def memory_child():
    """Runs one lirn call in a fresh process on the saved panel and prints the peak RSS growth of the
    call next to the sizes of one panel copy, the output and the input."""
    def high_water():
        # VmHWM belongs to this process image; ru_maxrss would carry the parent's high-water mark over
        # the fork.
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))

    with pa.OSFile(ARGS.memory_child) as f:
        table = pa.ipc.open_file(f).read_all()
    exprs = [e for g, e, _, _ in expressions() if ARGS.memory_group in (None, g)]
    rows = table.num_rows
    base = high_water()  # a high-water mark: touch nothing else between the two readings
    out = lirn._compute_arrow(table, exprs)
    peak = high_water()
    read = [f for f in FIELDS if any(f"${f}" in e for e in exprs)]
    panel_copy = rows * (len(read) + 1) * 8  # the fields read as doubles and the date-times
    print(f"{peak - base} {panel_copy} {out.nbytes} {table.nbytes}")


def main():
    if ARGS.memory_child:
        memory_child()
        return
    import polars as pl

    print(f"panel: {ARGS.instruments} instruments x {ARGS.dates} dates, {ARGS.threads} threads")
    table = make_panel(ARGS.instruments, ARGS.dates)
    print(f"rows: {table.num_rows:,}  input size: {table.nbytes / 2**20:.0f} MiB")
    exprs = expressions()
    sorted_exprs = expressions(sorted_frame=True)

    # Peers' inputs. pandas: wide frames (dates x instruments), built before timing. polars, two ways:
    # - "polars": like lirn, it starts from the pyarrow table inside the timed run (zero-copy from_arrow,
    #   then NaN -> null so that its rolling functions skip missing values as lirn's do); its output is
    #   put in lirn's row order (symbol, dt) after timing, for the agreement check;
    # - "pl-sorted": polars' fastest path, for a user who keeps a frame sorted by (symbol, dt): the frame
    #   (NaN already null, the symbol categorical) is built before timing, and every per-instrument
    #   expression lays its groups out in the frame's own order. Of the idioms tried (.over() with either
    #   mapping, group_by().agg().explode(), a string, categorical or integer symbol), this one was the
    #   fastest that gives the same results.
    long_pd = table.to_pandas()
    wide = {f: long_pd.pivot(index="dt", columns="symbol", values=f) for f in FIELDS}
    sorted_pl = (pl.from_arrow(table).with_columns(pl.col(FIELDS).fill_nan(None)).sort(["symbol", "dt"])
                 .with_columns(pl.col("symbol").cast(pl.Categorical)))

    # Shared cross-section ranks that the nested polars expressions read (as a real query would).
    def polars_query(df, items, nested):
        if nested:
            rank = lambda e: (e.rank("average") / e.count()).over("dt")  # noqa: E731
            df = df.with_columns(_ro=rank(pl.col("open")), _rv=rank(pl.col("volume")), _rc=rank(pl.col("close")))
        staged = {f"_in{i}": pe[0] for i, (_, _, _, pe) in enumerate(items) if isinstance(pe, tuple)}
        if staged:
            df = df.with_columns(**staged)
        return df.select(["symbol", "dt"] + [(pe[1](pl.col(f"_in{i}")) if isinstance(pe, tuple) else pe).alias(f"f{i}")
                                             for i, (_, _, _, pe) in enumerate(items)])

    groups = []
    for g, *_ in exprs:
        if g not in groups and (not ARGS.groups or g in ARGS.groups):
            groups.append(g)

    # The part of every call that does not depend on the factors: import, split into instruments,
    # session (key columns), export.
    t_fixed, _ = best_of(ARGS.repeat, lambda: lirn._compute_arrow(table, []))
    print(f"lirn call without factors (import, panel, session, export): {t_fixed:.3f} s")

    print(f"\n{'group':<22}{'lirn s':>9}{'polars s':>10}{'pl-sorted s':>13}{'pandas s':>10}"
          f"{'polars/lirn':>13}{'pl-sorted/lirn':>16}{'pandas/lirn':>13}  agree")
    for g in groups:
        items = [x for x in exprs if x[0] == g]
        sorted_items = [x for x in sorted_exprs if x[0] == g]
        texts = [e for _, e, _, _ in items]
        nested = g == "nested cross-section"
        t_lirn, out = best_of(ARGS.repeat, lambda: lirn._compute_arrow(table, texts))
        t_pl, out_pl = best_of(ARGS.repeat, lambda: polars_query(
            pl.from_arrow(table).with_columns(pl.col(FIELDS).fill_nan(None)), items, nested))
        out_pl = out_pl.sort(["symbol", "dt"])
        t_ps, out_ps = best_of(ARGS.repeat, lambda: polars_query(sorted_pl, sorted_items, nested))
        t_pd, out_pd = best_of(ARGS.repeat, lambda: [pf(wide) for _, _, pf, _ in items])
        ok = check_agreement(out, [out_pl, out_ps], out_pd, texts, wide)
        print(f"{g:<22}{t_lirn:>9.3f}{t_pl:>10.3f}{t_ps:>13.3f}{t_pd:>10.3f}"
              f"{t_pl / t_lirn:>13.2f}{t_ps / t_lirn:>16.2f}{t_pd / t_lirn:>13.2f}  {ok}")

    if "element-wise" in groups:
        streaming_floor(table, [e for g, e, _, _ in exprs if g == "element-wise"])

    # Memory: a fresh process loads the same panel from a file, so that generating it leaves no mark.
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "panel.arrow")
        with pa.OSFile(path, "wb") as f, pa.ipc.new_file(f, table.schema) as w:
            w.write_table(table)
        print(f"\npeak memory of one call, in a fresh process: input, then the growth during the call; its "
              f"budget is one copy of the fields read and the dates, and the output (target: peak / "
              f"(input + budget) <= 1.20)")
        for label, group in [(f"all {len(exprs)} expressions", None)] + [(g, g) for g in groups]:
            growth, panel_copy, output, input_size = map(int, subprocess.run(
                [sys.executable, __file__, "--memory-child", path, "--threads", str(ARGS.threads)]
                + (["--memory-group", group] if group else []),
                check=True, capture_output=True, text=True).stdout.split())
            budget = panel_copy + output
            print(f"{label:<22} input {input_size / 2**20:.0f} MiB, +{growth / 2**20:.0f} MiB; panel copy + output "
                  f"= {budget / 2**20:.0f} MiB; peak / (input + budget) = "
                  f"{(input_size + growth) / (input_size + budget):.2f}")


def check_agreement(out, outs_pl, out_pd, texts, wide):
    """Max relative difference to the polars outputs (rows in lirn's order) and pandas after the warm-up
    rows of each instrument."""
    res = out.to_pandas()
    res["row"] = res.groupby("symbol", observed=True).cumcount()
    keep = (res["row"] >= WARMUP_ROWS).to_numpy()
    symbols = res["symbol"].astype(str).to_numpy()
    dts = res["dt"].to_numpy()
    worst = 0.0
    for i, text in enumerate(texts):
        mine = res[text].to_numpy()[keep] if list(res.columns).count(text) == 1 else res.iloc[:, 2 + i].to_numpy()[keep]
        frame = out_pd[i]
        theirs_pd = frame.stack(future_stack=True).reindex(list(zip(dts, symbols))).to_numpy()[keep]
        for theirs in [o[f"f{i}"].to_numpy()[keep] for o in outs_pl] + [theirs_pd]:
            both = np.isfinite(mine) & np.isfinite(theirs)
            if both.any():
                d = np.abs(mine[both] - theirs[both]) / np.maximum(1.0, np.abs(theirs[both]))
                worst = max(worst, float(d.max()))
    return "yes" if worst < 1e-6 else f"max rel diff {worst:.1e}"


if __name__ == "__main__":
    main()
