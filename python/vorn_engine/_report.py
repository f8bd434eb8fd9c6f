"""A self-contained HTML drift report comparing two slices of a database.

Everything the page shows comes from the query language (COMPARE and TRACK per variable); the
numbers are the cells of those tables, so the page reads exactly like the queries do. Pictures
are inline SVG; the page loads nothing and runs no script.
"""

import os
from html import escape

from ._core import VornError
from ._display import html_table

_STYLE = """
body { font-family: sans-serif; margin: 2em auto; max-width: 60em; color: #222; }
table.vorn { border-collapse: collapse; margin: 0.5em 0 1.5em; }
table.vorn th, table.vorn td { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: left; }
table.vorn caption { text-align: left; font-weight: bold; }
.insufficient { color: #c44e52; }
.error { color: #c44e52; }
section.variable { border-top: 2px solid #ddd; margin-top: 2em; }
figure { margin: 0; }
"""


def check_slice(text, name):
    """A slice must be one query-language word "dimension:value"."""
    if not isinstance(text, str):
        raise TypeError("%s must be str, not %s" % (name, type(text).__name__))
    dimension, _, value = text.partition(":")
    if not dimension or not value or any(c.isspace() or c == "," for c in text):
        raise ValueError("%s must look like 'dimension:value' without spaces, got %r"
                         % (name, text))
    return text


def _metric_cells(result):
    """The COMPARE table's Metric → Value cells, before its list of top movers."""
    cells = {}
    for row in result.rows:
        if len(row) < 2 or not row[0]:
            break
        cells[row[0]] = row[1]
    return cells


def _svg(draw):
    """The figure `draw` fills, as inline SVG text; empty when matplotlib is missing."""
    try:
        from ._plot import figure_bytes, new_figure
        fig = new_figure(7.0, 3.4)
    except ImportError:
        return ""
    draw(fig.add_subplot())
    text = figure_bytes(fig, "svg").decode("utf-8")
    return text[text.index("<svg"):]  # no XML declaration or doctype inside HTML


class _Variable:
    def __init__(self, name):
        self.name = name
        self.compare = None
        self.track = None
        self.errors = []


def _collect(db, reference, current):
    variables = [_Variable(v["name"]) for v in db.schema()["variables"]]
    for v in variables:
        try:
            v.compare = db.query("COMPARE %s BETWEEN %s AND %s" % (v.name, reference, current))
        except VornError as e:
            v.errors.append("COMPARE: %s" % e)
        try:
            v.track = db.query("TRACK %s FROM %s" % (v.name, reference))
        except VornError as e:
            v.errors.append("TRACK: %s" % e)
    return variables


def _ranking(variables):
    compared = [v for v in variables if v.compare is not None]
    compared.sort(key=lambda v: -v.compare.numbers["jsd"])
    rows = []
    for rank, v in enumerate(compared, 1):
        cells = _metric_cells(v.compare)
        enough = v.compare.numbers["sufficient_samples"] == 1.0
        rows.append('<tr data-variable="%s"><td>%d</td><td class="name">%s</td>'
                    '<td class="jsd">%s</td><td class="psi">%s</td><td class="hellinger">%s</td>'
                    '<td class="samples">%s</td><td class="%s">%s</td></tr>' % (
                        escape(v.name), rank, escape(v.name), escape(cells.get("JSD", "")),
                        escape(cells.get("PSI", "")), escape(cells.get("Hellinger", "")),
                        escape(cells.get("Samples", "")),
                        "sufficient" if enough else "insufficient",
                        "yes" if enough else "no: fewer than 30 samples on a side"))
    return ('<table class="vorn" id="ranking"><caption>Divergence by variable</caption>'
            "<thead><tr><th>Rank</th><th>Variable</th><th>JSD</th><th>PSI</th>"
            "<th>Hellinger</th><th>Samples</th><th>Enough samples</th></tr></thead>"
            "<tbody>%s</tbody></table>" % "".join(rows))


def _shift_table(n):
    rows = [[c, "%+.4f" % s, "%.3f" % a, "%.3f" % b, "%.4f" % k] for c, s, a, b, k in zip(
        n["shift_categories"], n["shift"], n["shift_p_a"], n["shift_p_b"],
        n["shift_contribution"])]
    return html_table(["Category", "Shift", "Share (reference)", "Share (current)",
                       "Contribution"], rows, caption="Per-category shifts")


def _track_section(v):
    t = v.track.numbers
    rows = [[f, to, "%.4f" % jsd] for f, to, jsd in zip(t["event_from"], t["event_to"],
                                                         t["event_jsd"])]
    out = []
    if t["drift"]:
        from ._plot import draw_track
        out.append("<figure>%s</figure>" % _svg(lambda ax: draw_track(ax, t)))
    if "threshold" in t:
        out.append("<p>Drift threshold (IQR-based): %.4f</p>" % t["threshold"])
    out.append(html_table(["From", "To", "JSD"], rows, caption="Flagged drift events")
               if rows else "<p>No drift events flagged.</p>")
    return "".join(out)


def _variable_section(v, reference, current):
    out = ['<section class="variable" id="variable-%s"><h2>%s</h2>' % (escape(v.name),
                                                                       escape(v.name))]
    if v.compare is not None:
        n = v.compare.numbers
        out.append(html_table(v.compare.header, v.compare.rows, caption="COMPARE"))
        if "representation" in n:
            from ._plot import draw_compare
            out.append("<figure>%s</figure>" % _svg(
                lambda ax: draw_compare(ax, n, "reference " + reference, "current " + current)))
        if n["shift_categories"]:
            out.append(_shift_table(n))
    if v.track is not None:
        out.append(_track_section(v))
    for error in v.errors:
        out.append('<p class="error">%s</p>' % escape(error))
    out.append("</section>")
    return "".join(out)


def render(db, reference, current):
    from . import __version__

    reference = check_slice(reference, "reference")
    current = check_slice(current, "current")
    variables = _collect(db, reference, current)
    if all(v.compare is None for v in variables) and variables:
        raise VornError("no variable can be compared between %s and %s: %s" % (
            reference, current, variables[0].errors[0]))
    title = "Drift report: %s vs %s" % (reference, current)
    return "".join([
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">",
        "<title>%s</title><style>%s</style></head><body>" % (escape(title), _STYLE),
        "<h1>%s</h1>" % escape(title),
        '<p>Reference <code id="reference">%s</code>, current <code id="current">%s</code>; '
        "vorn_engine %s.</p>" % (escape(reference), escape(current), escape(__version__)),
        _ranking(variables),
        "".join(_variable_section(v, reference, current) for v in variables),
        "</body></html>\n",
    ])


def report(db, reference, current, path=None):
    text = render(db, reference, current)
    if path is not None:
        with open(os.fspath(path), "w", encoding="utf-8") as f:
            f.write(text)
    return text
