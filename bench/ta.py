"""Technical-analysis benchmark: time per row of every TA kernel against the ta-lib wheel, and of every
normalisation method at its defaults.

    .venv/bin/python bench/ta.py [--rows N] [--chunk ROWS] [--periods 5 14 60] [--rounds 3] [--only MACD]

Builds bench/ta_bench.cc (CMake, build/bench) and runs it on one generated NaN-free series cut into
instrument-sized slices of --chunk rows, one kernel and period at a time, in turns with the ta-lib wheel
on the same slices in this process; each side is the best of --rounds turns (of five runs for ours,
three for ta-lib), so that load from other processes reaches both alike. "speed-up" is ta-lib time /
our time (single thread). "ATR:lanes" runs our ATR over four slices side by side, as _compute_arrow runs
TSAtr over instruments of equal length (ATR's smoothing waits on a division every row, which one slice
alone cannot hide). The normalisation methods follow, timed once.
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
    "ATR": lambda x, y, p: talib.ATR(x, y, x, p),
    "ATR:lanes": lambda x, y, p: talib.ATR(x, y, x, p),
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
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", nargs="+", help="kernels to time (names as in the table)")
    args = parser.parse_args()

    program = build_bench_program("lirn_ta_bench")
    rng = np.random.default_rng(42)
    x = 100.0 + np.cumsum(rng.standard_normal(args.rows))
    y = 0.5 * x + rng.standard_normal(args.rows) * 10.0
    slices = [(x[s:s + args.chunk], y[s:s + args.chunk]) for s in range(0, args.rows, args.chunk)]

    def ours(name, period):
        out = run_bench_program(program, x, y, [args.rows, args.chunk, name, period])
        return min(float(line.split()[2]) for line in out.splitlines() if line.split()[0] == name)

    print(f"{args.rows} rows in slices of {args.chunk}; ns per row (best of {args.rounds} turns); "
          f"speed-up = ta-lib / ours")
    print(f"{'kernel':<26}{'period':>7}{'ours':>10}{'ta-lib':>10}{'speed-up':>10}")
    unperiodic = {"SAR", "SAREXT", "BOP", "MAMA"}
    chosen = [k for k in TALIB if args.only is None or k in args.only]
    for p in args.periods:
        for name in chosen:
            if name in unperiodic and p != args.periods[0]:
                continue
            best_ours = best_theirs = float("inf")
            for _ in range(args.rounds):
                best_ours = min(best_ours, ours(name, p))
                best_theirs = min(best_theirs, time_talib(TALIB[name], slices, p))
            shown = 0 if name in unperiodic else p
            print(f"{name:<26}{shown:>7}{1e9 * best_ours / args.rows:>10.1f}{1e9 * best_theirs / args.rows:>10.1f}"
                  f"{best_theirs / best_ours:>9.2f}x", flush=True)
    if args.only is None:
        out = run_bench_program(program, x, y, [args.rows, args.chunk, "method:", args.periods[0]])
        for line in out.splitlines():
            name, _, seconds = line.split()
            print(f"{name:<26}{0:>7}{1e9 * float(seconds) / args.rows:>10.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
