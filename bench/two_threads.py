"""Two databases, the same ingestions and queries on each: one after the other, then in two
threads at once. With the interpreter lock released around the engine's work the threaded run
takes clearly less time (ratio well below 1 on two or more cores).

Usage: python bench/two_threads.py [rows]   (needs vorn_engine installed in that interpreter)
"""

import os
import random
import sys
import tempfile
import threading
import time

from vorn_engine import VornDB

QUERIES = [
    "STATS",
    "SHOW price AT region:north WHERE date:2024-01",
    "COMPARE price BETWEEN region:north AND region:south",
    "COMPARE qty BETWEEN region:east AND region:west",
    "EXPLAIN region:north VS region:south",
]


def write_csv(path, rows):
    rng = random.Random(7)
    regions = ["north", "south", "east", "west"]
    with open(path, "w", encoding="utf-8") as f:
        f.write("date,region,price,qty\n")
        for i in range(rows):
            f.write(f"2024-{1 + i % 12:02d}-{1 + i % 28:02d},{regions[i % 4]},"
                    f"{rng.uniform(0, 100):.2f},{rng.randint(1, 9)}\n")


def workload(db_path, csv, rounds=3):
    with VornDB.create(db_path) as db:
        for _ in range(rounds):
            db.ingest(csv, max_categories=3, date_columns=["date"], date_granularity="monthly")
            for _ in range(20):
                for q in QUERIES:
                    db.query(q)


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    with tempfile.TemporaryDirectory() as tmp:
        csv = os.path.join(tmp, "sales.csv")
        write_csv(csv, rows)
        paths = iter(os.path.join(tmp, f"db{i}") for i in range(100))

        def sequential():
            workload(next(paths), csv)
            workload(next(paths), csv)

        def threaded():
            threads = [threading.Thread(target=workload, args=(next(paths), csv))
                       for _ in range(2)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        # Alternated, best of three each, so both see the same load on a shared machine.
        seq, par = [], []
        for _ in range(3):
            seq.append(timed(sequential))
            par.append(timed(threaded))
        s, p = min(seq), min(par)
        print(f"two databases, {rows} rows x3 ingests + 300 queries each: one after the other "
              f"{s:.3f} s, two threads {p:.3f} s, ratio {p / s:.2f} (cores {os.cpu_count()})")


if __name__ == "__main__":
    main()
