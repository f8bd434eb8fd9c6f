"""Writes examples/data/shop_sales.csv: a year of synthetic sales from a small shop chain.

The data carries a story the example queries can find: from July on, a promotion in the south
region lowers prices and raises basket sizes, and over the whole year the web channel slowly
takes share from the stores. Run once; the output is committed so every run of the example
sees the same numbers.
"""

import csv
import datetime
import math
import random
from pathlib import Path

ROWS = 4000
SEED = 20240101
OUT = Path(__file__).resolve().parent / "data" / "shop_sales.csv"

REGIONS = [("north", 0.30, 62.0), ("south", 0.25, 55.0), ("east", 0.25, 58.0), ("west", 0.20, 70.0)]


def pick(rng, weighted):
    x = rng.random() * sum(w for _, w in weighted)
    for value, w in weighted:
        x -= w
        if x < 0:
            return value
    return weighted[-1][0]


def sale(rng, day):
    region = pick(rng, [(name, share) for name, share, _ in REGIONS])
    base = {name: mean for name, _, mean in REGIONS}[region]
    progress = (day.timetuple().tm_yday - 1) / 365.0
    web = 0.30 + 0.30 * progress
    channel = pick(rng, [("web", web), ("store", 0.85 - web), ("phone", 0.15)])
    promo = region == "south" and day.month >= 7
    items = 1 + min(11, int(rng.expovariate(1 / (4.5 if promo else 2.5))))
    unit = rng.lognormvariate(math.log(base / 3.0), 0.35) * (0.7 if promo else 1.0)
    if channel == "web":
        unit *= 0.95
    return {
        "time": day.isoformat(),
        "region": region,
        "channel": channel,
        "items": items,
        "revenue": f"{unit * items:.2f}",
    }


def main():
    rng = random.Random(SEED)
    start = datetime.date(2024, 1, 1)
    days = sorted(start + datetime.timedelta(days=rng.randrange(366)) for _ in range(ROWS))
    OUT.parent.mkdir(parents=True, exist_ok=True)
    with OUT.open("w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=["time", "region", "channel", "items", "revenue"],
                                lineterminator="\n")
        writer.writeheader()
        for day in days:
            writer.writerow(sale(rng, day))
    print(f"wrote {ROWS} rows to {OUT}")


if __name__ == "__main__":
    main()
