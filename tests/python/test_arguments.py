"""The binding layer's argument matching and conversion: exact TypeError texts across the entry points."""
import re

import numpy as np
import pyarrow as pa
import pytest

import lirn_factor_rs._lirn_factor_rs as core

utils = core.utils
TABLE = pa.table({"dt": pa.array([1], pa.timestamp("ns")), "symbol": ["a"], "x": [1.0]})
BATCH = pa.record_batch({"dt": pa.array([1], pa.int64()), "symbol": ["a"], "f": [1.0], "p": [1.0]})


@pytest.mark.parametrize("call, message", [
    (lambda: core._compute_arrow(),
     "_compute_arrow() missing 2 required positional arguments: 'table' and 'factors'"),
    (lambda: core._compute_arrow(factors=["$x"]),
     "_compute_arrow() missing 1 required positional argument: 'table'"),
    (lambda: utils.cs_sorting_weights(BATCH, "f"),
     "cs_sorting_weights() missing 3 required positional arguments: 'top_pct', 'bottom_pct', and 'weighting_method'"),
    (lambda: utils.cs_sorting_weights(BATCH, "f", 0.1, 0.1, "equal", 1),
     "cs_sorting_weights() takes 5 positional arguments but 6 were given"),
    (lambda: core._compute_arrow(TABLE, ["$x"], None, None, "pyarrow", 1),
     "_compute_arrow() takes from 2 to 5 positional arguments but 6 were given"),
    (lambda: core._compute_arrow(TABLE, ["$x"], table=TABLE),
     "_compute_arrow() got multiple values for argument 'table'"),
    (lambda: core._compute_arrow(TABLE, ["$x"], fill=0.0),
     "_compute_arrow() got an unexpected keyword argument 'fill'"),
    (lambda: core._compute_arrow(TABLE, "$x"),
     "argument 'factors': 'str' object cannot be converted to 'Sequence[str]'"),
    (lambda: core._compute_arrow(TABLE, ["$x", 3]),
     "argument 'factors': 'int' object cannot be converted to 'str'"),
    (lambda: core._compute_arrow(TABLE, ["$x"], fill_na_value="zero"),
     "argument 'fill_na_value': must be real number, not str"),
    (lambda: core._compute_arrow(TABLE, ["$x"], output=None),
     "argument 'output': 'NoneType' object cannot be converted to 'str'"),
    (lambda: utils.event_driven_weights(BATCH, "f", "p", 2.5, 10.0),
     "argument 'timeout_bars': 'float' object cannot be interpreted as an integer"),
    (lambda: utils.direct_exposure_weights(BATCH, "f", "zscore", 1.0, 1, 0.1, 0.0),
     "argument 'risk_neutral': 'int' object cannot be converted to 'bool'"),
])
def test_argument_type_errors(call, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        call()


def test_accepted_argument_forms():
    # Integers where floats are expected, an index object for timeout_bars, a NumPy bool for risk_neutral,
    # a tuple of str for factors, every parameter by keyword.
    assert core._compute_arrow(table=TABLE, factors=("$x",), fill_na_value=0, output="pyarrow").num_rows == 1
    utils.event_driven_weights(BATCH, "f", "p", np.int64(2), 10)
    utils.direct_exposure_weights(batch=BATCH, factor="f", normalize_method="zscore", leverage=1,
                                  risk_neutral=np.bool_(True), max_weight=1, min_weight=0)
    with pytest.raises(OverflowError):
        utils.event_driven_weights(BATCH, "f", "p", -1, 10.0)


class Hook:
    """A number whose conversion hooks raise the given exception."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error

    def __index__(self):
        raise self.error


class ConversionError(TypeError):
    pass


HOOKED = [  # (call with the value, the argument's name), one per entry point, float and index conversions
    (lambda v: core._compute_arrow(TABLE, ["$x"], fill_na_value=v), "fill_na_value"),
    (lambda v: core._analyze_ic_arrow(TABLE, "x", "x", ann_factor=v), "ann_factor"),
    (lambda v: core._analyze_ic_arrow(TABLE, "x", "x", groups=v), "groups"),
    (lambda v: utils.event_driven_weights(BATCH, "f", "p", v, 10.0), "timeout_bars"),
    (lambda v: utils.direct_exposure_weights(BATCH, "f", "zscore", v, False, 1.0, 0.0), "leverage"),
    (lambda v: utils.cs_sorting_weights(BATCH, "f", 0.1, v, "equal"), "bottom_pct"),
]


@pytest.mark.parametrize("call, name", HOOKED, ids=[n for _, n in HOOKED])
def test_a_type_error_in_a_conversion_hook_is_renamed_and_keeps_its_cause(call, name):
    root = ValueError("no digits")
    chained = TypeError("not a number")
    chained.__cause__ = root
    with pytest.raises(TypeError) as info:
        call(Hook(chained))
    assert type(info.value) is TypeError and info.value is not chained
    assert info.value.args == (f"argument '{name}': not a number",)
    assert info.value.__cause__ is root
    with pytest.raises(TypeError) as info:
        call(Hook(TypeError("plain")))
    assert info.value.args == (f"argument '{name}': plain",) and info.value.__cause__ is None
    # Only TypeError itself is wrapped: a subclass, like any other exception, is raised as it is.
    for error in [ConversionError("special"), ValueError("bad value")]:
        with pytest.raises(type(error)) as info:
            call(Hook(error))
        assert info.value is error
