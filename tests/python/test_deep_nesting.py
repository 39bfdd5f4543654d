"""Expressions nested to the 1000-level cap compute on a Python thread with a 512 KiB stack, and one level
more is a parse error; a stack overflow would kill the process, so the work runs in a child process."""
import json
import subprocess
import sys

import numpy as np

CHILD = r"""
import json, sys, threading
import numpy as np
import pyarrow as pa
from lirn_factor_rs import _lirn_factor_rs as lirn

N = 1000
def nested(open_, inner, close, n=N):
    return open_ * n + inner + close * n

SHAPES = {
    "parentheses": nested("(", "$x", ")"),
    "abs": nested("Abs(", "$x", ")"),
    "mean": nested("Mean(", "$x", ", 2)"),
    "unary minus": "-" * N + "$x",
    "right-nested binary": nested("$x - (", "$x", ")"),
    "if": nested("If($x > 100, 0, ", "$x", ")"),
    "power": "1 ** " * N + "$x",
    "cross-section over deep nesting": "CSRank(" + nested("Abs(", "$x", ")", N - 1) + ")",
    "cross-section deep inside": "Abs(CSMean(" + "-" * (N - 2) + "$x))",
    "cross-section chain": nested("CSRank(" + "Abs(" * 9, "$x", ")" * 10, N // 10),
    "statements": "y = " + nested("(", "$x", ")") + "\nz = " + nested("Abs(", "y", ")") + "\nz - y",
}
TOO_DEEP = {
    "parentheses": nested("(", "$x", ")", N + 1),
    "abs": nested("Abs(", "$x", ")", N + 1),
    "unary minus": "-" * (N + 1) + "$x",
    "statements": "y = $x\n" + nested("Mean(", "y", ", 2)", N + 1),
}

table = pa.table({
    "dt": pa.array(np.tile(np.arange(6), 3).astype("datetime64[D]").astype("datetime64[ns]")),
    "symbol": np.repeat(["a", "b", "c"], 6),
    "x": np.array([1.0, -2.0, 3.0, 0.5, -4.0, 2.5, 4.0, 0.25, -1.0, 2.0, 1.0, -3.0, -3.0, 5.0, 0.0, 1.5, 2.0, 7.0]),
})
report = {}

def work():
    out = lirn._compute_arrow(table, list(SHAPES.values()), factor_names=list(SHAPES))
    report["values"] = {name: out.column(name).to_pylist() for name in SHAPES}
    ic = lirn._analyze_ic_arrow(table, SHAPES["cross-section over deep nesting"], SHAPES["mean"])
    report["ic keys"] = sorted(ic)
    report["errors"] = {}
    for name, text in TOO_DEEP.items():
        try:
            lirn._compute_arrow(table, [text])
            report["errors"][name] = None
        except lirn.LirnFactorError as e:
            report["errors"][name] = str(e)

threading.stack_size(512 * 1024)
thread = threading.Thread(target=work)
thread.start()
thread.join()
print(json.dumps(report))
"""


def test_expressions_at_the_nesting_cap_fit_a_512_kib_thread_stack():
    child = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    report = json.loads(child.stdout)

    x = np.array([1.0, -2.0, 3.0, 0.5, -4.0, 2.5, 4.0, 0.25, -1.0, 2.0, 1.0, -3.0, -3.0, 5.0, 0.0, 1.5, 2.0, 7.0])
    values = {name: np.array(v, dtype=float) for name, v in report["values"].items()}
    for name in ["parentheses", "unary minus", "right-nested binary", "if"]:
        np.testing.assert_array_equal(values[name], x, err_msg=name)
    np.testing.assert_array_equal(values["abs"], np.abs(x))
    np.testing.assert_array_equal(values["power"], np.ones_like(x))
    np.testing.assert_array_equal(values["statements"], np.abs(x) - x)
    # A 2-row mean applied 1000 times: each row is a binomial-weighted mean of the rows before it.
    assert np.all(np.isfinite(values["mean"][1:6]))
    # Ranks of |x| within each date, over the three instruments.
    by_date = np.abs(x).reshape(3, 6)
    ranks = (by_date[None, :, :] <= by_date[:, None, :]).sum(axis=1) / 3.0
    np.testing.assert_allclose(values["cross-section over deep nesting"], ranks.reshape(-1))
    # The mean over the instruments of a value negated an even number of times.
    date_means = np.abs(x.reshape(3, 6).mean(axis=0))
    np.testing.assert_allclose(values["cross-section deep inside"], np.tile(date_means, 3))
    assert np.all((values["cross-section chain"] > 0) & (values["cross-section chain"] <= 1))
    assert report["ic keys"] == ["atomic", "summaries"]

    opening = {"parentheses": 1000, "abs": 4003, "unary minus": 1000, "statements": 7 + 5 * 1000 + 4}
    for name, pos in opening.items():
        assert report["errors"][name] == (
            f"parse error at position {pos}: expression is nested more than 1000 levels deep"), name
