"""The registered operators in the catalogue: before the built-in rows, newest first, TSVwap last."""
import lirn_factor_rs._lirn_factor_rs as core


def test_registered_rows_come_first_each_once_and_end_with_the_first_registered():
    rows = core.get_operators()
    registered = rows[:-63]
    names = [r["name"] for r in registered]
    assert len(names) == len(set(names))
    assert registered[-1] == {"name": "TSVwap", "type": "ts", "category": "volume",
                              "desc": "TSVwap($price, $vol, window): VWAP 成交量加权平均价"}
    assert {"CSExtFeature", "CSClip", "TSIv", "TSGaussianSmooth"} <= set(names)
    assert core.get_operators("fill") == [{"name": "CSFillNa", "type": "cs", "category": "fill",
                                           "desc": "CSFillNa($x, fill_value): 将 NaN 替换为指定值"}]
