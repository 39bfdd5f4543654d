"""get_operators: the catalogue rows as dicts, the category filter, and the binding layer's TypeErrors."""
import re

import pytest

import lirn_factor_rs._lirn_factor_rs as core


def test_rows_are_dicts_of_four_texts_registered_first_then_the_builtin_table():
    rows = core.get_operators()
    assert all(list(r) == ["name", "type", "category", "desc"] for r in rows)
    assert all(isinstance(v, str) for r in rows for v in r.values())
    builtin = rows[-63:]
    assert builtin[0] == {"name": "Add", "type": "arithmetic", "category": "transform",
                          "desc": builtin[0]["desc"]}
    names = [r["name"] for r in builtin]
    assert "Mod" in names and "Negate" in names
    assert len(set(names)) == 63


def test_two_calls_return_equal_but_distinct_lists():
    a, b = core.get_operators(), core.get_operators()
    assert a == b and a is not b and a[0] is not b[0]


@pytest.mark.parametrize("category", ["transform", "momentum", "Transform", " transform", "", "no such"])
def test_category_keeps_exactly_the_rows_of_that_byte_equal_category(category):
    everything = core.get_operators()
    want = [r for r in everything if r["category"] == category]
    assert core.get_operators(category) == want
    assert core.get_operators(category=category) == want
    if category != category.strip() or category[:1].isupper() or category == "":
        assert want == []
    assert core.get_operators(None) == everything


@pytest.mark.parametrize("call, message", [
    (lambda: core.get_operators(1), "argument 'category': 'int' object cannot be converted to 'str'"),
    (lambda: core.get_operators(b"x"), "argument 'category': 'bytes' object cannot be converted to 'str'"),
    (lambda: core.get_operators("a", "b"), "get_operators() takes from 0 to 1 positional arguments but 2 were given"),
    (lambda: core.get_operators(cat="a"), "get_operators() got an unexpected keyword argument 'cat'"),
    (lambda: core.get_operators("a", category="a"), "get_operators() got multiple values for argument 'category'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        call()
