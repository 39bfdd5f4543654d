"""lirn_factor_rs: alpha factors on panel market data, computed by a native engine."""
from . import _lirn_factor_rs  # noqa: F401
