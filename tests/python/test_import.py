"""The package as users import it: the extension inside it, and the engine's error under the package's name."""
import importlib
import multiprocessing
import pickle
from concurrent.futures import ProcessPoolExecutor

import pyarrow as pa
import pytest

import lirn_factor_rs
from lirn_factor_rs import _lirn_factor_rs as core


def test_extension_imports_from_the_package():
    mod = importlib.import_module("lirn_factor_rs._lirn_factor_rs")
    assert mod.__name__ == "_lirn_factor_rs" or mod.__name__.endswith("_lirn_factor_rs")


def misspelled_operator_call():
    table = pa.table({"dt": pa.array([0], pa.timestamp("ns")), "symbol": ["a"], "close": [1.0]})
    return core._compute_arrow(table, ["Maen($close, 2)"])


def test_the_error_is_the_package_attribute_its_name_points_to():
    from lirn_factor_rs import LirnFactorError

    assert LirnFactorError is core.LirnFactorError is lirn_factor_rs.LirnFactorError
    qualified = f"{LirnFactorError.__module__}.{LirnFactorError.__qualname__}"
    assert qualified == "lirn_factor_rs.LirnFactorError"
    with pytest.raises(lirn_factor_rs.LirnFactorError, match=r"^unknown operator: Maen$"):
        misspelled_operator_call()


def test_a_raised_error_survives_a_pickle_round_trip():
    with pytest.raises(core.LirnFactorError) as info:
        misspelled_operator_call()
    copy = pickle.loads(pickle.dumps(info.value))
    assert type(copy) is core.LirnFactorError
    assert copy.args == info.value.args == ("unknown operator: Maen",)


def test_an_error_in_a_spawned_worker_reaches_the_parent_with_its_text():
    # Spawn starts a fresh interpreter: the class must be found by its name there and here.
    with ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("spawn")) as pool:
        future = pool.submit(misspelled_operator_call)
        with pytest.raises(lirn_factor_rs.LirnFactorError, match=r"^unknown operator: Maen$"):
            future.result(timeout=120)
