"""Running out of memory raises in Python and leaves the database usable."""

import subprocess
import sys
import textwrap

import pytest

resource = pytest.importorskip("resource")

# Ingests with the address space capped a little above what the process uses, then again
# without the cap: a failed ingestion must leave nothing behind, so the totals come out exact.
CHILD = textwrap.dedent(
    """
    import os, resource, sys
    from vorn_engine import VornDB, VornError
    path, csv, headroom = sys.argv[1], sys.argv[2], int(sys.argv[3]) << 20
    db = VornDB.create(path)
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (used + headroom, hard))
    try:
        db.ingest(csv)
        print("ingested")
    except (MemoryError, VornError) as e:
        print("raised", type(e).__name__)
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(db.stats().total_samples)
    db.ingest(csv)
    db.close()
    print(VornDB.open(path, "ro").stats().total_samples)
    """
)

GROUPS = 60_000


@pytest.fixture(scope="module")
def wide_csv(tmp_path_factory):
    path = tmp_path_factory.mktemp("memory") / "groups.csv"
    rows = "".join(f"g{i},{i % 97},{i % 13}\n" for i in range(GROUPS))
    path.write_text("group,a,b\n" + rows, encoding="utf-8")
    return str(path)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
# 6-10 MiB: a pool thread cannot start; 12-64 MiB: one starts but its thread-local data would
# not fit; 24 MiB: the undo must not run while the failed ingestion still holds its buffers.
@pytest.mark.parametrize("headroom_mib", [4, 6, 8, 12, 16, 24, 32, 48, 64])
def test_out_of_memory_raises_and_changes_nothing(db_path, wide_csv, headroom_mib):
    child = subprocess.run([sys.executable, "-c", CHILD, db_path, wide_csv, str(headroom_mib)],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    lines = child.stdout.splitlines()
    assert lines[0] in ("raised MemoryError", "raised VornError")
    # Two variables, one sample each per row.
    assert [int(lines[1]), int(lines[2])] == [0, 2 * GROUPS]
