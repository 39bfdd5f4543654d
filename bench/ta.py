"""Technical-analysis benchmark: time per row of every TA kernel against the ta-lib wheel, and of every
normalisation method at its defaults.

    .venv/bin/python bench/ta.py [--rows N] [--chunk ROWS] [--periods 5 14 60]

Builds bench/ta_bench.cc (CMake, build/bench), runs it on one generated NaN-free series cut into
instrument-sized slices of --chunk rows, then times the ta-lib wheel on the same slices in this process.
"speed-up" is ta-lib time / our time (single thread).
"""
import argparse
import sys

import numpy as np
import talib

from bench_panel import best_of, build_bench_program, run_bench_program

TALIB = {
    "SMA": lambda x, y, p: talib.SMA(x, p),
    "EMA": lambda x, y, p: talib.EMA(x, p),
    "WMA": lambda x, y, p: talib.WMA(x, p),
    "TRIMA": lambda x, y, p: talib.TRIMA(x, p),
    "DEMA": lambda x, y, p: talib.DEMA(x, p),
    "TEMA": lambda x, y, p: talib.TEMA(x, p),
    "T3": lambda x, y, p: talib.T3(x, p, 0.7),
    "KAMA": lambda x, y, p: talib.KAMA(x, p),
    "LINEARREG_SLOPE": lambda x, y, p: talib.LINEARREG_SLOPE(x, p),
    "CORREL": lambda x, y, p: talib.CORREL(x, y, p),
    "BBANDS": lambda x, y, p: talib.BBANDS(x, p, 2.0, 2.0, 0),
    "RSI": lambda x, y, p: talib.RSI(x, p),
    "MAMA": lambda x, y, p: talib.MAMA(x, 0.5, 0.05),
    # Bars: x as high and close, y as low and open.
    "MACD": lambda x, y, p: talib.MACD(x, p, 2 * p, 9),
    "STOCH": lambda x, y, p: talib.STOCH(x, y, x, p, 3, 0, 3, 0),
    "AROON": lambda x, y, p: talib.AROON(x, y, p),
    "MIDPOINT": lambda x, y, p: talib.MIDPOINT(x, p),
    "MIDPRICE": lambda x, y, p: talib.MIDPRICE(x, y, p),
    "APO": lambda x, y, p: talib.APO(x, p, 2 * p, 0),
    "PPO": lambda x, y, p: talib.PPO(x, p, 2 * p, 0),
    "ROC": lambda x, y, p: talib.ROC(x, p),
    "MOM": lambda x, y, p: talib.MOM(x, p),
    "SAR": lambda x, y, p: talib.SAR(x, y, 0.02, 0.2),
    "SAREXT": lambda x, y, p: talib.SAREXT(x, y, 0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2),
    "BOP": lambda x, y, p: talib.BOP(y, x, y, x),
}


def time_talib(call, slices, p, repeats=3):
    def run():
        for x, y in slices:
            call(x, y, p)
    return best_of(run, repeats)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--chunk", type=int, default=5000)
    parser.add_argument("--periods", type=int, nargs="+", default=[5, 14, 60])
    args = parser.parse_args()

    program = build_bench_program("lirn_ta_bench")
    rng = np.random.default_rng(42)
    x = 100.0 + np.cumsum(rng.standard_normal(args.rows))
    y = 0.5 * x + rng.standard_normal(args.rows) * 10.0
    out = run_bench_program(program, x, y, [args.rows, args.chunk] + args.periods)

    slices = [(x[s:s + args.chunk], y[s:s + args.chunk]) for s in range(0, args.rows, args.chunk)]
    print(f"{args.rows} rows in slices of {args.chunk}; ns per row (best of 3); speed-up = ta-lib / ours")
    print(f"{'kernel':<26}{'period':>7}{'ours':>10}{'ta-lib':>10}{'speed-up':>10}")
    for line in out.splitlines():
        name, period, seconds = line.split()
        ours, p = float(seconds), int(period)
        row = f"{name:<26}{p:>7}{1e9 * ours / args.rows:>10.1f}"
        if name in TALIB:
            theirs = time_talib(TALIB[name], slices, p)
            row += f"{1e9 * theirs / args.rows:>10.1f}{theirs / ours:>9.2f}x"
        print(row, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
