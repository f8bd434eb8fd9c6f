"""Ingestion of a Spark DataFrame on a Spark cluster.

The schema is inferred once from the first rows; each partition is counted on its executor into a
partial database (through `mapInPandas`), and only the compressed partials come back to the
driver, where they are merged into the database at `path` one at a time."""

from ._partials import HEAD_ROWS, infer_frame_schema, open_target, partial_blob


def ingest(dataframe, path, max_categories=None, date_columns=None, date_granularity=None):
    """Counts every row of `dataframe` (a pyspark.sql.DataFrame) into the database at `path` and
    returns its schema. Inference options are those of `VornDB.ingest`. The database is created
    when missing; an existing one must have the inferred schema."""
    schema = infer_frame_schema(dataframe.limit(HEAD_ROWS).toPandas(),
                                max_categories=max_categories, date_columns=date_columns,
                                date_granularity=date_granularity)

    def count_partition(batches):
        import pandas as pd

        blob = partial_blob(batches, schema)
        yield pd.DataFrame({"partial": [blob]})

    partials = dataframe.mapInPandas(count_partition, schema="partial binary")
    with open_target(path, schema) as db:
        # One partial at a time reaches the driver.
        for row in partials.toLocalIterator():
            db.merge_bytes(bytes(row.partial))
        return db.schema()
