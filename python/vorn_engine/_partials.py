"""What the cluster integrations share: rows of a pandas frame as records, one partial database
built from them in a scratch directory, and the schema inferred from a frame's first rows."""

import os
import shutil
import tempfile

from ._core import VornDB

# Inference looks at this many rows, like ingestion of a file.
HEAD_ROWS = 1000


def frame_records(frame):
    """The rows of a pandas DataFrame as dicts, every missing value (NaN, None, NA, NaT) as None."""
    records = frame.to_dict("records")
    for column in frame.columns:
        missing = frame[column].isna().to_numpy()
        for row in missing.nonzero()[0]:
            records[row][column] = None
    return records


def infer_frame_schema(head, max_categories=None, date_columns=None, date_granularity=None):
    """The schema ingestion would infer from the first rows of a pandas DataFrame.

    The rows go through the record path, so their values are typed as `ingest_records` sees
    them; a columnar ingestion of frames would take over here."""
    return VornDB.infer_schema(frame_records(head), max_categories=max_categories,
                               date_columns=date_columns, date_granularity=date_granularity)


def partial_blob(record_batches, schema):
    """The counts of every batch of records (lists of dicts) under `schema` as a portable
    partial (bytes)."""
    scratch = tempfile.mkdtemp(prefix="vorn-partial-")
    try:
        # Workers keep no rows: only the counts travel back.
        db = VornDB.create(os.path.join(scratch, "db"), schema=schema, raw_log=False)
        try:
            for records in record_batches:
                if records:
                    db.ingest_records(records)
            return db.to_bytes()
        finally:
            db.close()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def open_target(path, schema):
    """The database at `path` with `schema`: created, or opened when it already has that schema.
    Its raw log stays off on creation, since no rows reach the client."""
    return VornDB.create(path, schema=schema, raw_log=False)
