import os

import pytest

from vorn_engine import VornDB, VornError


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "db")


@pytest.fixture
def db(db_path):
    database = VornDB.create(db_path)
    yield database
    database.close()


@pytest.fixture
def write_file(tmp_path):
    """Writes `text` to a file named `name` in the test's directory; returns its path as str."""

    def write(name, text):
        path = tmp_path / name
        path.write_text(text, encoding="utf-8")
        return str(path)

    return write


@pytest.fixture
def price_region_db(db, write_file):
    """A database with a continuous variable `price` (range 0 to 100.1) and a dimension `region`."""
    csv = write_file("seed.csv", "price,region\n0,north\n100,south\n")
    db.ingest(csv, max_categories=0)
    return db


SHOP_SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "data",
                           "shop_sales.csv")


@pytest.fixture(scope="module")
def shop_db(tmp_path_factory):
    """The bundled shop sample by month: variables items, revenue and channel; dimensions region
    and time. Shared by a module's tests, which only read it."""
    database = VornDB.create(str(tmp_path_factory.mktemp("shop") / "db"))
    database.ingest(SHOP_SAMPLE, max_categories=3, date_columns=["time"],
                    date_granularity="monthly")
    yield database
    database.close()


def slice_counts(db):
    """Every stored slice's summary and bins, by (variable, dimension value), versions left out.
    Works for schemas with at most one dimension, where each slice is keyed by that one value."""
    schema = db.schema()
    dims = [d["name"] for d in schema["dimensions"]]
    assert len(dims) <= 1
    values = [row[0] for row in db.query(f"DIMENSIONS {dims[0]}").rows] if dims else []
    counts = {}
    for variable in (v["name"] for v in schema["variables"]):
        for value in values:
            try:
                rows = db.query(f"SHOW {variable} AT {dims[0]}:{value}").rows
            except VornError as error:  # no value of this variable under that key
                assert str(error) == "distribution not found"
                continue
            counts[(variable, value)] = [row for row in rows if row[0] != "Version"]
    return counts


def sales_rows(n, seed=0):
    """Rows with a continuous, a categorical (with blanks) and a dimension column."""
    rows = []
    for i in range(n):
        k = (i * 7919 + seed) % 1009
        rows.append({
            "price": round(k * 0.37, 2),
            "channel": ["web", "shop", "phone", None][k % 4],
            "store": f"S{k % 12}",
        })
    return rows
