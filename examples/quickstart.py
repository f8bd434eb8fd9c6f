"""A first look at vorn_engine: build a database from the bundled sample and ask it questions.

Run with `make example`, or `python examples/quickstart.py` once the module is installed.
"""

import os
import sys
import tempfile
from pathlib import Path

from vorn_engine import VornDB

SAMPLE = Path(__file__).resolve().parent / "data" / "shop_sales.csv"

QUERIES = [
    # How did revenue in the south change once its July promotion started?
    "COMPARE revenue BETWEEN time:2024-06 AND time:2024-08 WHERE region:south",
    # Which variables tell the north and the south apart?
    "EXPLAIN region:north VS region:south",
    # Month by month drift of the south's basket sizes, with outliers flagged.
    "TRACK items FROM region:south",
    # The channel mix of the west in December (SHOW reads one stored slice: name every dimension).
    "SHOW channel AT time:2024-12 WHERE region:west",
    "STATS",
]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        with VornDB.create(os.path.join(tmp, "shop")) as db:
            # Four regions are more than max_categories, so region becomes a dimension to slice
            # by; channel (three labels) stays a categorical variable. Dates are kept by month.
            report = db.ingest(str(SAMPLE), max_categories=3, date_columns=["time"],
                               date_granularity="monthly")
            print(f"Ingested {SAMPLE.name}: {report}\n")
            for text in QUERIES:
                print(f">>> {text}")
                print(db.query(text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
