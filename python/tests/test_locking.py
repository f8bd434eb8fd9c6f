"""Read-write opens of one directory exclude each other across processes; read-only opens don't."""

import os
import subprocess
import sys
import textwrap

import pytest

from vorn_engine import VornDB

HOLDER = textwrap.dedent(
    """
    import sys
    from vorn_engine import VornDB
    db = VornDB.open(sys.argv[1])
    print("holding", flush=True)
    sys.stdin.readline()
    db.close()
    """
)

OPENER = textwrap.dedent(
    """
    import sys
    from vorn_engine import VornDB
    db = VornDB.open(sys.argv[1], sys.argv[2])
    print(db.stats().variables, flush=True)
    db.close()
    """
)

# Generous bounds: they only keep a broken lock from hanging the suite.
START_TIMEOUT = 60


@pytest.fixture
def holder(db_path):
    VornDB.create(db_path).close()
    proc = subprocess.Popen([sys.executable, "-c", HOLDER, db_path], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline() == "holding\n"
    yield proc
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def opener(db_path, mode):
    return subprocess.Popen([sys.executable, "-c", OPENER, db_path, mode], stdout=subprocess.PIPE,
                            text=True)


def test_read_write_open_waits_for_the_holder(holder, db_path):
    waiting = opener(db_path, "rw")
    try:
        with pytest.raises(subprocess.TimeoutExpired):
            waiting.wait(timeout=1.0)
        holder.stdin.write("\n")
        holder.stdin.flush()
        assert holder.wait(timeout=START_TIMEOUT) == 0
        out, _ = waiting.communicate(timeout=START_TIMEOUT)
        assert (waiting.returncode, out) == (0, "0\n")
    finally:
        if waiting.poll() is None:
            waiting.kill()
            waiting.wait()


def test_read_only_open_does_not_wait(holder, db_path):
    reader = opener(db_path, "ro")
    out, _ = reader.communicate(timeout=START_TIMEOUT)
    assert (reader.returncode, out) == (0, "0\n")
    assert holder.poll() is None  # the writer still holds its lock


FLUSHER = textwrap.dedent(
    """
    import sys
    from vorn_engine import VornDB, VornError
    db = VornDB.open(sys.argv[1])
    print("holding", flush=True)
    sys.stdin.readline()
    for step in (db.flush, db.close):
        try:
            step()
            print("wrote", flush=True)
        except VornError as e:
            print(e, flush=True)
    """
)


def test_removing_the_lock_file_admits_no_second_writer(db_path):
    """A "stale lock" clean-up must not let a second writer commit under the first one."""
    VornDB.create(db_path).close()
    holder = subprocess.Popen([sys.executable, "-c", FLUSHER, db_path], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    waiting = None
    try:
        assert holder.stdout.readline() == "holding\n"
        lock_file = os.path.join(db_path, "lock.edb")
        os.remove(lock_file)
        waiting = opener(db_path, "rw")
        with pytest.raises(subprocess.TimeoutExpired):
            waiting.wait(timeout=1.0)
        holder.stdin.write("\n")
        holder.stdin.flush()
        out, _ = holder.communicate(timeout=START_TIMEOUT)
        refusal = (f"lock file {lock_file} was removed or replaced while the database was open; "
                   "another writer may have changed the database, so it is not overwritten\n")
        assert out == refusal * 2  # neither flush nor close writes; close still unlocks
        out, _ = waiting.communicate(timeout=START_TIMEOUT)
        assert (waiting.returncode, out) == (0, "0\n")
        assert os.path.exists(lock_file)
    finally:
        for proc in (holder, waiting):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
