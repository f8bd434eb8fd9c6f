"""Columnar data in and out: Arrow stream exporters, Parquet files, results as tables."""

import datetime
import json
import math
import os
import sys

import pytest

from vorn_engine import VornDB, VornError

NO_PYARROW = "pyarrow is not installed (it has no build for this interpreter)"


def _pyarrow():
    return pytest.importorskip("pyarrow", reason=NO_PYARROW)


def typed_table(pa):
    """Every supported Arrow type with nulls and NaN, over enough rows to make region a
    dimension (more labels than max_categories) and tier a categorical."""
    n = 60
    day0 = datetime.date(2023, 12, 20)
    rows = range(n)
    return pa.table(
        {
            "qty": pa.array([None if i % 11 == 0 else (i * 7) % 50 - 5 for i in rows], pa.int64()),
            "small": pa.array([i % 5 for i in rows], pa.uint8()),
            "price": pa.array(
                [float("nan") if i % 13 == 0 else None if i % 17 == 0 else i * 1.25 for i in rows],
                pa.float64(),
            ),
            "ratio": pa.array([i / 8 for i in rows], pa.float32()),
            "region": pa.array([None if i % 19 == 0 else f"r{i % 9}" for i in rows], pa.string()),
            "city": pa.array([f"c{i % 3}" for i in rows], pa.large_string()),
            "tier": pa.array(["gold", "silver", None, "bronze"] * (n // 4)).dictionary_encode(),
            "paid": pa.array([None if i % 7 == 0 else i % 2 == 0 for i in rows], pa.bool_()),
            "day": pa.array([day0 + datetime.timedelta(days=i * 3) for i in rows], pa.date32()),
            "stamp": pa.array(
                [
                    None if i == 5 else datetime.datetime(2024, 1, 1, 8) + datetime.timedelta(hours=i * 13)
                    for i in rows
                ],
                pa.timestamp("us"),
            ),
        }
    )


def json_lines_export(table):
    """What a JSON-lines export of the table holds: dates in ISO form, NaN as null."""

    def plain(value):
        if isinstance(value, (datetime.date, datetime.datetime)):
            return value.isoformat()
        if isinstance(value, float) and math.isnan(value):
            return None
        return value

    return "".join(
        json.dumps({k: plain(v) for k, v in row.items()}) + "\n" for row in table.to_pylist()
    )


def snapshot(db, path):
    """Everything ingestion can change, comparable across databases."""
    raw = os.path.join(path, "raw", "log_000001.raw")
    with open(raw, "rb") as f:
        raw_log = f.read()
    return {
        "schema": db.schema(),
        "stats": repr(db.stats()),
        "counts": db.distributions().to_pylist(),
        "raw_log": raw_log,
    }


OPTIONS = {"max_categories": 5, "date_granularity": "monthly"}


def ingest_both(tmp_path, data, table):
    frame_path = str(tmp_path / "frame")
    json_path = str(tmp_path / "json")
    source = tmp_path / "export.jsonl"
    source.write_text(json_lines_export(table), encoding="utf-8")
    with VornDB.create(frame_path) as frame_db, VornDB.create(json_path) as json_db:
        frame_report = frame_db.ingest_frame(data, **OPTIONS)
        json_report = json_db.ingest(str(source), **OPTIONS)
        assert (frame_report.total_rows, frame_report.processed_rows) == (
            json_report.total_rows,
            json_report.processed_rows,
        )
        assert frame_report.total_rows > 0
        return snapshot(frame_db, frame_path), snapshot(json_db, json_path)


def _pandas_frame(pa, table):
    pd = pytest.importorskip("pandas", reason="pandas is not installed")
    return table.to_pandas(types_mapper=pd.ArrowDtype)


def _pandas_categorical(pa, table):
    pytest.importorskip("pandas", reason="pandas is not installed")
    # Default pandas dtypes: NumPy numbers, objects and a categorical for the dictionary column.
    # Integer columns with nulls become floats in pandas, so the export is the frame's own.
    frame = table.to_pandas()
    assert str(frame["tier"].dtype) == "category"
    return frame, pa.Table.from_pandas(frame, preserve_index=False)


def _polars_frame(pa, table):
    pl = pytest.importorskip("polars", reason="polars is not installed")
    return pl.from_arrow(table)


def _duckdb_relation(pa, table):
    duckdb = pytest.importorskip("duckdb", reason="duckdb is not installed")
    connection = duckdb.connect()
    connection.register("typed", table)
    return connection.sql("SELECT * FROM typed")


def _batch_reader(pa, table):
    # Batches smaller than the inference sample, so inference spans several of them.
    return pa.RecordBatchReader.from_batches(table.schema, table.to_batches(max_chunksize=7))


PRODUCERS = {
    "pyarrow table": lambda pa, table: table,
    "pyarrow reader": _batch_reader,
    "pandas with pyarrow dtypes": _pandas_frame,
    "pandas categorical": _pandas_categorical,
    "polars": _polars_frame,
    "duckdb": _duckdb_relation,
}


@pytest.mark.parametrize("producer", sorted(PRODUCERS))
def test_every_producer_ingests_as_its_json_lines_export(tmp_path, producer):
    pa = _pyarrow()
    table = typed_table(pa)
    data = PRODUCERS[producer](pa, table)
    if isinstance(data, tuple):
        data, table = data
    frame, exported = ingest_both(tmp_path, data, table)
    assert frame == exported
    dimensions = {d["name"]: d["granularity"] for d in frame["schema"]["dimensions"]}
    assert dimensions == {"region": None, "day": "monthly", "stamp": "monthly"}
    assert len(frame["raw_log"].splitlines()) > 0


@pytest.mark.parametrize("producer", sorted(PRODUCERS))
def test_infer_schema_of_a_frame_is_the_schema_ingest_frame_gives(tmp_path, producer):
    pa = _pyarrow()
    table = typed_table(pa)
    data = PRODUCERS[producer](pa, table)
    again = PRODUCERS[producer](pa, table)
    if isinstance(data, tuple):
        data, again = data[0], again[0]
    inferred = VornDB.infer_schema(data, **OPTIONS)
    assert os.listdir(tmp_path) == []
    with VornDB.create(str(tmp_path / "db")) as db:
        db.ingest_frame(again, **OPTIONS)
        assert inferred == db.schema()
    assert {v["name"] for v in inferred["variables"]} >= {"qty", "price", "tier", "paid"}


def test_infer_schema_of_a_frame_reads_only_the_sample(tmp_path):
    pa = _pyarrow()
    # The first 1000 rows hold four labels; later ones would make the column a dimension.
    labels = [f"l{i % 4}" for i in range(1000)] + [f"m{i}" for i in range(500)]
    table = pa.table({"label": labels, "n": list(range(1500))})
    inferred = VornDB.infer_schema(table, max_categories=10)
    with VornDB.create(str(tmp_path / "db")) as db:
        db.ingest_frame(table, max_categories=10)
        assert inferred == db.schema()
    assert [v["name"] for v in inferred["variables"]] == ["label", "n"]

    def batches():
        yield from table.to_batches(max_chunksize=1000)[:1]
        raise RuntimeError("rows past the sample were read")

    reader = pa.RecordBatchReader.from_batches(table.schema, batches())
    assert VornDB.infer_schema(reader, max_categories=10) == inferred
    # A stream that fails within the sample, or holds a type ingestion does not take, fails.
    def short():
        yield table.to_batches(max_chunksize=10)[0]
        raise RuntimeError("producer gave up")

    failing = pa.RecordBatchReader.from_batches(table.schema, short())
    with pytest.raises(VornError, match="producer gave up"):
        VornDB.infer_schema(failing)
    listed = table.append_column("tags", pa.array([[1]] * table.num_rows))
    with pytest.raises(VornError, match="column 'tags' has Arrow type"):
        VornDB.infer_schema(listed)


def test_sample_rows_zero_counts_under_the_existing_schema_only(tmp_path):
    pa = _pyarrow()
    table = typed_table(pa)
    schema = VornDB.infer_schema(table, **OPTIONS)
    # Rows 1-4 alone hold four regions (a categorical by themselves) and a new column: only the
    # new column is defined, the dimension "region" stays one.
    part = table.slice(1, 4).append_column("extra", pa.array([1.5, 2.5, 3.5, 4.5]))
    with VornDB.create(str(tmp_path / "grown"), schema=schema, raw_log=False) as grown:
        grown.ingest_frame(part, **OPTIONS)
        variables = {v["name"] for v in grown.schema()["variables"]}
        assert "extra" in variables and "region" not in variables
        assert "region" in {d["name"] for d in grown.schema()["dimensions"]}
    # With nothing inferred, the parts count what the whole table counts.
    with VornDB.create(str(tmp_path / "whole"), raw_log=False) as whole, \
            VornDB.create(str(tmp_path / "parts"), schema=schema, raw_log=False) as parts:
        whole.ingest_frame(table, **OPTIONS)
        assert parts.ingest_frame(part, sample_rows=0).processed_rows == 4
        assert parts.schema() == schema == whole.schema()
        parts.ingest_frame(table.slice(0, 1), sample_rows=0)
        parts.ingest_frame(table.slice(5), sample_rows=0)
        assert sorted(map(str, parts.distributions().to_pylist())) == sorted(
            map(str, whole.distributions().to_pylist()))
        assert parts.stats().total_samples == whole.stats().total_samples > 0


def test_a_failing_stream_changes_nothing(tmp_path):
    pa = _pyarrow()
    table = typed_table(pa)
    path = str(tmp_path / "db")

    def batches():
        yield table.to_batches(max_chunksize=40)[0]
        raise RuntimeError("producer gave up")

    with VornDB.create(path) as db:
        db.ingest_frame(table.slice(0, 10))
        before = snapshot(db, path)
        failing = pa.RecordBatchReader.from_batches(table.schema, batches())
        with pytest.raises(VornError, match="producer gave up"):
            db.ingest_frame(failing)
        assert snapshot(db, path) == before
        # A column of a type ingestion does not take is named in the error; nothing changes.
        listed = table.append_column("tags", pa.array([[1, 2]] * table.num_rows))
        with pytest.raises(VornError, match="column 'tags' has Arrow type '\\+l'"):
            db.ingest_frame(listed)
        assert snapshot(db, path) == before
        # Ids continue where they were: the failed calls took none.
        db.ingest_frame(table.slice(10, 10))
        assert snapshot(db, path)["stats"] != before["stats"]


def test_parquet_is_read_through_pyarrow(tmp_path):
    pa = _pyarrow()
    parquet = pytest.importorskip("pyarrow.parquet", reason=NO_PYARROW)
    table = typed_table(pa)
    file = str(tmp_path / "typed.PARQUET")
    parquet.write_table(table, file, row_group_size=16)
    with VornDB.create(str(tmp_path / "a")) as a, VornDB.create(str(tmp_path / "b")) as b:
        from_file = a.ingest(file, **OPTIONS)
        from_frame = b.ingest_frame(table, **OPTIONS)
        assert from_file.processed_rows == from_frame.processed_rows > 0
        assert snapshot(a, str(tmp_path / "a")) == snapshot(b, str(tmp_path / "b"))
        assert VornDB.infer_schema(file, **OPTIONS) == a.schema()
        with pytest.raises(VornError, match="open parquet file"):
            a.ingest(str(tmp_path / "missing.parquet"))
        with pytest.raises(VornError, match="open parquet file"):
            VornDB.infer_schema(str(tmp_path / "missing.parquet"))


def test_parquet_without_pyarrow_names_the_package(db, monkeypatch, write_file):
    # A None entry makes the import fail as if the package were absent.
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    monkeypatch.setitem(sys.modules, "pyarrow.parquet", None)
    with pytest.raises(VornError, match="requires the 'pyarrow' package; install it"):
        db.ingest(write_file("data.parquet", "not really parquet"))
    with pytest.raises(VornError, match="requires the 'pyarrow' package; install it"):
        VornDB.infer_schema(write_file("data.parquet", "not really parquet"))
    with pytest.raises(VornError, match="unsupported ingestion format 'txt'"):
        db.ingest(write_file("data.txt", "a\n"))


def test_ingest_frame_refuses_objects_without_the_stream_interface(db):
    with pytest.raises(TypeError, match="argument 'data': expected an object with __arrow_c_stream__"):
        db.ingest_frame([{"a": 1}])
    with pytest.raises(TypeError, match="argument 'date_columns'"):
        db.ingest_frame([], date_columns="day")


def test_results_convert_with_numeric_columns(db, write_file):
    pa = _pyarrow()
    pd = pytest.importorskip("pandas", reason="pandas is not installed")
    db.ingest(write_file("sales.csv", "region,price\nnorth,1\nsouth,2\nnorth,3\neast,4\n"))
    result = db.query("STATS")
    frame = result.to_pandas()
    assert list(frame.columns) == result.header
    assert frame["Stat"].tolist() == [row[0] for row in result.rows]
    assert str(frame["Value"].dtype) == "int64"
    table = result.to_arrow()
    assert table.schema.field("Value").type == pa.int64()
    assert table.schema.field("Stat").type == pa.string()
    assert table.column("Value").to_pylist() == [int(row[1]) for row in result.rows]
    schema = db.query("SCHEMA").to_arrow()
    assert all(t == pa.string() for t in schema.schema.types)
    assert len(pd.DataFrame(db.query("SCHEMA").to_pandas())) == len(db.query("SCHEMA"))


def test_distributions_lists_every_stored_count(db):
    pa = _pyarrow()
    table = pa.table({"shop": ["a", "a", "b"], "price": [1.0, 2.0, 3.0]})
    db.ingest_frame(table, max_categories=0)
    counts = db.distributions()
    assert counts.column_names == [
        "variable", "shop", "kind", "bin_lower", "bin_upper", "category", "count"
    ]
    rows = counts.to_pylist()
    assert {r["variable"] for r in rows} == {"price"}
    assert sum(r["count"] for r in rows if r["shop"] == "a") == 2
    assert sum(r["count"] for r in rows if r["shop"] == "b") == 1
    # Bin edges tile the range.
    a = [r for r in rows if r["shop"] == "a"]
    assert all(x["bin_upper"] == pytest.approx(y["bin_lower"]) for x, y in zip(a, a[1:]))
    assert db.distributions("nothing").num_rows == 0
