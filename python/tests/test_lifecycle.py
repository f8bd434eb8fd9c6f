import gc
import os
import pathlib
import threading

import pytest

from vorn_engine import DatabaseStats, VornDB, VornError

CLOSED_CALLS = [
    ("flush", ()),
    ("stats", ()),
    ("schema", ()),
    ("query", ("STATS",)),
    ("ingest", ("/no/such/file.csv",)),
    ("ingest_records", ([],)),
]


def test_create_lays_out_the_directory_and_starts_empty(db, db_path):
    names = set(os.listdir(db_path))
    assert {"meta.edb", "distributions.edb", "dist_index.edb", "snapshots.edb", "lock.edb"} <= names
    assert os.listdir(os.path.join(db_path, "raw")) == ["log_000001.raw"]
    assert repr(db.stats()) == (
        "DatabaseStats(distributions=0, total_samples=0, variables=0, dimensions=0)"
    )
    assert db.schema() == {"variables": [], "dimensions": [], "joints": []}


@pytest.mark.parametrize("mode", ["ro", "read_only"])
def test_read_only_modes_refuse_changes_and_flush_writes_nothing(db, db_path, mode, write_file):
    db.close()
    meta = pathlib.Path(db_path, "meta.edb")
    before = meta.stat().st_mtime_ns, meta.read_bytes()
    ro = VornDB.open(db_path, mode)
    with pytest.raises(VornError, match="^database opened in read-only mode$"):
        ro.ingest(write_file("a.csv", "x\n1\n"))
    ro.flush()
    ro.close()
    assert (meta.stat().st_mtime_ns, meta.read_bytes()) == before


@pytest.mark.parametrize("mode", [None, "rw", "read_write"])
def test_read_write_modes_take_the_lock(db_path, mode):
    VornDB.create(db_path).close()
    first = VornDB.open(db_path, mode) if mode else VornDB.open(db_path)
    # A second read-write open in the same process is refused at once instead of deadlocking.
    with pytest.raises(VornError):
        VornDB.open(db_path)
    VornDB.open(db_path, "ro").close()
    first.close()
    VornDB.open(db_path, mode=mode).close()


@pytest.mark.parametrize("mode", ["READ_ONLY", "r", "", "read-only"])
def test_unknown_mode_is_a_value_error_naming_it(db_path, mode):
    VornDB.create(db_path).close()
    with pytest.raises(ValueError) as info:
        VornDB.open(db_path, mode)
    assert str(info.value) == f"unknown mode '{mode}'; use 'read_only' or 'read_write'"


@pytest.mark.parametrize(
    "call",
    [
        lambda p: VornDB.open(pathlib.Path(p)),
        lambda p: VornDB.open(p.encode()),
        lambda p: VornDB.open(p, 1),
        lambda p: VornDB.open(p, "ro", "extra"),
        lambda p: VornDB.open(p, modes="ro"),
        lambda p: VornDB.open(),
        lambda p: VornDB.create(pathlib.Path(p)),
        lambda p: VornDB.create(None),
        lambda p: VornDB.create(path=p, mode="rw"),
    ],
)
def test_argument_type_errors_never_reach_the_engine(db_path, call):
    with pytest.raises(TypeError):
        call(db_path)
    assert not os.path.exists(db_path)


def test_keyword_arguments_are_accepted(db_path):
    VornDB.create(path=db_path).close()
    db = VornDB.open(path=db_path, mode="ro")
    assert db.query(sql_str="STATS").header == ["Stat", "Value"]
    db.close()


def test_path_with_nul_is_refused(tmp_path):
    with pytest.raises(ValueError):
        VornDB.create(str(tmp_path / "a\0b"))


def test_open_missing_path_names_it(tmp_path):
    missing = str(tmp_path / "nothing-here")
    with pytest.raises(VornError) as info:
        VornDB.open(missing)
    assert str(info.value) == f"database path does not exist: {missing}"


def test_engine_errors_carry_the_whole_chain(db_path):
    VornDB.create(db_path).close()
    meta = os.path.join(db_path, "meta.edb")
    os.remove(meta)
    with pytest.raises(VornError) as info:
        VornDB.open(db_path, "ro")
    assert str(info.value).startswith(f"read file {meta}: ")
    assert len(str(info.value)) > len(f"read file {meta}: ")


def _raised(call):
    with pytest.raises(VornError) as info:
        call()
    return info.value


