import datetime
import decimal
import fractions
import math
import os
import pathlib

import pytest

from vorn_engine import VornError

SALES = "day,price,channel,store\n" + "".join(
    f"2024-03-{d:02d},{10 + d}.5,{'web' if d % 2 else 'shop'},S{d}\n" for d in range(1, 13)
)


def dimension_values(db, name):
    return [row[0] for row in db.query(f"DIMENSIONS {name}").rows]


def test_ingest_infers_the_schema_and_counts_every_row(db, write_file):
    report = db.ingest(write_file("sales.csv", SALES), max_categories=5, date_columns=["day"])
    assert (report.total_rows, report.processed_rows, report.skipped_rows) == (12, 12, 0)
    assert report.distributions_updated == 24  # 2 variables x 12 stores, one year
    assert report.elapsed_ms >= 0
    schema = db.schema()
    assert schema["joints"] == []
    # Columns are met in byte-wise order of their names.
    assert schema["variables"] == [
        {
            "name": "channel",
            "var_type": {"Categorical": {"categories": ["web", "shop"], "allow_unknown": True}},
        },
        {
            "name": "price",
            "var_type": {"Continuous": {"bins": 20, "range": [11.5, pytest.approx(22.511)]}},
        },
    ]
    categorical = schema["variables"][0]["var_type"]["Categorical"]
    assert list(categorical) == ["categories", "allow_unknown"]
    assert schema["dimensions"] == [
        {"name": "day", "source_column": "day", "granularity": "yearly"},
        {"name": "store", "source_column": "store", "granularity": None},
    ]
    assert dimension_values(db, "day") == ["2024"]
    assert db.stats().total_samples == 24


@pytest.mark.parametrize("granularity,expected", [(None, "2024"), ("monthly", "2024-03"),
                                                  ("daily", "2024-03-01")])
def test_date_granularity_defaults_to_yearly(db, write_file, granularity, expected):
    path = write_file("sales.csv", SALES)
    db.ingest(path, date_columns=("day",), date_granularity=granularity)
    assert dimension_values(db, "day")[0] == expected


def test_max_categories_decides_between_variable_and_dimension(db, write_file):
    db.ingest(write_file("sales.csv", SALES))  # default 50: the 12 stores are categories
    assert [v["name"] for v in db.schema()["variables"]] == ["channel", "price", "store"]
    assert [d["name"] for d in db.schema()["dimensions"]] == ["day"]  # date-like text


@pytest.mark.parametrize(
    "kwargs,error",
    [
        ({"date_columns": "day"}, TypeError),
        ({"date_columns": ["day", 3]}, TypeError),
        ({"date_columns": 5}, TypeError),
        ({"max_categories": "5"}, TypeError),
        ({"max_categories": 2.0}, TypeError),
        ({"max_categories": True}, TypeError),
        ({"max_categories": -1}, OverflowError),
        ({"date_granularity": 1}, TypeError),
        ({"granularity": "monthly"}, TypeError),
    ],
)
def test_ingest_argument_errors_change_nothing(db, write_file, kwargs, error):
    path = write_file("sales.csv", SALES)
    with pytest.raises(error) as info:
        db.ingest(path, **kwargs)
    if error is TypeError and "granularity" not in kwargs:
        assert str(info.value).startswith(f"argument '{next(iter(kwargs))}': ")
    assert db.stats().variables == 0


@pytest.mark.parametrize("path", [pathlib.Path("x.csv"), b"x.csv", None])
def test_ingest_refuses_paths_that_are_not_str(db, path):
    with pytest.raises(TypeError, match="^argument 'path': "):
        db.ingest(path)


def test_ingest_engine_errors(db, write_file, tmp_path):
    message = r"^unsupported ingestion format 'txt'; expected csv/json/parquet$"
    with pytest.raises(VornError, match=message):
        db.ingest(write_file("data.txt", "a\n1\n"))
    missing = str(tmp_path / "missing.csv")
    with pytest.raises(VornError) as info:
        db.ingest(missing)
    assert missing in str(info.value) and ": " in str(info.value)


def test_ingest_reads_json_lines(db, write_file):
    lines = '{"x": 1.5, "ok": true}\n{"x": 2.5, "ok": false}\n'
    report = db.ingest(write_file("rows.jsonl", lines))
    assert report.processed_rows == 2
    assert db.schema()["variables"][0]["var_type"] == {
        "Categorical": {"categories": ["true", "false"], "allow_unknown": True}
    }


# --- ingest_records ---


