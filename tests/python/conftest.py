"""Shared helpers of the Python tests: a panel built from each instrument's columns, _compute_arrow's
output split by instrument and a script run in a child process with a given thread count."""
import os
import subprocess
import sys

import pandas as pd
import pyarrow as pa


def stack_instruments(columns, start, rows):
    """One frame of every instrument's columns ({symbol: {name: values}}) on `rows` daily dates from
    `start`, instrument after instrument."""
    dates = pd.date_range(start, periods=rows, freq="D")
    return pd.concat([pd.DataFrame({"dt": dates, "symbol": sym, **cols}) for sym, cols in columns.items()],
                     ignore_index=True)


def compute_by_instrument(data, exprs):
    """_compute_arrow over a frame or a table, its output split into one frame per instrument (index from 0)."""
    from lirn_factor_rs import _lirn_factor_rs as core

    table = data if isinstance(data, pa.Table) else pa.Table.from_pandas(data, preserve_index=False)
    out = core._compute_arrow(table, exprs).to_pandas()
    return {sym: part.reset_index(drop=True) for sym, part in out.groupby("symbol", sort=False)}


def run_with_threads(threads, script, *args):
    """Runs `python -c script args...` in a child process whose pool has `threads` threads (the count is
    read once, when the pool starts)."""
    env = dict(os.environ, LIRN_NUM_THREADS=threads)
    subprocess.run([sys.executable, "-c", script, *args], check=True, env=env)
