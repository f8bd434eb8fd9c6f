"""Ingestion of a Dask DataFrame on a Dask cluster.

The schema is inferred once from the head of the frame; each partition is counted on the worker
that holds it into a partial database, and only the compressed partials come back to the client,
where they are merged into the database at `path` one at a time as they arrive."""

import warnings

from ._partials import HEAD_ROWS, infer_frame_schema, open_target, partial_blob


def _partition_partial(partition, schema):
    import pandas as pd

    return pd.Series([partial_blob([partition], schema)], dtype=object)


def _head(dataframe):
    """The first HEAD_ROWS rows, read partition by partition until there are enough (a first
    partition may be short or empty)."""
    import pandas as pd

    parts = []
    wanted = HEAD_ROWS
    with warnings.catch_warnings():
        # Dask warns when a partition holds fewer rows than asked for: expected here.
        warnings.filterwarnings("ignore", message="Insufficient elements for `head`")
        for i in range(dataframe.npartitions):
            part = dataframe.get_partition(i).head(wanted, npartitions=1, compute=True)
            parts.append(part)
            wanted -= len(part)
            if wanted <= 0:
                break
    return parts[0] if len(parts) == 1 else pd.concat(parts)


def _client():
    try:
        from distributed import get_client
        return get_client()
    except (ImportError, ValueError):  # no distributed, or no client running
        return None


def ingest(dataframe, path, max_categories=None, date_columns=None, date_granularity=None):
    """Counts every row of `dataframe` (a dask.dataframe.DataFrame) into the database at `path`
    and returns its schema. Inference options are those of `VornDB.ingest`. The database is
    created when missing; an existing one must have the inferred schema."""
    schema = infer_frame_schema(_head(dataframe),
                                max_categories=max_categories, date_columns=date_columns,
                                date_granularity=date_granularity)
    partials = dataframe.map_partitions(_partition_partial, schema,
                                        meta=(None, object)).to_delayed()
    with open_target(path, schema) as db:
        client = _client()
        if client is not None:
            from distributed import as_completed

            for future in as_completed(client.compute(partials)):
                for blob in future.result():
                    db.merge_bytes(blob)
                future.release()
        else:
            import os

            import dask

            # A few partitions at a time keeps the client's memory near one window of partials.
            window = os.cpu_count() or 1
            for start in range(0, len(partials), window):
                for series in dask.compute(*partials[start:start + window]):
                    for blob in series:
                        db.merge_bytes(blob)
        return db.schema()
