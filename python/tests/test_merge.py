import copy
import os
import struct

import pytest

from conftest import sales_rows, slice_counts
from vorn_engine import VornDB, VornError

ROWS = sales_rows(600)


@pytest.fixture
def schema():
    inferred = VornDB.infer_schema(ROWS, max_categories=5)
    inferred["joints"] = [["channel", "price"]]
    return inferred


@pytest.fixture
def make_db(tmp_path, schema):
    """Creates a database with the shared schema holding `rows`; returns it open."""
    opened = []

    def make(name, rows, raw_log=False):
        db = VornDB.create(str(tmp_path / name), schema=schema, raw_log=raw_log)
        if rows:
            db.ingest_records(rows)
        opened.append(db)
        return db

    yield make
    for db in opened:
        db.close()


def test_create_with_a_schema_and_without_raw_log(tmp_path, schema):
    path = str(tmp_path / "db")
    with VornDB.create(path, schema=schema, raw_log=False) as db:
        assert db.schema() == schema
        db.ingest_records(ROWS[:10])
    assert not os.path.exists(os.path.join(path, "raw"))
    with VornDB.open(path) as db:
        assert db.schema() == schema
        values = [v for row in ROWS[:10] for v in (row["price"], row["channel"]) if v is not None]
        assert db.stats().total_samples == len(values)
    # Creating over it with the same schema opens it; with another one is refused.
    VornDB.create(path, schema=schema).close()
    other = copy.deepcopy(schema)
    other["variables"][1]["var_type"]["Continuous"]["bins"] = 7
    with pytest.raises(VornError, match=r"different schema: variable 'price': bins 20 here, 7"):
        VornDB.create(path, schema=other)


def invalid(schema, change):
    bad = copy.deepcopy(schema)
    change(bad)
    return bad


@pytest.mark.parametrize("change,error,message", [
    (lambda s: s["variables"][1]["var_type"]["Continuous"].update(bins=0), VornError,
     "schema validation error: variable 'price' must have bins > 0"),
    (lambda s: s["variables"].append(s["variables"][0]), VornError,
     "schema validation error: variable 'channel' already exists"),
    (lambda s: s["dimensions"].append(s["dimensions"][0]), VornError,
     "schema validation error: dimension 'store' already exists"),
    (lambda s: s["joints"].append(["price", "qty"]), VornError,
     "unknown variable 'qty'"),
    (lambda s: s.pop("variables"), VornError, "invalid schema: missing field `variables`"),
    (lambda s: s["variables"][0].update(name=object()), TypeError, "not JSON serializable"),
])
def test_create_refuses_an_invalid_schema_before_creating_anything(tmp_path, schema, change,
                                                                   error, message):
    path = str(tmp_path / "db")
    with pytest.raises(error) as raised:
        VornDB.create(path, schema=invalid(schema, change))
    assert message in str(raised.value)
    assert not os.path.exists(path)


def test_create_argument_types(tmp_path):
    with pytest.raises(TypeError, match="argument 'schema': expected dict, got list"):
        VornDB.create(str(tmp_path / "a"), schema=[])
    with pytest.raises(TypeError, match="argument 'raw_log': expected bool, got int"):
        VornDB.create(str(tmp_path / "b"), raw_log=0)


def test_infer_schema_proposes_what_ingest_would_and_creates_nothing(tmp_path, db, write_file):
    csv = write_file("sales.csv", "day,price,channel,store\n" + "".join(
        f"2024-03-{d:02d},{d}.5,{'web' if d % 2 else 'shop'},S{d}\n" for d in range(1, 13)))
    options = dict(max_categories=5, date_columns=["day"], date_granularity="monthly")
    inferred = VornDB.infer_schema(csv, **options)
    db.ingest(csv, **options)
    assert inferred == db.schema()
    assert sorted(os.listdir(tmp_path)) == ["db", "sales.csv"]
    records = VornDB.infer_schema([{"n": 1}, {"n": 3}, {"w": "a"}])
    assert [v["name"] for v in records["variables"]] == ["n", "w"]
    with pytest.raises(VornError, match="no such file|No such file"):
        VornDB.infer_schema(str(tmp_path / "missing.csv"))
    with pytest.raises(TypeError, match="argument .source.: expected str, list or an object with __arrow_c_stream__, got dict"):
        VornDB.infer_schema({"n": 1})


