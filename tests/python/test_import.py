import importlib


def test_extension_imports_from_the_package():
    mod = importlib.import_module("lirn_factor_rs._lirn_factor_rs")
    assert mod.__name__ == "_lirn_factor_rs" or mod.__name__.endswith("_lirn_factor_rs")
