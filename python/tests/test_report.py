"""The HTML drift report: its content against the queries it is made of, rendered by a real
browser (Chromium headless) with no console errors."""

import os
import shutil
import subprocess
from html.parser import HTMLParser

import pytest

from vorn_engine import VornError

REFERENCE, CURRENT = "time:2024-06", "time:2024-08"
VARIABLES = ["channel", "items", "revenue"]


class Page(HTMLParser):
    """The ranking rows, the flagged events per variable and every loaded resource."""

    def __init__(self):
        super().__init__()
        self.ranking = []  # [{class: text}]
        self.events = {}  # variable: [[from, to, jsd]]
        self.resources = []
        self._section = None
        self._row = None
        self._cell = None
        self._in_events = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for name in ("src", "href"):
            if name in a and tag not in ("svg", "a"):
                self.resources.append(a[name])
        if tag == "section":
            self._section = a.get("id", "")[len("variable-"):]
        elif tag == "tr" and "data-variable" in a:
            self._row = {"variable": a["data-variable"]}
            self.ranking.append(self._row)
        elif tag == "tr" and self._in_events:
            self._row = []
            self.events.setdefault(self._section, []).append(self._row)
        elif tag == "td" and self._row is not None:
            self._cell = a.get("class", len(self._row))
            if isinstance(self._row, list):
                self._row.append("")
            else:
                self._row[self._cell] = ""

    def handle_endtag(self, tag):
        if tag == "tr":
            self._row = None
        elif tag == "table":
            self._in_events = False
        elif tag == "td":
            self._cell = None

    def handle_data(self, data):
        if data == "Flagged drift events":
            self._in_events = True
        if self._row is not None and self._cell is not None:
            if isinstance(self._row, list):
                self._row[-1] += data
            else:
                self._row[self._cell] += data


def metric_cells(db, variable):
    result = db.query("COMPARE %s BETWEEN %s AND %s" % (variable, REFERENCE, CURRENT))
    return {row[0]: row[1] for row in result.rows if len(row) == 2 and row[0]}, result.numbers


def check_page(page, db):
    assert [r["variable"] for r in page.ranking] == sorted(
        VARIABLES, key=lambda v: -metric_cells(db, v)[1]["jsd"])
    for row in page.ranking:
        cells, numbers = metric_cells(db, row["variable"])
        assert row["jsd"] == cells["JSD"]
        assert row["psi"] == cells["PSI"]
        assert row["hellinger"] == cells["Hellinger"]
        assert row["samples"] == cells["Samples"]
        assert (row.get("sufficient") == "yes") == (numbers["sufficient_samples"] == 1.0)
    for variable in VARIABLES:
        track = db.query("TRACK %s FROM %s" % (variable, REFERENCE)).numbers
        expected = [[f, t, "%.4f" % j] for f, t, j in zip(track["event_from"], track["event_to"],
                                                          track["event_jsd"])]
        assert [r for r in page.events.get(variable, []) if r] == expected, variable
    assert page.resources == []  # nothing is loaded from anywhere


def test_report_content_matches_the_queries(shop_db, tmp_path):
    path = tmp_path / "report.html"
    text = shop_db.report(REFERENCE, CURRENT, path)
    assert path.read_text(encoding="utf-8") == text
    page = Page()
    page.feed(text)
    check_page(page, shop_db)
    assert any(page.events.values())  # the sample's July promotion is flagged
    assert text.count("<svg") == 2 * len(VARIABLES)  # both distributions and the drift line
    assert "<script" not in text


def test_report_without_a_path_writes_nothing(shop_db, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert shop_db.report(REFERENCE, CURRENT).startswith("<!DOCTYPE html>")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("reference,error", [
    ("time:2024-06 AND region:north", ValueError),
    ("time", ValueError),
    (":2024-06", ValueError),
    (42, TypeError),
    ("time:1999-01", VornError),
])
def test_report_refuses_bad_slices(shop_db, reference, error):
    with pytest.raises(error):
        shop_db.report(reference, CURRENT)


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    pytest.skip("Chromium is not installed (Debian package chromium)")


def render(html_path, tmp_path):
    """Chromium's DOM of the page, its console messages and a screenshot."""
    browser = chromium()
    common = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
              "--user-data-dir=" + str(tmp_path / "profile"), "--enable-logging=stderr",
              "--v=0"]
    url = "file://" + str(html_path)
    dom = subprocess.run(common + ["--dump-dom", url], capture_output=True, text=True,
                         timeout=120)
    shot = tmp_path / "shot.png"
    subprocess.run(common + ["--screenshot=" + str(shot), "--window-size=1200,2400", url],
                   capture_output=True, timeout=120)
    console = [line for line in dom.stderr.splitlines() if ":CONSOLE" in line]
    return dom.stdout, console, shot


def test_browser_renders_the_report_without_console_errors(shop_db, tmp_path):
    path = tmp_path / "report.html"
    shop_db.report(REFERENCE, CURRENT, str(path))
    dom, console, shot = render(path, tmp_path)
    assert console == []
    page = Page()
    page.feed(dom)
    check_page(page, shop_db)
    with open(shot, "rb") as f:
        png = f.read()
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 20000


def test_browser_check_sees_console_errors(tmp_path):
    bad = tmp_path / "bad.html"
    bad.write_text("<!DOCTYPE html><script>console.error('broken')</script>")
    _, console, _ = render(bad, tmp_path)
    assert any("broken" in line for line in console)
