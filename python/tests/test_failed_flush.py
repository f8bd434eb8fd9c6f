"""An ingestion whose final flush fails changes nothing, so retrying it counts its rows once."""

import subprocess
import sys
import textwrap

import pytest

resource = pytest.importorskip("resource")

# The file size limit lets the flush write files as large as the first ingestion's but no
# larger: the second ingestion's new distributions make its flush fail (EFBIG).
CHILD = textwrap.dedent(
    """
    import os, resource, signal, sys
    from vorn_engine import VornDB, VornError
    path, first, more = sys.argv[1:4]
    db = VornDB.create(path, raw_log=False)
    db.ingest(first, max_categories=0)
    counts = lambda s: (s.distributions, s.total_samples, s.variables, s.dimensions)
    before = counts(db.stats())
    largest = max(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path)
                  if f.endswith(".edb"))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (largest + 64, hard))
    try:
        db.ingest(more, max_categories=0)
        print("ingested")
    except VornError as e:
        print("raised", "File too large" in str(e))
    resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    print(counts(db.stats()) == before)
    db.ingest(more, max_categories=0)
    db.close()
    stats = VornDB.open(path, "ro").stats()
    print(stats.distributions, stats.total_samples)
    """
)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="relies on RLIMIT_FSIZE and EFBIG")
def test_failed_final_flush_leaves_the_database_as_it_was(db_path, write_file):
    first = write_file("first.csv", "group,v\n" + "".join(f"a{i},{i}\n" for i in range(10)))
    more = write_file("more.csv", "group,v\n" + "".join(f"b{i},{i}\n" for i in range(3000)))
    child = subprocess.run([sys.executable, "-c", CHILD, db_path, first, more],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.splitlines() == ["raised True", "True", "3010 3010"]
