"""Notebook tables and pictures of query results, drawn from the numbers each result keeps."""

import subprocess
import sys

import pytest

from vorn_engine import VornDB

COMPARE = "COMPARE revenue BETWEEN time:2024-06 AND time:2024-08 WHERE region:south"


@pytest.fixture
def matplotlib():
    return pytest.importorskip("matplotlib", reason="matplotlib is not installed here")


def test_html_tables_escape_every_text(db, write_file):
    db.ingest(write_file("odd.csv", 'label,x\n"<b>&""x""</b>",1\nplain,2\n'), max_categories=0)
    html = db.query("DIMENSIONS label")._repr_html_()
    assert "<b>" not in html and "&lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;" in html
    result = db.query("STATS")
    table = result._repr_html_()
    assert table.count("<tr>") == len(result) + 1
    assert "<th>Stat</th><th>Value</th>" in table


def test_html_of_reports_and_stats_show_every_field(price_region_db):
    stats = price_region_db.stats()
    html = stats._repr_html_()
    for name in ("distributions", "total_samples", "variables", "dimensions"):
        assert "<td style=\"white-space:pre\">%s</td><td style=\"white-space:pre\">%d</td>" % (
            name, getattr(stats, name)) in html
    report = price_region_db.ingest_records([{"price": 3.0, "region": "north"}])
    assert ">processed_rows<" in report._repr_html_() and "IngestReport" in report._repr_html_()


def test_matplotlib_is_imported_only_for_a_picture(price_region_db, db_path):
    price_region_db.close()
    program = (
        "import sys, vorn_engine\n"
        "db = vorn_engine.VornDB.open(sys.argv[1], mode='ro')\n"
        "r = db.query('SHOW price AT region:north')\n"
        "r._repr_html_(); repr(r); r.numbers\n"
        "print('matplotlib' in sys.modules)\n")
    out = subprocess.run([sys.executable, "-c", program, db_path], capture_output=True,
                         text=True, check=True).stdout
    assert out == "False\n"


def test_numbers_are_the_unrounded_values_behind_the_cells(shop_db):
    result = shop_db.query(COMPARE)
    n = result.numbers
    cells = dict((row[0], row[1]) for row in result.rows if len(row) == 2)
    assert n["kind"] == "compare"
    assert cells["JSD"] == "%.6f" % n["jsd"]
    assert cells["Samples"] == "%d vs %d" % (n["samples_a"], n["samples_b"])
    assert sum(n["counts_a"]) == n["samples_a"]
    assert len(n["edges_a"]) == len(n["counts_a"]) + 1
    assert result.numbers is not result.numbers  # a fresh dict every time


def test_show_draws_a_histogram_on_its_bin_edges(shop_db, matplotlib):
    from matplotlib.figure import Figure

    result = shop_db.query("SHOW revenue AT time:2024-03 WHERE region:north")
    n = result.numbers
    fig = result.plot()
    assert isinstance(fig, Figure)
    bars = fig.axes[0].patches
    assert [b.get_x() for b in bars] == pytest.approx(n["lower"])
    assert [b.get_x() + b.get_width() for b in bars] == pytest.approx(n["upper"])
    assert [b.get_height() for b in bars] == pytest.approx(n["probabilities"])


def test_compare_overlays_both_sides_with_the_divergences_in_the_title(shop_db, matplotlib):
    result = shop_db.query(COMPARE)
    ax = result.plot().axes[0]
    assert "JSD %.4f" % result.numbers["jsd"] in ax.get_title()
    assert "PSI %.4f" % result.numbers["psi"] in ax.get_title()
    assert [t.get_text() for t in ax.get_legend().get_texts()] == [
        "time:2024-06/region:south", "time:2024-08/region:south"]

    categorical = shop_db.query("COMPARE channel BETWEEN region:north AND region:west")
    ax = categorical.plot().axes[0]
    heights = [p.get_height() for p in ax.patches]
    counts = categorical.numbers["counts_a"]
    assert heights[:len(counts)] == pytest.approx([c / sum(counts) for c in counts])


def test_track_marks_the_threshold_and_every_flagged_event(shop_db, matplotlib):
    result = shop_db.query("TRACK items FROM region:south")
    n = result.numbers
    ax = result.plot().axes[0]
    line = ax.get_lines()[0]
    assert list(line.get_ydata()) == pytest.approx(n["drift"])
    assert ax.get_lines()[1].get_ydata()[0] == pytest.approx(n["threshold"])
    flagged = [c for c in ax.collections if c.get_label() == "flagged"]
    assert len(n["event_jsd"]) == (len(flagged[0].get_offsets()) if flagged else 0)
    assert len(n["event_jsd"]) > 0  # the sample's July promotion is flagged


def test_pairwise_is_a_heat_map_of_the_matrix(shop_db, matplotlib):
    result = shop_db.query("PAIRWISE region ON revenue")
    n = result.numbers
    image = result.plot().axes[0].get_images()[0].get_array()
    size = len(n["labels"])
    assert image.shape == (size, size)
    assert image[0][1] == pytest.approx(n["matrix"][1])
    assert result.rows[0][2] == "%.4f" % n["matrix"][1]


@pytest.mark.parametrize("statement,key", [
    ("RANK revenue BY ENTROPY OVER region", "entropy"),
    ("EXPLAIN region:north VS region:south", "jsd"),
    ("COMPARE revenue ACROSS region", "jsd"),
    ("NEAREST region:north ON region LIMIT 3", "distance"),
])
def test_ranked_statements_are_sorted_bars(shop_db, matplotlib, statement, key):
    result = shop_db.query(statement)
    widths = [p.get_width() for p in result.plot().axes[0].patches]
    assert widths == sorted(widths)
    assert sorted(widths) == pytest.approx(sorted(result.numbers[key]))


@pytest.mark.parametrize("statement", ["STATS", "SCHEMA", "DIMENSIONS", "DIMENSIONS region",
                                       "EXPORT " + COMPARE + " AS CSV"])
def test_statements_without_a_picture_say_so(shop_db, statement):
    result = shop_db.query(statement)
    with pytest.raises(ValueError, match="has no picture"):
        result.plot()
    assert result._repr_png_() is None


def test_png_for_notebooks(shop_db, matplotlib):
    png = shop_db.query("TRACK revenue FROM time:2024-01")._repr_png_()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
