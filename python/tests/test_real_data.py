"""Data as other tools write it: missing values, sorted files, joint pairs, zoned timestamps."""
import json
import math
import random

import pytest

from vorn_engine import VornDB, VornError


def variable_types(db):
    return {v["name"]: next(iter(v["var_type"])) for v in db.schema()["variables"]}


def flight_rows(n, seed=7):
    """Flight-like records: origin, date, two delays and a carrier, each sometimes missing."""
    rng = random.Random(seed)
    rows = []
    for i in range(n):
        missing = i % 9 == 0  # the very first row already lacks its delays
        rows.append({
            "origin": ["JFK", "LGA", "EWR", "BOS", "PHL"][i % 5],
            "date": f"2013-{i % 12 + 1:02d}-{i % 28 + 1:02d}",
            "dep_delay": None if missing else round(rng.gauss(10, 30), 1),
            "arr_delay": None if missing or i % 4 == 0 else rng.randint(-40, 200),
            "carrier": None if i % 13 == 5 else ["UA", "AA", "B6"][i % 3],
        })
    return rows


def test_pandas_csv_with_empty_cells_gives_continuous_delays(db, tmp_path):
    pandas = pytest.importorskip("pandas", reason="pandas is not installed for this interpreter")
    frame = pandas.DataFrame(flight_rows(3000))
    path = tmp_path / "flights.csv"
    frame.to_csv(path, index=False)
    assert ",," in path.read_text()  # pandas writes a missing value as an empty cell

    report = db.ingest(str(path), date_columns=["date"], date_granularity="monthly",
                       max_categories=4)
    types = variable_types(db)
    assert types["dep_delay"] == "Continuous"
    assert types["arr_delay"] == "Continuous"
    assert types["carrier"] == "Categorical"
    assert [d["name"] for d in db.schema()["dimensions"]] == ["date", "origin"]
    # 3 variables x 12 months x 5 origins at most, not one per distinct delay.
    assert report.distributions_updated <= 180
    # Empty cells count nothing: the delay distributions hold only the values present.
    present = int(frame["dep_delay"].notna().sum())
    assert db.query("SHOW dep_delay AT origin:JFK WHERE date:2013-01").rows[1][1] != "0"
    assert sum(int(r[2]) for r in db.query("RANK dep_delay BY ENTROPY OVER origin").rows) == present


def test_the_same_records_as_csv_and_as_json_lines_count_alike(tmp_path, write_file):
    rows = flight_rows(400)
    csv_lines = ["origin,date,dep_delay,arr_delay,carrier"]
    for r in rows:
        csv_lines.append(",".join("" if r[k] is None else str(r[k]) for k in
                                  ["origin", "date", "dep_delay", "arr_delay", "carrier"]))
    csv_path = write_file("f.csv", "\n".join(csv_lines) + "\n")
    json_path = write_file("f.jsonl", "".join(
        json.dumps({k: (None if v is None else str(v)) for k, v in r.items()}) + "\n"
        for r in rows))
    results = []
    for name, path in [("a", csv_path), ("b", json_path)]:
        with VornDB.create(str(tmp_path / name)) as db:
            report = db.ingest(path, date_columns=["date"], max_categories=4)
            results.append((repr(report).split(", elapsed_ms")[0], report.clamped, report.unknown,
                            db.schema(), db.stats()))
    assert results[0][:4] == results[1][:4]
    assert repr(results[0][4]) == repr(results[1][4])


@pytest.mark.parametrize("word", ["NA", "N/A", "null", "NULL", "None"])
def test_missing_value_words_leave_a_numeric_column_numeric(db, write_file, word):
    path = write_file("r.csv", f"g,x\na,1.5\nb,{word}\na,3\n")
    report = db.ingest(path)
    assert variable_types(db)["x"] == "Continuous"
    assert report.clamped == {"x": 0}
    # Counting is unchanged: the word is not a number, so x counts two values and g three.
    assert db.stats().total_samples == 5


def test_missing_value_words_are_labels_in_a_text_column_and_case_matters(db, write_file):
    db.ingest(write_file("t.csv", "x,y\nNA,1\nna,2\nyes,na\n"))
    schema = {v["name"]: v["var_type"] for v in db.schema()["variables"]}
    assert schema["x"]["Categorical"]["categories"] == ["NA", "na", "yes"]
    assert "Categorical" in schema["y"]


def test_na_values_are_missing_in_inference_and_counting(tmp_path, write_file):
    path = write_file("d.csv", "g,x,c\n2024-01-01,1,-\n2024-01-02,-,u\n2024-01-01,3,v\n-,4,u\n")
    with VornDB.create(str(tmp_path / "plain")) as db:
        db.ingest(path)
        assert variable_types(db)["x"] == "Categorical"
        assert db.schema()["dimensions"] == []  # "-" is not a date
    with VornDB.create(str(tmp_path / "na")) as db:
        report = db.ingest(path, na_values=["-"])
        assert variable_types(db)["x"] == "Continuous"
        assert [d["name"] for d in db.schema()["dimensions"]] == ["g"]
        assert db.schema()["variables"][0]["var_type"]["Categorical"]["categories"] == ["u", "v"]
        # The row whose dimension is "-" lacks its dimension value and is not counted.
        assert report.total_rows == 3
        assert db.stats().total_samples == 4  # x: 1, 3; c: u, v
    with VornDB.create(str(tmp_path / "bad")) as db:
        with pytest.raises(TypeError, match="na_values"):
            db.ingest(path, na_values="-")


