import os

import pytest

from vorn_engine import VornDB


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
