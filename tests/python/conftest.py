"""Shared helpers of the Python tests: a panel built from each instrument's columns and _compute_arrow's
output split by instrument."""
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
