"""TA-Lib operators through _compute_arrow against the ta-lib wheel called instrument by instrument.

    .venv/bin/python bench/talib_ops.py                       # 500 instruments x 2000 dates, 1 thread
    .venv/bin/python bench/talib_ops.py --threads 8 --rounds 3

Both sides start from the same columns; ta-lib runs in this process over each instrument's slice, lirn
computes the whole panel in one call.

The first table is one operator per call: "lirn s" is the whole call, "empty s" the call without
factors (import, key columns, export), "ops s" = lirn - empty is what the operator costs the user,
panel gather included; "ratio" = ta-lib time / ops time.

The second table is one expression group per call: "frame s" is the same call with as many trivial
columns ($close + k), so its "ops s" = lirn - frame leaves out a frame that the user pays too; the
multi-output groups show the indicator cache: several outputs of one indicator cost one run per
instrument.

Each side of a line is timed in turns with the other, best of --rounds turns of three calls each, so
that load from other processes reaches both alike.
"""
import sys

from bench_panel import best_of, parse_args

ARGS = parse_args(__doc__, instruments=500, dates=2000, threads=1,
                  extra=lambda p: p.add_argument("--rounds", type=int, default=3))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
import talib  # noqa: E402

from lirn_factor_rs import _lirn_factor_rs as core  # noqa: E402

# (operator, ta-lib over one instrument's (open, high, low, close))
SINGLE = [
    ("TSAtr($high, $low, $close)", lambda o, h, l, c: talib.ATR(h, l, c, 14)),
    ("TSMom($close)", lambda o, h, l, c: talib.MOM(c, 10)),
    ("TSRoc($close)", lambda o, h, l, c: talib.ROC(c, 10)),
    ("TSMidPrice($high, $low)", lambda o, h, l, c: talib.MIDPRICE(h, l, 14)),
    ("TSMidPoint($close)", lambda o, h, l, c: talib.MIDPOINT(c, 14)),
    ("TSRsi($close)", lambda o, h, l, c: talib.RSI(c, 14)),
    ("TSKama($close)", lambda o, h, l, c: talib.KAMA(c, 30)),
    ("TSMacd($close)", lambda o, h, l, c: talib.MACD(c, 12, 26, 9)),
    ("TSTema($close)", lambda o, h, l, c: talib.TEMA(c, 30)),
    ("TSBbUp($close)", lambda o, h, l, c: talib.BBANDS(c, 5, 2.0, 2.0, 0)),
    ("TSStochK($high, $low, $close)", lambda o, h, l, c: talib.STOCH(h, l, c)),
    ("TSAroonUp($high, $low)", lambda o, h, l, c: talib.AROON(h, l, 14)),
]

# (group, lirn expressions, ta-lib over one instrument's (open, high, low, close))
GROUPS = [
    ("TEMA+DEMA+KAMA", ["TSTema($close, 20)", "TSDema($close, 20)", "TSKama($close, 20)"],
     lambda o, h, l, c: (talib.TEMA(c, 20), talib.DEMA(c, 20), talib.KAMA(c, 20))),
    ("MIDPOINT+MIDPRICE", ["TSMidPoint($close)", "TSMidPrice($high, $low)"],
     lambda o, h, l, c: (talib.MIDPOINT(c, 14), talib.MIDPRICE(h, l, 14))),
    ("SAR+SAREXT", ["TSSar($high, $low)", "TSSarExt($high, $low, 0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)"],
     lambda o, h, l, c: (talib.SAR(h, l), talib.SAREXT(h, l, 0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2))),
    ("PPO+APO+ROC+MOM+BOP", ["TSPpo($close)", "TSApo($close)", "TSRoc($close)", "TSMom($close)",
                             "TSBop($open, $high, $low, $close)"],
     lambda o, h, l, c: (talib.PPO(c), talib.APO(c), talib.ROC(c), talib.MOM(c), talib.BOP(o, h, l, c))),
    ("BBANDS x3 outputs", ["TSBbUp($close, 20)", "TSBbMid($close, 20)", "TSBbLow($close, 20)"],
     lambda o, h, l, c: talib.BBANDS(c, 20, 2.0, 2.0, 0)),
    ("MACD x3 outputs", ["TSMacd($close)", "TSMacdSig($close)", "TSMacdHist($close)"],
     lambda o, h, l, c: talib.MACD(c, 12, 26, 9)),
    ("STOCH+AROON", ["TSStochK($high, $low, $close)", "TSStochD($high, $low, $close)",
                     "TSAroonUp($high, $low)", "TSAroonDown($high, $low)"],
     lambda o, h, l, c: (*talib.STOCH(h, l, c), *talib.AROON(h, l, 14))),
    ("MAMA+FAMA", ["TSMama($close)", "TSFama($close)"], lambda o, h, l, c: talib.MAMA(c, 0.5, 0.05)),
]


def panel():
    rng = np.random.default_rng(7)
    n, d = ARGS.instruments, ARGS.dates
    close = 50 + np.cumsum(rng.normal(0, 1, (n, d)), axis=1)
    open_ = close + rng.normal(0, 0.5, (n, d))
    high = np.maximum(open_, close) + rng.random((n, d))
    low = np.minimum(open_, close) - rng.random((n, d))
    dates = np.tile(pd.date_range("2015-01-01", periods=d, freq="D").values, n)
    symbols = np.repeat([f"S{i:05d}" for i in range(n)], d)
    table = pa.table({"dt": dates, "symbol": symbols, "open": open_.ravel(), "high": high.ravel(),
                      "low": low.ravel(), "close": close.ravel()})
    return table, (open_, high, low, close)


def in_turns(*calls):
    """The best time of each call, the calls timed one after the other in --rounds turns."""
    best = [float("inf")] * len(calls)
    for _ in range(ARGS.rounds):
        for k, call in enumerate(calls):
            best[k] = min(best[k], best_of(call))
    return best


def main():
    table, (o, h, l, c) = panel()

    def talib_loop(oracle):
        return lambda: [oracle(o[i], h[i], l[i], c[i]) for i in range(ARGS.instruments)]

    print(f"{ARGS.instruments} instruments x {ARGS.dates} dates, {ARGS.threads} lirn thread(s), ta-lib single-threaded")
    print(f"\none operator per call; ops = lirn - empty (the call without factors)")
    print(f"{'operator':<32}{'lirn s':>9}{'empty s':>9}{'ops s':>9}{'ta-lib s':>10}{'ratio':>8}")
    for expr, oracle in SINGLE:
        ours, empty, theirs = in_turns(lambda: core._compute_arrow(table, [expr]),
                                       lambda: core._compute_arrow(table, []), talib_loop(oracle))
        ops = max(ours - empty, 1e-9)
        print(f"{expr:<32}{ours:>9.4f}{empty:>9.4f}{ops:>9.4f}{theirs:>10.4f}{theirs / ops:>7.2f}x", flush=True)

    print(f"\nexpression groups; ops = lirn - frame (as many $close + k columns)")
    print(f"{'group':<22}{'lirn s':>9}{'frame s':>9}{'ops s':>9}{'ta-lib s':>10}{'ratio':>8}")
    for name, exprs, oracle in GROUPS:
        trivial = [f"$close + {k}" for k in range(len(exprs))]
        ours, frame, theirs = in_turns(lambda: core._compute_arrow(table, exprs),
                                       lambda: core._compute_arrow(table, trivial), talib_loop(oracle))
        ops = max(ours - frame, 1e-9)
        print(f"{name:<22}{ours:>9.3f}{frame:>9.3f}{ops:>9.3f}{theirs:>10.3f}{theirs / ops:>7.2f}x", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
