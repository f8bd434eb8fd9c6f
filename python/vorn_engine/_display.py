"""Notebook tables for the result classes: escaped HTML, no styling that needs the network."""

from html import escape

from ._core import DatabaseStats, IngestReport, QueryResult

_INGEST_FIELDS = ("total_rows", "processed_rows", "skipped_rows", "distributions_updated",
                  "elapsed_ms")
_STATS_FIELDS = ("distributions", "total_samples", "variables", "dimensions")


def html_table(header, rows, caption=None):
    """An HTML table of text cells; short rows are padded, cells beyond the header dropped."""
    width = len(header)
    out = ['<table class="vorn">']
    if caption:
        out.append("<caption>%s</caption>" % escape(caption))
    out.append("<thead><tr>%s</tr></thead><tbody>" %
               "".join("<th>%s</th>" % escape(h) for h in header))
    for row in rows:
        cells = list(row[:width]) + [""] * (width - len(row))
        out.append("<tr>%s</tr>" % "".join(
            '<td style="white-space:pre">%s</td>' % escape(str(c)) for c in cells))
    out.append("</tbody></table>")
    return "".join(out)


def _fields_table(obj, names):
    return html_table(["Field", "Value"], [[n, str(getattr(obj, n))] for n in names],
                      caption=type(obj).__name__)


def _repr_html_(obj):
    if isinstance(obj, QueryResult):
        return html_table(obj.header, obj.rows)
    if isinstance(obj, IngestReport):
        return _fields_table(obj, _INGEST_FIELDS)
    if isinstance(obj, DatabaseStats):
        return _fields_table(obj, _STATS_FIELDS)
    raise TypeError("no HTML form for %s" % type(obj).__name__)
