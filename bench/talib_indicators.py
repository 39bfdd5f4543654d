"""Directional, oscillator, volume, volatility and statistic operators through _compute_arrow against the
ta-lib wheel called once per instrument, plus two technical composites against pandas, on one panel.

    .venv/bin/python bench/talib_indicators.py [--instruments 500] [--dates 2500] [--threads N]

"ratio" is the peer time over the lirn time (above 1: we are faster); both include the whole call, the
peer's loop over instruments included (ta-lib and pandas run on one thread), but the peer starts from
arrays already split by instrument. "lirn - $close" leaves out the fixed cost of a call (import, panel
extraction, export) by subtracting the time of the plain field; "all in one call" computes every
expression of the table in a single call, as factor libraries are computed.
"""
from bench_panel import best_of, panel, parse_args

ARGS = parse_args(__doc__, instruments=500, dates=2500)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
import talib  # noqa: E402

from lirn_factor_rs import _lirn_factor_rs as lirn  # noqa: E402


CASES = [
    ("TSPlusDm($high, $low)", lambda g: talib.PLUS_DM(g["high"], g["low"], 14)),
    ("TSPlusDi($high, $low, $close)", lambda g: talib.PLUS_DI(g["high"], g["low"], g["close"], 14)),
    ("TSAdx($high, $low, $close)", lambda g: talib.ADX(g["high"], g["low"], g["close"], 14)),
    ("TSRsi($close)", lambda g: talib.RSI(g["close"], 14)),
    ("TSCmo($close)", lambda g: talib.CMO(g["close"], 14)),
    ("TSCci($high, $low, $close)", lambda g: talib.CCI(g["high"], g["low"], g["close"], 14)),
    ("TSTrix($close)", lambda g: talib.TRIX(g["close"], 30)),
    ("TSAroonOsc($high, $low)", lambda g: talib.AROONOSC(g["high"], g["low"], 14)),
    ("TSAd($high, $low, $close, $volume)", lambda g: talib.AD(g["high"], g["low"], g["close"], g["volume"])),
    ("TSObv($close, $volume)", lambda g: talib.OBV(g["close"], g["volume"])),
    ("TSMfi($high, $low, $close, $volume)", lambda g: talib.MFI(g["high"], g["low"], g["close"], g["volume"], 14)),
    ("TSAdOsc($high, $low, $close, $volume)",
     lambda g: talib.ADOSC(g["high"], g["low"], g["close"], g["volume"], 3, 10)),
    ("TSStdDev($close)", lambda g: talib.STDDEV(g["close"], 5, 1.0)),
    ("TSAtr($high, $low, $close)", lambda g: talib.ATR(g["high"], g["low"], g["close"], 14)),
    ("TSTrange($high, $low, $close)", lambda g: talib.TRANGE(g["high"], g["low"], g["close"])),
    ("TSLinReg($close)", lambda g: talib.LINEARREG(g["close"], 14)),
    ("TSCorrel($close, $volume)", lambda g: talib.CORREL(g["close"], g["volume"], 30)),
    ("TSDoubleSma($close, 5, 20)",
     lambda g: pd.Series(g["close"]).rolling(5).mean() - pd.Series(g["close"]).rolling(20).mean()),
    ("TSRollingArgMax($close, 20)",
     lambda g: pd.Series(g["close"]).rolling(20).apply(np.argmax, raw=True)),
]


def main():
    df = panel(ARGS.instruments, ARGS.dates, missing=0, bars=True)
    table = pa.Table.from_pandas(df, preserve_index=False)
    groups = [{k: g[k].to_numpy() for k in ("high", "low", "close", "volume")} for _, g in df.groupby("symbol", sort=False)]
    print(f"{ARGS.instruments} instruments x {ARGS.dates} dates, {ARGS.threads} threads")
    base = best_of(lambda: lirn._compute_arrow(table, ["$close"]))
    print(f"{'expression':40} {'lirn s':>9} {'- $close':>9} {'peer s':>9} {'ratio':>7}")
    total = 0.0
    for expr, fn in CASES:
        ours = best_of(lambda: lirn._compute_arrow(table, [expr]))
        peer = best_of(lambda: [fn(g) for g in groups], repeat=1)
        total += peer
        print(f"{expr:40} {ours:9.3f} {ours - base:9.3f} {peer:9.3f} {peer / ours:7.1f}")
    ours = best_of(lambda: lirn._compute_arrow(table, [e for e, _ in CASES]))
    print(f"{'all in one call':40} {ours:9.3f} {ours - base:9.3f} {total:9.3f} {total / ours:7.1f}")


if __name__ == "__main__":
    main()
