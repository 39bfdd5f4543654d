"""What Python sees of the extension before any computation: names, exception class, submodule, signatures."""
import importlib
import inspect
import sys

import pytest

import lirn_factor_rs._lirn_factor_rs as core

MAIN_ORDER = ["_compute_arrow", "_analyze_ic_arrow", "get_operators", "LirnFactorError", "utils"]
UTILS_ORDER = ["ts_norm", "cs_sorting_weights", "event_driven_weights", "direct_exposure_weights"]

# name -> (module, text signature, docstring after the signature or None)
SIGNATURES = {
    "_compute_arrow": ("_lirn_factor_rs", '(table, factors, factor_names=None, fill_na_value=None, output="pyarrow")',
                       "Compute factor expressions. Input/output are pyarrow.Table objects."),
    "_analyze_ic_arrow": ("_lirn_factor_rs",
                          '(table, factor, label, dropna=False, ann_factor=252.0, by_date=True, workers=0, '
                          'winsor=0.0, cs_zscore=False, norm="none", norm_q=0.05, groups=5, segments=None)',
                          "Analyze IC. Input is a pyarrow.Table, returns structured Python dict."),
    "get_operators": ("_lirn_factor_rs", "(category=None)", None),
    "ts_norm": ("utils", "(batch, factor, methods)", None),
    "cs_sorting_weights": ("utils", "(batch, factor, top_pct, bottom_pct, weighting_method)", None),
    "event_driven_weights": ("utils", "(batch, factor, price_column, timeout_bars, stoploss_bp)", None),
    "direct_exposure_weights": ("utils",
                                "(batch, factor, normalize_method, leverage, risk_neutral, max_weight, min_weight)",
                                None),
}


def test_all_lists_the_added_attributes_in_body_order():
    # Functions arrive with their bodies; the order among those present is fixed.
    assert core.__all__ == [n for n in MAIN_ORDER if hasattr(core, n)]
    assert {"LirnFactorError", "utils"} <= set(core.__all__)
    assert getattr(core.utils, "__all__", []) == [n for n in UTILS_ORDER if hasattr(core.utils, n)]
    assert core.__doc__ == ""


def test_lirn_factor_error_class():
    cls = core.LirnFactorError
    assert (cls.__module__, cls.__name__, cls.__qualname__) == ("lirn_factor_rs", "LirnFactorError", "LirnFactorError")
    assert cls.__bases__ == (RuntimeError,)
    assert cls.__doc__ is None
    assert not {k for k in vars(cls) if not k.startswith("__")}
    assert core.LirnFactorError is cls
    err = cls("evaluation error: x")
    assert err.args == ("evaluation error: x",)


def test_utils_submodule_is_registered_in_sys_modules():
    assert core.utils.__name__ == "utils"
    assert sys.modules["lirn_factor_rs._lirn_factor_rs.utils"] is core.utils
    assert importlib.import_module("lirn_factor_rs._lirn_factor_rs.utils") is core.utils


def test_reimport_returns_the_same_module_without_rerunning_the_body():
    name = "lirn_factor_rs._lirn_factor_rs"
    saved, saved_utils = sys.modules.pop(name), sys.modules["lirn_factor_rs._lirn_factor_rs.utils"]
    try:
        sys.modules["lirn_factor_rs._lirn_factor_rs.utils"] = None
        again = importlib.import_module(name)
        assert again is saved
        # The body did not run again: it would have written the utils entry.
        assert sys.modules["lirn_factor_rs._lirn_factor_rs.utils"] is None
    finally:
        sys.modules[name] = saved
        sys.modules["lirn_factor_rs._lirn_factor_rs.utils"] = saved_utils


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_text_signatures_docstrings_and_modules(name):
    module_name, signature, doc_start = SIGNATURES[name]
    owner = core if module_name == "_lirn_factor_rs" else core.utils
    if not hasattr(owner, name):
        pytest.skip(f"{name} arrives with its body")
    fn = getattr(owner, name)
    assert fn.__module__ == module_name
    assert fn.__text_signature__ == signature
    assert list(inspect.signature(fn).parameters) == [
        p.split("=")[0] for p in signature.strip("()").split(", ")
    ]
    if doc_start is None:
        assert fn.__doc__ is None
    else:
        assert fn.__doc__.startswith(doc_start)


def test_a_sub_interpreter_is_refused_with_import_error():
    import subprocess
    import textwrap

    script = textwrap.dedent("""
        import lirn_factor_rs._lirn_factor_rs
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            import _interpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import lirn_factor_rs._lirn_factor_rs")
        except Exception as e:
            print(e)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    if "No module named '_interpreters'" in result.stderr:
        pytest.skip("this interpreter offers no sub-interpreter module")
    assert "ImportError" in result.stdout and "sub-interpreters" in result.stdout, result.stdout + result.stderr
