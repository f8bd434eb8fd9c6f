"""What the cluster integrations share: a pandas frame as an Arrow table, the schema inferred from
a frame's first rows, and one partial database counted from frames in a scratch directory.

Frames go through the columnar path (`ingest_frame`), so a partition is typed and counted exactly
as `ingest_frame` of the whole frame would count it. pyarrow is required by both integrations
(Dask's DataFrames and Spark's `mapInPandas` depend on it)."""

import os
import shutil
import tempfile

from ._core import VornDB
from ._frames import _require

# Inference looks at this many rows, like ingestion of a file or a frame.
HEAD_ROWS = 1000


def _schema_columns(schema):
    """The source columns a database with `schema` reads."""
    return {v["name"] for v in schema["variables"]} | {
        d.get("source_column", d["name"]) for d in schema["dimensions"]}


def frame_table(frame, columns=None):
    """A pandas DataFrame as an Arrow table, its index left out (a partition's index is not
    data); with `columns`, only the frame's columns in that set."""
    pa = _require("pyarrow", "cluster ingestion", "pyarrow")
    if columns is not None:
        frame = frame[[c for c in frame.columns if c in columns]]
    return pa.Table.from_pandas(frame, preserve_index=False)


def infer_frame_schema(head, max_categories=None, date_columns=None, date_granularity=None):
    """The schema `ingest_frame` would infer from the first rows of a pandas DataFrame."""
    return VornDB.infer_schema(frame_table(head), max_categories=max_categories,
                               date_columns=date_columns, date_granularity=date_granularity)


def partial_blob(frames, schema):
    """The counts of every pandas frame in `frames` under `schema` as a portable partial
    (bytes)."""
    columns = _schema_columns(schema)
    scratch = tempfile.mkdtemp(prefix="vorn-partial-")
    try:
        # Workers keep no rows: only the counts travel back.
        db = VornDB.create(os.path.join(scratch, "db"), schema=schema, raw_log=False)
        try:
            for frame in frames:
                if len(frame):
                    # Nothing is inferred here: a partition whose own rows would suggest other
                    # definitions is still counted under the shared schema.
                    db.ingest_frame(frame_table(frame, columns), sample_rows=0)
            return db.to_bytes()
        finally:
            db.close()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def open_target(path, schema):
    """The database at `path` with `schema`: created, or opened when it already has that schema.
    Its raw log stays off on creation, since no rows reach the client."""
    return VornDB.create(path, schema=schema, raw_log=False)
