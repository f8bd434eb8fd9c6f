#!/usr/bin/env python3
"""DataFrame, Parquet and CSV ingestion of the same sales table, against DuckDB grouping the same
DataFrame into the same histograms.

Each measurement runs in its own process so its peak resident memory is its own. Timings are
medians of --repeat runs; ratios are against figures measured in the same run.

Usage: bench/frame_ingest.py [--rows N] [--repeat K] [--gen PATH]
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The generator sits in the shared directory beside the checkout (or beside its worktree root).
DEFAULT_GEN = os.environ.get("GEN_SALES") or next(
    (p for up in (2, 3)
     for p in [os.path.join(HERE, *[".."] * up, "shared", "bench", "gen_sales.py")]
     if os.path.exists(p)),
    "gen_sales.py",
)


def load_frame(csv):
    import pandas as pd

    return pd.read_csv(csv, engine="pyarrow", dtype_backend="pyarrow")


def peak_rss_mib():
    """This process's own peak resident set (ru_maxrss would include the parent's at fork)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def run_case(case, data, scratch):
    """One measurement in this process: prints wall and CPU seconds (all threads) of the timed
    step and the peak RSS before and after it (MiB)."""
    from vorn_engine import VornDB

    frame = None
    if case in ("frame", "frame_nolog", "duckdb"):
        frame = load_frame(os.path.join(data, "sales.csv"))
    rss_before = peak_rss_mib()
    path = os.path.join(scratch, "db")
    shutil.rmtree(path, ignore_errors=True)
    # DuckDB's grouping keeps no rows: the like-for-like figure is a database without a raw log.
    db = VornDB.create(path, raw_log=case != "frame_nolog")
    def cpu():
        usage = resource.getrusage(resource.RUSAGE_SELF)
        return usage.ru_utime + usage.ru_stime

    cpu_start = cpu()
    start = time.perf_counter()
    if case == "csv":
        db.ingest(os.path.join(data, "sales.csv"))
    elif case == "parquet":
        db.ingest(os.path.join(data, "sales.parquet"))
    elif case in ("frame", "frame_nolog"):
        db.ingest_frame(frame)
    elif case == "duckdb":
        group_with_duckdb(frame, json.load(open(os.path.join(data, "schema.json"))))
    seconds = time.perf_counter() - start
    cpu_seconds = cpu() - cpu_start
    db.close()
    rss_peak = peak_rss_mib()
    print(json.dumps({"seconds": seconds, "cpu": cpu_seconds, "rss_before": rss_before,
                      "rss_peak": rss_peak}))


def group_with_duckdb(frame, schema):
    """The counts ingestion keeps, computed by DuckDB from the DataFrame: per (year, store), a
    20-bin histogram of each continuous variable over its inferred range and the label counts of
    each categorical one."""
    import duckdb

    con = duckdb.connect()
    con.register("sales", frame)
    keys = "year(CAST(date AS DATE)) AS year, store"
    for variable in schema["variables"]:
        name = variable["name"]
        kind = variable["var_type"]
        if "Continuous" in kind:
            bins = kind["Continuous"]["bins"]
            lo, hi = kind["Continuous"]["range"]
            width = (hi - lo) / bins
            bucket = f"least(greatest(floor(({name} - {lo}) / {width}), 0), {bins - 1})"
        else:
            bucket = name
        con.execute(
            f"SELECT {keys}, {bucket} AS bucket, count(*) FROM sales "
            f"WHERE {name} IS NOT NULL GROUP BY ALL"
        ).fetchall()


def run_once(case, data, scratch):
    out = subprocess.run(
        [sys.executable, __file__, "--case", case, "--data", data, "--scratch", scratch],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out.strip().splitlines()[-1])


def measure(cases, data, scratch, repeat):
    """Runs every case once per round, so a slow spell of a shared machine hits all of them
    alike rather than the cases that happened to run in it."""
    runs = {case: [] for case in cases}
    for _ in range(repeat):
        for case in cases:
            runs[case].append(run_once(case, data, scratch))
    return {
        case: {
            "seconds": statistics.median(r["seconds"] for r in rs),
            "cpu": statistics.median(r["cpu"] for r in rs),
            "rss_before": max(r["rss_before"] for r in rs),
            "rss_peak": max(r["rss_peak"] for r in rs),
        }
        for case, rs in runs.items()
    }


def prepare(data, rows, gen):
    import pyarrow.parquet as pq
    from vorn_engine import VornDB

    csv = os.path.join(data, "sales.csv")
    subprocess.run([sys.executable, gen, str(rows), csv, "--seed", "42"], check=True)
    table = load_frame(csv)
    import pyarrow as pa

    pq.write_table(pa.Table.from_pandas(table, preserve_index=False),
                   os.path.join(data, "sales.parquet"), row_group_size=100_000)
    # The schema ingestion infers, so DuckDB computes the same histograms.
    with VornDB.create(os.path.join(data, "probe")) as db:
        db.ingest_frame(table.head(1000))
        json.dump(db.schema(), open(os.path.join(data, "schema.json"), "w"))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--gen", default=DEFAULT_GEN)
    ap.add_argument("--case")
    ap.add_argument("--data")
    ap.add_argument("--scratch")
    args = ap.parse_args()
    if args.case:
        run_case(args.case, args.data, args.scratch)
        return
    try:
        import duckdb  # noqa: F401
        import pandas  # noqa: F401
        import pyarrow  # noqa: F401
    except ImportError as error:
        print(f"frame_ingest: skipped ({error.name} is not installed)")
        return
    data = tempfile.mkdtemp()
    try:
        prepare(data, args.rows, args.gen)
        results = measure(("csv", "parquet", "frame", "frame_nolog", "duckdb"), data, data,
                          args.repeat)
        print(f"{args.rows} sales rows, median of {args.repeat}; CPU is user+system time of all "
              "threads; memory is the process peak RSS (MiB), before the timed step in brackets")
        for case, label in (("csv", "ingest(csv)"), ("parquet", "ingest(parquet)"),
                            ("frame", "ingest_frame(pandas, pyarrow dtypes)"),
                            ("frame_nolog", "ingest_frame, raw_log=False"),
                            ("duckdb", "DuckDB grouping the DataFrame")):
            r = results[case]
            print(f"  {label:38s} wall {r['seconds'] * 1000:7.0f} ms  cpu {r['cpu'] * 1000:7.0f} ms"
                  f"  peak {r['rss_peak']:5.0f} MiB (before {r['rss_before']:.0f})")

        def ratio(slow, fast, key):
            return results[slow][key] / results[fast][key]

        for key in ("seconds", "cpu"):
            what = "wall" if key == "seconds" else "cpu "
            print(f"  {what}: frame vs csv {ratio('csv', 'frame', key):5.2f}x faster (target >= 1), "
                  f"vs duckdb {ratio('duckdb', 'frame', key):5.2f}x (target >= 3; without raw log "
                  f"{ratio('duckdb', 'frame_nolog', key):5.2f}x), "
                  f"parquet vs csv {ratio('csv', 'parquet', key):5.2f}x")
    finally:
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
