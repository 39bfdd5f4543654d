"""Cost of long statement chains: time per node as a chain grows, for nested cross-section links.

    python bench/chain.py [--instruments 6] [--dates 40] [--repeat 5]

Each chain is v0 = $close, then v{i} = link(v{i-1}) for i = 1..n, and the result v{n}, computed by
_compute_arrow on a small panel. Prints the best time per node (compile and evaluation, less a call
without factors) for 250, 500, 1000 and 2000 links (--lengths picks others), and the ratio of the
longest chain's figure to the shortest one's: a cost linear in the chain's length keeps it near 1.
"""
import argparse

import numpy as np
import pandas as pd
import pyarrow as pa

from bench_panel import best_of
from lirn_factor_rs import _lirn_factor_rs as core

LENGTHS = [250, 500, 1000, 2000]
# (link, nodes each link adds)
LINKS = [
    ("CSRank({v})", 1),
    ("{v} - CSMean({v})", 2),
    ("{v} - CSMean({v} * 2)", 3),
    ("Mean({v}, 2)", 1),  # a time-series chain, for comparison
]


def make_table(instruments, dates, seed=3):
    rng = np.random.default_rng(seed)
    dt = np.tile(pd.date_range("2020-01-01", periods=dates).values, instruments)
    symbols = np.repeat([f"S{i}" for i in range(instruments)], dates)
    close = rng.normal(size=instruments * dates)
    close[rng.random(close.size) < 0.05] = np.nan
    return pa.table({"dt": dt, "symbol": symbols, "close": close})


def chain(links, link):
    lines = ["v0 = $close"] + [f"v{i} = " + link.format(v=f"v{i - 1}") for i in range(1, links + 1)]
    return "\n".join(lines + [f"v{links}"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--instruments", type=int, default=6)
    parser.add_argument("--dates", type=int, default=40)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--lengths", type=int, nargs="+", default=LENGTHS, help="chain lengths (links)")
    args = parser.parse_args()

    table = make_table(args.instruments, args.dates)
    t_fixed = best_of(lambda: core._compute_arrow(table, []), args.repeat)
    print(f"{args.instruments} instruments x {args.dates} dates; call without factors {t_fixed * 1e6:.0f} us")
    lengths = args.lengths
    ratio = f"{lengths[-1]}/{lengths[0]}"
    print(f"{'link':24s}" + "".join(f"{n:>9d}" for n in lengths) + f"{ratio:>10s}   (us per node)")
    for link, per_link in LINKS:
        per_node = []
        for n in lengths:
            text = chain(n, link)
            t = best_of(lambda: core._compute_arrow(table, [text]), args.repeat)
            per_node.append(max(t - t_fixed, 0.0) / (1 + n * per_link) * 1e6)
        ratio = f"{per_node[-1] / per_node[0]:10.2f}" if per_node[0] > 0 else f"{'-':>10s}"
        print(f"{link:24s}" + "".join(f"{x:9.1f}" for x in per_node) + ratio)


if __name__ == "__main__":
    main()