def test_engine_errors_carry_a_code_beside_their_message(db, db_path, tmp_path, write_file):
    missing = str(tmp_path / "nothing-here")
    err = _raised(lambda: VornDB.open(missing))
    assert (err.code, str(err)) == ("not_found", f"database path does not exist: {missing}")
    assert type(err) is VornError and err.args == (str(err),)

    assert _raised(lambda: db.query("COMPARE")).code == "query"
    assert _raised(lambda: db.query("COMPARE x BETWEEN a:1 AND b:1/")).code == "invalid_argument"
    assert _raised(lambda: db.ingest(str(tmp_path / "none.csv"))).code == "not_found"
    assert _raised(lambda: db.ingest(write_file("a.txt", "x\n"))).code == "unsupported"
    assert _raised(lambda: VornDB.open(db_path, "rw")).code == "locked"
    db.close()

    ro = VornDB.open(db_path, "ro")
    assert _raised(lambda: ro.ingest_records([{"x": 1}])).code == "read_only"
    ro.close()

    # A damaged file keeps its kind under the contexts added on the way up.
    with open(os.path.join(db_path, "meta.edb"), "wb") as f:
        f.write(b"VORN")
    err = _raised(lambda: VornDB.open(db_path, "ro"))
    assert err.code == "corruption" and str(err).startswith("parse ")
    os.remove(os.path.join(db_path, "meta.edb"))
    assert _raised(lambda: VornDB.open(db_path, "ro")).code == "not_found"


def test_close_is_final_and_idempotent(db):
    assert db.close() is None
    assert db.close() is None
    for name, args in CLOSED_CALLS:
        with pytest.raises(RuntimeError) as info:
            getattr(db, name)(*args)
        assert str(info.value) == "database is closed", name
        assert not isinstance(info.value, VornError)
    assert db.__exit__(None, None, None) is False


def test_closed_check_comes_after_argument_checks(db):
    db.close()
    with pytest.raises(TypeError):
        db.query(1)
    with pytest.raises(TypeError):
        db.ingest_records((1,))
    with pytest.raises(TypeError):
        db.ingest("x.csv", date_columns="day")


def test_with_statement_binds_the_object_and_closes_it(db_path, write_file):
    db = VornDB.create(db_path)
    with db as bound:
        assert bound is db
        bound.ingest(write_file("a.csv", "x\n1\n2\n"))
    with pytest.raises(RuntimeError, match="database is closed"):
        db.stats()
    reopened = VornDB.open(db_path, "ro")
    assert reopened.stats().total_samples == 2
    reopened.close()


def test_with_statement_lets_exceptions_through_and_still_closes(db_path):
    class Boom(Exception):
        pass

    with pytest.raises(Boom):
        with VornDB.create(db_path) as db:
            raise Boom()
    with pytest.raises(RuntimeError):
        db.stats()
    VornDB.open(db_path).close()  # the lock was released


def test_exit_accepts_its_arguments_by_keyword(db):
    assert db.__exit__(_exc_type=None, _exc_val=None, _exc_tb=None) is False
    with pytest.raises(TypeError):
        db.__exit__(1, 2, 3, 4)


def test_failed_close_still_releases_the_lock(db, db_path):
    os.replace(os.path.join(db_path, "meta.edb"), os.path.join(db_path, "meta.moved"))
    os.mkdir(os.path.join(db_path, "meta.edb"))  # a directory where the file must be rewritten
    try:
        with pytest.raises(VornError):
            db.close()
        with pytest.raises(RuntimeError):
            db.stats()
    finally:
        os.rmdir(os.path.join(db_path, "meta.edb"))
        os.replace(os.path.join(db_path, "meta.moved"), os.path.join(db_path, "meta.edb"))
    VornDB.open(db_path).close()


def test_collected_object_releases_the_lock(db_path):
    db = VornDB.create(db_path)
    del db
    gc.collect()
    VornDB.open(db_path).close()


def test_object_collected_on_another_thread_releases_the_lock(db_path):
    holder = [VornDB.create(db_path)]

    def drop():
        holder.pop()
        gc.collect()

    worker = threading.Thread(target=drop)
    worker.start()
    worker.join()
    gc.collect()
    VornDB.open(db_path).close()


def test_stats_objects_are_fresh(db):
    first, second = db.stats(), db.stats()
    assert isinstance(first, DatabaseStats) and first is not second


def test_paths_that_are_not_utf8_round_trip(tmp_path):
    raw = os.fsencode(str(tmp_path)) + b"/caf\xe9"
    path = os.fsdecode(raw)
    VornDB.create(path).close()
    assert os.path.exists(raw + b"/meta.edb")
    VornDB.open(path, "ro").close()
    with pytest.raises(VornError) as info:
        VornDB.open(path + "-missing")
    assert str(info.value).startswith("database path does not exist: ")