def test_partials_merged_by_path_object_and_bytes_equal_one_process(tmp_path, make_db):
    whole = make_db("whole", ROWS)
    parts = [ROWS[:100], ROWS[100:350], ROWS[350:]]
    target = make_db("target", [])
    path_source = make_db("p0", parts[0])
    path_source.close()
    target.merge(str(tmp_path / "p0"))
    target.merge(make_db("p1", parts[1]))
    target.merge_bytes(make_db("p2", parts[2]).to_bytes())
    assert slice_counts(target) == slice_counts(whole)
    assert str(target.stats()) == str(whole.stats())
    # The merge reached the files.
    target.close()
    with VornDB.open(str(tmp_path / "target"), "ro") as reopened:
        assert slice_counts(reopened) == slice_counts(whole)


def test_merging_into_itself_twice_and_empty(make_db):
    db = make_db("db", ROWS[:200])
    once = make_db("once", ROWS[:200])
    thrice = make_db("thrice", ROWS[:200] * 3)
    blob = db.to_bytes()
    db.merge(make_db("empty", []))
    db.merge(make_db("empty2", []).to_bytes())
    assert slice_counts(db) == slice_counts(once)
    db.merge(db)
    db.merge(blob)
    assert slice_counts(db) == slice_counts(thrice)


def test_raw_log_lines_are_appended_with_fresh_ids(tmp_path, make_db):
    target = make_db("target", ROWS[:2], raw_log=True)
    target.merge(make_db("source", ROWS[2:5], raw_log=True))
    target.merge(make_db("no_log", ROWS[5:9]))  # nothing to append
    with open(tmp_path / "target" / "raw" / "log_000001.raw") as log:
        lines = log.read().splitlines()
    assert [line.rsplit(":", 1)[1] for line in lines] == ["1}", "2}", "3}", "4}", "5}"]
    assert lines[2].startswith('{"payload":{"channel":')


def test_refused_merges_change_nothing(tmp_path, make_db, schema):
    target = make_db("target", ROWS[:50])
    before = slice_counts(target)
    files = {n: (tmp_path / "target" / n).read_bytes() for n in ("meta.edb", "distributions.edb")}
    blob = make_db("source", ROWS[50:80]).to_bytes()

    other = copy.deepcopy(schema)
    other["variables"][0]["var_type"]["Categorical"]["categories"].append("fax")
    foreign = VornDB.create(str(tmp_path / "foreign"), schema=other)
    newer = blob[:8] + struct.pack("<I", 2) + blob[12:]
    (tmp_path / "plain").mkdir()
    cases = [
        (foreign, "cannot merge databases with different schemas: variable 'channel': categories"),
        (foreign.to_bytes(), "different schemas"),
        (blob[:len(blob) // 2], "decompress partial"),
        (blob[:10], "not a database partial"),
        (newer, "partial has format version 2 but this build supports up to 1"),
        (b"", "not a database partial"),
        (str(tmp_path / "missing"), "database path does not exist"),
        (str(tmp_path / "plain"), "read file"),
    ]
    for other_db, message in cases:
        with pytest.raises(VornError, match=message):
            target.merge(other_db)
    foreign.close()
    with pytest.raises(TypeError, match="argument 'other': expected str, bytes or VornDB"):
        target.merge(3)
    with pytest.raises(TypeError, match="argument 'data': expected bytes, got str"):
        target.merge_bytes("x")
    assert slice_counts(target) == before
    for name, content in files.items():
        assert (tmp_path / "target" / name).read_bytes() == content

    target.close()
    with VornDB.open(str(tmp_path / "target"), "ro") as read_only:
        with pytest.raises(VornError, match="database opened in read-only mode"):
            read_only.merge(blob)
    with pytest.raises(RuntimeError, match="database is closed"):
        target.merge(blob)
    source = VornDB.open(str(tmp_path / "source"), "ro")
    source.close()
    with VornDB.open(str(tmp_path / "target")) as reopened:
        with pytest.raises(RuntimeError, match="database is closed"):
            reopened.merge(source)
        assert slice_counts(reopened) == before
