"""Columnar data in and out.

Conversions of query results and stored counts to Arrow tables and pandas DataFrames, and Parquet
files read batch by batch. pyarrow and pandas are optional: each is imported only when a
conversion needs it.
"""

import importlib
import re

from ._core import VornError

# Rows per Parquet batch: memory follows the batch, not the file.
PARQUET_BATCH_ROWS = 65536

_INTEGER = re.compile(r"-?[0-9]+\Z")
_NUMBER = re.compile(r"-?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][-+]?[0-9]+)?\Z")
_INT64 = (-(2**63), 2**63 - 1)


def _require(module, purpose, package):
    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise VornError(
            f"{purpose} requires the '{package}' package; install it with: pip install {package}"
        ) from error


def parquet_batches(path):
    """A pyarrow RecordBatchReader over the Parquet file at `path`."""
    parquet = _require("pyarrow.parquet", "parquet ingestion", "pyarrow")
    pa = importlib.import_module("pyarrow")
    try:
        file = parquet.ParquetFile(path)
    except (OSError, pa.ArrowException) as error:
        raise VornError(f"open parquet file {path}: {error}") from error
    return pa.RecordBatchReader.from_batches(
        file.schema_arrow, file.iter_batches(batch_size=PARQUET_BATCH_ROWS)
    )


def _typed_column(cells):
    """Numbers when every cell is a plain number (integers when all are), else the text."""
    if not cells:
        return "text", cells
    if all(_INTEGER.match(c) for c in cells):
        values = [int(c) for c in cells]
        if _INT64[0] <= min(values) and max(values) <= _INT64[1]:
            return "int", values
        return "float", [float(c) for c in cells]
    if all(_NUMBER.match(c) for c in cells):
        return "float", [float(c) for c in cells]
    return "text", cells


def _result_columns(result):
    header = result.header
    rows = result.rows
    columns = [[row[i] if i < len(row) else "" for row in rows] for i in range(len(header))]
    return header, [_typed_column(cells) for cells in columns]


def query_result_to_arrow(result):
    pa = _require("pyarrow", "QueryResult.to_arrow()", "pyarrow")
    header, columns = _result_columns(result)
    types = {"int": pa.int64(), "float": pa.float64(), "text": pa.string()}
    arrays = [pa.array(values, type=types[kind]) for kind, values in columns]
    return pa.Table.from_arrays(arrays, names=list(header))


def query_result_to_pandas(result):
    pd = _require("pandas", "QueryResult.to_pandas()", "pandas")
    header, columns = _result_columns(result)
    dtypes = {"int": "int64", "float": "float64", "text": object}
    frame = pd.DataFrame(
        {i: pd.Series(values, dtype=dtypes[kind]) for i, (kind, values) in enumerate(columns)}
    )
    frame.columns = list(header)
    return frame


def distributions_table(rows, dimensions):
    """The stored counts, one row per bin or category of every distribution.

    Columns: variable, one column per dimension (None where a distribution's key lacks it),
    kind ("bin", "category" or "unknown"), bin_lower, bin_upper, category, count. An Arrow
    table when pyarrow is installed, else a pandas DataFrame.
    """
    names = ["variable", *dimensions, "kind", "bin_lower", "bin_upper", "category", "count"]
    columns = {name: [] for name in names}
    for variable, key, kind, lower, upper, category, count in rows:
        columns["variable"].append(variable)
        for dimension in dimensions:
            columns[dimension].append(key.get(dimension))
        columns["kind"].append(kind)
        columns["bin_lower"].append(lower)
        columns["bin_upper"].append(upper)
        columns["category"].append(category)
        columns["count"].append(count)
    try:
        pa = importlib.import_module("pyarrow")
    except ImportError:
        pd = _require("pandas", "VornDB.distributions()", "pyarrow")
        return pd.DataFrame(columns, columns=names)
    types = {"bin_lower": pa.float64(), "bin_upper": pa.float64(), "count": pa.uint64()}
    arrays = [pa.array(columns[name], type=types.get(name, pa.string())) for name in names]
    return pa.Table.from_arrays(arrays, names=names)
