"""lirn_factor_rs: alpha factors on panel market data, computed by a native engine."""
from . import _lirn_factor_rs  # noqa: F401

# The engine's error class names this package as its module, so it must be found here for
# `except lirn_factor_rs.LirnFactorError`, pickling, and errors returned from worker processes.
from ._lirn_factor_rs import LirnFactorError  # noqa: F401
