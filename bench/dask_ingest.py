"""Dask ingestion of generated sales rows on two local worker processes, against the same
pipeline on one worker process and the native file ingestion in one process, all in one run.

Usage: dask_ingest.py [ROWS]   (default 10,000,000; the generated file is kept in the temp dir)
Prints wall times, the speed-ups, the driver's peak memory and the merged database's size."""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import dask.dataframe as dd
import distributed

import vorn_engine.dask
from vorn_engine import VornDB

GEN_SALES = "/work/shared/bench/gen_sales.py"
OPTIONS = dict(date_columns=["date"])


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def dir_mb(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs) / 2**20


def on_cluster(csv, path, workers):
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        # Column types as pandas reads them: numbers numeric, the rest text.
        frame = dd.read_csv(csv, blocksize="32MB")
        start = time.perf_counter()
        vorn_engine.dask.ingest(frame, path, **OPTIONS)
        return time.perf_counter() - start


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    csv = os.path.join(tempfile.gettempdir(), f"vorn-sales-{rows}.csv")
    if not os.path.exists(csv):
        subprocess.run([sys.executable, GEN_SALES, str(rows), csv], check=True)
    work = tempfile.mkdtemp(prefix="vorn-bench-dask-")
    try:
        before = peak_rss_mb()
        two = on_cluster(csv, os.path.join(work, "two"), 2)
        driver_peak = peak_rss_mb()
        one = on_cluster(csv, os.path.join(work, "one"), 1)
        with VornDB.create(os.path.join(work, "native")) as db:
            start = time.perf_counter()
            db.ingest(csv, **OPTIONS)
            native = time.perf_counter() - start
        with VornDB.open(os.path.join(work, "two"), "ro") as a, \
                VornDB.open(os.path.join(work, "one"), "ro") as b, \
                VornDB.open(os.path.join(work, "native"), "ro") as c:
            # The same counts whichever way the rows went.
            assert str(a.stats()) == str(b.stats()) == str(c.stats()), (a.stats(), c.stats())
            stats = a.stats()
        print(f"dask ingestion of {rows:,} sales rows ({os.path.getsize(csv) / 2**20:.0f} MB CSV)")
        print(f"  two worker processes: {two:8.1f} s")
        print(f"  one worker process:   {one:8.1f} s   speed-up of two over one: {one / two:.2f}")
        print(f"  native file ingestion in one process: {native:.1f} s   "
              f"(two workers / native: {two / native:.2f})")
        print(f"  driver peak RSS: {driver_peak:.0f} MB (before ingestion {before:.0f} MB); "
              f"merged database {dir_mb(os.path.join(work, 'two')):.1f} MB on disk, {stats}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
