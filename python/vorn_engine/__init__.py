"""An embedded statistical database that keeps distributions, not rows."""

from importlib import metadata as _metadata

from ._core import VornDB, QueryResult, DatabaseStats, IngestReport, VornError
from . import _core

__doc__ = _core.__doc__

try:
    __version__ = _metadata.version("vorn_engine")
except _metadata.PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "0+unknown"

__all__ = ["VornDB", "QueryResult", "DatabaseStats", "IngestReport", "VornError"]
