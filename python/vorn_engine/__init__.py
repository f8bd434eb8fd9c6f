"""An embedded statistical database that keeps distributions, not rows."""

from ._core import VornDB, QueryResult, DatabaseStats, IngestReport, VornError
from . import _core

__doc__ = _core.__doc__


def __getattr__(name):
    # The version is read from the installed metadata when first asked for: importing
    # importlib.metadata costs more than the rest of this import together.
    if name == "__version__":
        from importlib import metadata

        try:
            version = metadata.version("vorn_engine")
        except metadata.PackageNotFoundError:  # a source tree that was never installed
            version = "0+unknown"
        globals()["__version__"] = version
        return version
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


__all__ = ["VornDB", "QueryResult", "DatabaseStats", "IngestReport", "VornError"]
