"""An embedded statistical database that keeps distributions, not rows."""

from ._core import VornDB, QueryResult, DatabaseStats, IngestReport, VornError

__all__ = ["VornDB", "QueryResult", "DatabaseStats", "IngestReport", "VornError"]