def sorted_file(write_file, n=3000):
    return write_file("sorted.csv", "v,k\n" + "".join(
        f"{i},{'early' if i < 1000 else 'late'}\n" for i in range(n)))


def test_sample_rows_and_bins(tmp_path, write_file):
    path = sorted_file(write_file)
    with VornDB.create(str(tmp_path / "first")) as db:
        report = db.ingest(path)
        v = db.schema()["variables"]
        assert v[1]["var_type"]["Continuous"]["range"][1] == pytest.approx(999.999)
        # The sample of the first 1000 rows misled: the report says by how much.
        assert report.clamped == {"v": 2000}
        assert report.unknown == {"k": 2000}
        assert repr(report).startswith("IngestReport(processed=3000, skipped=0, ")
    with VornDB.create(str(tmp_path / "all")) as db:
        report = db.ingest(path, sample_rows=None, bins=5)
        v = db.schema()["variables"][1]["var_type"]["Continuous"]
        assert v["bins"] == 5
        assert v["range"][1] == pytest.approx(2999 + 2.999)
        assert report.clamped == {"v": 0}
        assert report.unknown == {"k": 0}
    with VornDB.create(str(tmp_path / "few")) as db:
        db.ingest(path, sample_rows=10)
        assert db.schema()["variables"][1]["var_type"]["Continuous"]["range"][1] < 10


@pytest.mark.parametrize("kwargs,error", [
    ({"bins": 0}, ValueError), ({"bins": 1001}, ValueError), ({"bins": 2.5}, TypeError),
    ({"sample_rows": -1}, OverflowError), ({"sample_rows": "all"}, TypeError),
])
def test_sampling_arguments_are_checked(db, write_file, kwargs, error):
    with pytest.raises(error):
        db.ingest(write_file("a.csv", "x\n1\n"), **kwargs)
    assert db.schema()["variables"] == []


def test_records_report_unknown_labels(db, write_file):
    db.ingest(write_file("seed.csv", "c,x\na,1\nb,2\n"))
    report = db.ingest_records([{"c": "a", "x": 9}, {"c": "zz", "x": 1.5}, {"c": "b"}])
    assert report.unknown == {"c": 1}
    assert report.clamped == {"x": 1}


def test_define_joint_makes_mutual_information_reachable(db_path, write_file):
    lines = "".join(f"{r},{c},{'hi' if c == 'x' else 'lo'}\n"
                    for r in ["n", "s", "e"] for c in ["x", "y"] * 25)
    path = write_file("j.csv", "region,kind,level\n" + lines)
    with VornDB.create(db_path) as db:
        db.ingest(path, max_categories=2)  # region becomes a dimension
        with pytest.raises(VornError, match="call define_joint"):
            db.query("MI kind, level AT region:n")
        db.define_joint("kind", "level")
        for a, b, message in [("kind", "level", "already exists"),
                              ("level", "kind", "already exists"),
                              ("kind", "nothing", "unknown variable 'nothing'"),
                              ("kind", "kind", "two different variables")]:
            with pytest.raises(VornError, match=message):
                db.define_joint(a, b)
        with pytest.raises(TypeError):
            db.define_joint("kind")
        # Rows ingested before the pair was declared are not in its tables.
        with pytest.raises(VornError, match="joint distribution not found"):
            db.query("MI kind, level AT region:n")
        db.ingest(path)
        mi = db.query("MI kind, level AT region:n").rows
        assert any("1.0000" in cell for row in mi for cell in row)
        assert db.query("CORRELATIONS").rows
        assert db.query("CMI kind, level GIVEN region").rows
    # The pair was flushed with the schema.
    with VornDB.open(db_path, mode="read_only") as ro:
        assert ro.schema()["joints"] == [["kind", "level"]]
        with pytest.raises(VornError, match="read-only"):
            ro.define_joint("level", "kind")


def test_timestamps_with_a_zone_are_dates(db, write_file):
    stamps = [f"2013-04-{d:02d}T{h:02d}:15:04{zone}" for d in range(1, 31) for h in range(24)
              for zone in ["Z", "+02:00"]]
    path = write_file("z.jsonl", "".join(
        json.dumps({"t": s, "v": i % 7}) + "\n" for i, s in enumerate(stamps)))
    report = db.ingest(path, date_granularity="monthly")
    assert [d["granularity"] for d in db.schema()["dimensions"]] == ["monthly"]
    assert [r[0] for r in db.query("DIMENSIONS t").rows] == ["2013-04"]
    assert report.distributions_updated == 1
