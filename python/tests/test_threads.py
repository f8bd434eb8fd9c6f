"""Thread confinement of VornDB, re-entrant use during its own calls, and free-threaded results."""

import gc
import threading

import pytest

from vorn_engine import VornDB, VornError


def run_in_thread(fn):
    outcome = {}

    def target():
        try:
            outcome["value"] = fn()
        except BaseException as error:  # handed back to the test thread
            outcome["error"] = error

    worker = threading.Thread(target=target)
    worker.start()
    worker.join()
    return outcome


@pytest.mark.parametrize(
    "call",
    [
        lambda db: db.stats(),
        lambda db: db.query("STATS"),
        lambda db: db.flush(),
        lambda db: db.close(),
        lambda db: db.ingest_records([]),
        lambda db: db.__enter__(),
    ],
)
def test_object_is_confined_to_its_creating_thread(db, call):
    outcome = run_in_thread(lambda: call(db))
    error = outcome.get("error")
    assert isinstance(error, RuntimeError) and not isinstance(error, VornError)
    assert "sent to another thread" in str(error)
    assert db.stats().variables == 0  # still open and usable here


def test_object_created_in_a_worker_thread_belongs_to_it(db_path):
    outcome = run_in_thread(lambda: VornDB.create(db_path))
    db = outcome.pop("value")
    with pytest.raises(RuntimeError, match="another thread"):
        db.close()
    del db  # dropped here: the lock goes with it
    gc.collect()
    VornDB.open(db_path).close()


def test_results_can_be_used_from_any_thread_and_after_close(price_region_db):
    db = price_region_db
    stats, table = db.stats(), db.query("STATS")
    report = db.ingest_records([{"price": 1.0, "region": "north"}])
    db.close()
    outcome = run_in_thread(
        lambda: (repr(stats), table.rows, table.to_csv(), table.to_dicts(), repr(table), len(table),
                 report.processed_rows)
    )
    assert "error" not in outcome
    assert outcome["value"][0].startswith("DatabaseStats(distributions=2,")
    assert outcome["value"][5] == 4
    assert outcome["value"][6] == 1


class StrCallsBack:
    """A record value whose str() calls back into the database being ingested into."""

    def __init__(self, action):
        self.action = action

    def __str__(self):
        self.action()
        return "x"


class FloatCallsBack(StrCallsBack):
    """The same through the float conversion, which comes before str()."""

    def __float__(self):
        self.action()
        return 1.0


@pytest.mark.parametrize("kind", [StrCallsBack, FloatCallsBack])
@pytest.mark.parametrize(
    "action",
    [
        lambda db: db.stats(),
        lambda db: db.query("STATS"),
        lambda db: db.close(),
        lambda db: db.ingest_records([]),
        lambda db: db.__exit__(None, None, None),
        lambda db: db.__enter__(),
    ],
)
def test_reentrant_use_during_ingest_records_is_refused(price_region_db, kind, action):
    db = price_region_db
    before = repr(db.stats())
    with pytest.raises(RuntimeError) as info:
        db.ingest_records([{"price": kind(lambda: action(db)), "region": "north"}])
    assert "already in use" in str(info.value)
    assert not isinstance(info.value, VornError)
    # Nothing was ingested, the object is still open and usable.
    assert repr(db.stats()) == before
    assert db.ingest_records([{"price": 5.0, "region": "north"}]).processed_rows == 1


# Blocks in a read-write open of the directory this process holds until told to let go, or
# for at most a minute so a broken lock release cannot hang the suite.
LOCK_HOLDER = """
import select, sys
from vorn_engine import VornDB
db = VornDB.open(sys.argv[1])
print("holding", flush=True)
select.select([sys.stdin], [], [], 60)
db.close()
"""


def test_a_long_call_lets_other_threads_work_on_other_databases(tmp_path):
    """One thread waits inside `open` for a lock another process holds; meanwhile this thread
    creates, fills and queries its own database, and only then lets the holder go. Were the
    interpreter lock kept during the wait, this thread could not run until the holder gave up
    on its own, and the opener would find the work not done."""
    import subprocess
    import sys

    locked, own = str(tmp_path / "locked"), str(tmp_path / "own")
    VornDB.create(locked).close()
    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, locked],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "holding\n"
        opening = threading.Event()
        work_done = threading.Event()
        seen = {}

        def open_locked():
            opening.set()
            db = VornDB.open(locked)  # waits for the holder
            seen["work_done_first"] = work_done.is_set()
            db.close()

        opener = threading.Thread(target=open_locked)
        opener.start()
        assert opening.wait(60)
        with VornDB.create(own) as db:
            db.ingest_records([])
            for _ in range(20):
                db.query("STATS")
        work_done.set()
        holder.stdin.write("\n")
        holder.stdin.flush()
        opener.join(120)
        assert not opener.is_alive()
        assert seen == {"work_done_first": True}
    finally:
        if holder.poll() is None:
            holder.kill()
        holder.wait()
