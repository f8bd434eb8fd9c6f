"""Progress of `VornDB.ingest`: a callable between batches, a bar on request, and a stop that
changes nothing."""

import os
import sys

import pytest

from vorn_engine import VornDB


@pytest.fixture
def big_csv(write_file):
    """25,000 rows: three batches of the engine's default size."""
    rows = "".join(f"{'ab'[i % 2]},{i % 10}\n" for i in range(25000))
    return write_file("big.csv", "g,v\n" + rows)


def snapshot(db, db_path):
    files = {}
    for root, _, names in os.walk(db_path):
        for name in names:
            if name != "lock.edb":
                with open(os.path.join(root, name), "rb") as f:
                    files[os.path.relpath(os.path.join(root, name), db_path)] = f.read()
    return db.schema(), repr(db.stats()), files


def test_a_callable_sees_every_batch_boundary(db, big_csv):
    calls = []
    report = db.ingest(big_csv, progress=lambda done, total: calls.append((done, total)))
    assert calls == [(10000, 25000), (20000, 25000), (25000, 25000)]
    assert report.processed_rows == 25000


class Stop(Exception):
    pass


def test_an_exception_in_the_callable_stops_and_changes_nothing(db, db_path, big_csv,
                                                                  write_file):
    db.ingest(write_file("seed.csv", "g,v\nb,1\n"))
    before = snapshot(db, db_path)
    for stop_at in (1, 2):
        calls = []

        def progress(done, total):
            calls.append(done)
            if len(calls) == stop_at:
                raise Stop(done)

        with pytest.raises(Stop):
            db.ingest(big_csv, progress=progress)
        assert len(calls) == stop_at
        assert snapshot(db, db_path) == before
    # Usable afterwards, as if the stopped ingestions never ran.
    assert db.ingest(big_csv).processed_rows == 25000
    assert db.stats().variables == 2


def test_the_callable_cannot_reach_the_database_it_is_ingesting_into(db, db_path, big_csv):
    before = snapshot(db, db_path)
    with pytest.raises(RuntimeError, match="already in use"):
        db.ingest(big_csv, progress=lambda done, total: db.query("STATS"))
    assert snapshot(db, db_path) == before


def test_a_bad_progress_argument_is_refused_before_anything_changes(db, db_path, big_csv):
    before = snapshot(db, db_path)
    with pytest.raises(TypeError, match="argument 'progress'"):
        db.ingest(big_csv, progress="yes")
    assert snapshot(db, db_path) == before


@pytest.mark.parametrize("progress", [None, False])
def test_no_bar_for_small_inputs_or_when_turned_off(db, big_csv, capfd, progress):
    db.ingest(big_csv, progress=progress)
    assert capfd.readouterr().err == ""


def test_true_draws_the_engines_own_bar_without_tqdm(db, big_csv, capfd, monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm now fails
    db.ingest(big_csv, progress=True)
    err = capfd.readouterr().err
    assert "25000/25000 rows" in err and "rows/s" in err and err.endswith("\n")


def test_true_uses_tqdm_when_importable(db, big_csv, capfd):
    pytest.importorskip("tqdm")
    db.ingest(big_csv, progress=True)
    err = capfd.readouterr().err
    assert "Ingesting" in err and "25.0k/25.0k" in err