def test_records_are_counted_against_the_existing_schema(price_region_db):
    db = price_region_db
    report = db.ingest_records([{"price": 9.5, "region": "north", "ignored": "x"}])
    counts = (report.total_rows, report.processed_rows, report.skipped_rows, report.elapsed_ms)
    assert counts == (1, 1, 0, 0)
    assert report.distributions_updated == 1
    assert db.stats().total_samples == 3
    assert [v["name"] for v in db.schema()["variables"]] == ["price"]

    missing_dimension = db.ingest_records([{"price": 9.5}])
    assert (missing_dimension.total_rows, missing_dimension.processed_rows,
            missing_dimension.skipped_rows) == (1, 0, 0)
    assert db.stats().total_samples == 3


def test_empty_records_report_zeros_and_still_flush(price_region_db, db_path):
    index = os.path.join(db_path, "dist_index.edb")
    os.remove(index)
    report = price_region_db.ingest_records([])
    assert [report.total_rows, report.processed_rows, report.skipped_rows,
            report.distributions_updated, report.elapsed_ms] == [0, 0, 0, 0, 0]
    assert os.path.exists(index)


class Priced:
    def __float__(self):
        return 42.0


@pytest.mark.parametrize(
    "value,counted",
    [
        (9.5, True),
        (7, True),
        (-0.0, True),
        (decimal.Decimal("3.25"), True),
        (fractions.Fraction(1, 2), True),
        (Priced(), True),
        (2**70, True),  # beyond 64 bits: a float
        (10**400, True),  # beyond a double: its digits, which read back as inf (last bin)
        (math.nan, False),
        (math.inf, False),
        (-math.inf, False),
        (None, False),
        ("9.5", True),  # text is parsed as a number by the batch updater
        ("cheap", False),
        ([1, 2], False),
    ],
)
def test_record_values_convert_to_json(price_region_db, value, counted):
    db = price_region_db
    report = db.ingest_records([{"price": value, "region": "north"}])
    assert report.processed_rows == 1
    assert db.stats().total_samples == 2 + counted


def test_bools_are_booleans_not_numbers(db, write_file):
    db.ingest(write_file("codes.csv", "day,code\n2024-01-01,1\n2024-01-02,x\n"))

    def count_of_code_1():
        rows = {row[0]: row[1] for row in db.query("SHOW code AT day:2024").rows[4:]}
        return int(rows["1"].split()[0])

    assert count_of_code_1() == 1
    # The integer 1 is the category "1"; True is a boolean, which no category matches.
    db.ingest_records([{"code": True, "day": "2024-05-05"}])
    assert count_of_code_1() == 1
    db.ingest_records([{"code": 1, "day": "2024-05-05"}])
    assert count_of_code_1() == 2
    assert db.stats().total_samples == 4


def test_record_values_use_str_as_last_resort(price_region_db):
    db = price_region_db
    db.ingest_records([{"price": 1.0, "region": datetime.date(2024, 3, 15)}])
    assert "2024-03-15" in dimension_values(db, "region")


def test_records_accept_list_and_dict_subclasses(price_region_db):
    class Records(list):
        pass

    class Record(dict):
        pass

    report = price_region_db.ingest_records(Records([Record(price=1.0, region="north")]))
    assert report.processed_rows == 1


class Unprintable:
    def __str__(self):
        raise KeyError("no text")


@pytest.mark.parametrize(
    "records,error",
    [
        (({"price": 1.0, "region": "north"},), TypeError),
        ({"price": 1.0}, TypeError),
        ("records", TypeError),
        ([{"price": 1.0, "region": "north"}, ("price", 1.0)], TypeError),
        ([{"price": 1.0, "region": "north"}, {1: 1.0, "region": "north"}], TypeError),
        ([{"price": 1.0, "region": "north"}, {"price": Unprintable(), "region": "north"}],
         KeyError),
    ],
)
def test_bad_records_change_nothing(price_region_db, records, error):
    db = price_region_db
    before = repr(db.stats())
    with pytest.raises(error) as info:
        db.ingest_records(records)
    if error is TypeError:
        assert str(info.value).startswith("argument 'records': ")
    assert repr(db.stats()) == before


def test_list_shrinking_during_conversion_ends_the_walk(price_region_db):
    records = []

    class Shrinks:
        def __str__(self):
            del records[1:]
            return "north"

    records += [{"price": 1.0, "region": Shrinks()}, {"price": 2.0, "region": "south"}]
    report = price_region_db.ingest_records(records)
    assert (report.total_rows, report.processed_rows) == (1, 1)


def test_records_on_a_read_only_database_fail_in_the_engine(price_region_db, db_path):
    price_region_db.close()
    from vorn_engine import VornDB

    ro = VornDB.open(db_path, "ro")
    with pytest.raises(VornError) as info:
        ro.ingest_records([{"price": 1.0, "region": "north"}])
    assert info.value.code == "read_only"
    ro.close()
