import pytest

from vorn_engine import IngestReport, QueryResult

STATS_TEXT = (
    "Stat           Value\n"
    "─────────────  ─────\n"
    "Distributions  0    \n"
    "Total samples  0    \n"
    "Variables      0    \n"
    "Dimensions     0    \n"
)


def test_query_result_members(db):
    result = db.query("STATS")
    assert isinstance(result, QueryResult)
    assert result.header == ["Stat", "Value"]
    assert result.rows[0] == ["Distributions", "0"]
    assert len(result) == 4
    assert repr(result) == str(result) == STATS_TEXT
    assert result.to_csv() == (
        "Stat,Value\nDistributions,0\nTotal samples,0\nVariables,0\nDimensions,0\n"
    )
    assert result.to_json().splitlines()[:2] == ["[", '  {"Stat": "Distributions", "Value": "0"},']
    assert result.to_dicts()[1] == {"Stat": "Total samples", "Value": "0"}
    assert all(list(d) == ["Stat", "Value"] for d in result.to_dicts())


def test_header_and_rows_are_fresh_copies(db):
    result = db.query("STATS")
    result.header.append("extra")
    result.rows[0][0] = "changed"
    result.rows.clear()
    assert result.header == ["Stat", "Value"]
    assert result.rows[0][0] == "Distributions"
    assert result.header is not result.header
    assert result.to_dicts() is not result.to_dicts()


def test_result_without_rows(db):
    result = db.query("SCHEMA")
    assert result.header == ["Type", "Name", "Details"]
    assert (len(result), result.rows, result.to_dicts()) == (0, [], [])
    assert result.to_json() == "[\n]"
    assert result.to_csv() == "Type,Name,Details\n"


def test_cells_keep_their_text(db, write_file):
    # Labels with a comma, a quote and non-ASCII letters survive every rendering.
    lines = ["day,label"] + [f"2024-01-0{i},{cell}" for i, cell in
                             enumerate(['"a,b"', '"say ""hi"""', "Grüße"], start=1)]
    db.ingest(write_file("labels.csv", "\n".join(lines) + "\n"), date_columns=["day"])
    result = db.query("SHOW label AT day:2024")
    assert result.header == ["Category/Bin", "Count / Prob"]
    labels = [row[0] for row in result.rows[4:]]
    assert labels == ["a,b", 'say "hi"', "Grüße"]
    assert '\n"a,b",' in result.to_csv() and '\n"say ""hi""",' in result.to_csv()
    assert '"Category/Bin": "say \\"hi\\""' in result.to_json()
    assert [d["Category/Bin"] for d in result.to_dicts()[4:]] == labels
    assert "Grüße" in repr(result)


@pytest.mark.parametrize("name", ["header", "rows"])
def test_query_result_attributes_are_read_only(db, name):
    result = db.query("STATS")
    with pytest.raises(AttributeError):
        setattr(result, name, [])
    with pytest.raises(AttributeError):
        delattr(result, name)
    with pytest.raises(AttributeError):
        result.other = 1


REPORT_FIELDS = [
    "total_rows", "processed_rows", "skipped_rows", "distributions_updated", "elapsed_ms"
]
STATS_FIELDS = ["distributions", "total_samples", "variables", "dimensions"]


def test_ingest_report_fields_and_repr(price_region_db):
    report = price_region_db.ingest_records(
        [{"price": 1.0, "region": "north"}, {"price": 2.0, "region": "east"}, {"price": 3.0}]
    )
    assert isinstance(report, IngestReport)
    values = [getattr(report, f) for f in REPORT_FIELDS]
    assert values == [3, 2, 0, 2, 0]
    assert all(type(v) is int for v in values)
    assert repr(report) == (
        "IngestReport(processed=2, skipped=0, distributions_updated=2, elapsed_ms=0)"
    )
    for field in REPORT_FIELDS:
        with pytest.raises(AttributeError):
            setattr(report, field, 7)


def test_database_stats_fields_and_repr(price_region_db):
    stats = price_region_db.stats()
    assert [getattr(stats, f) for f in STATS_FIELDS] == [2, 2, 1, 1]
    assert repr(stats) == (
        "DatabaseStats(distributions=2, total_samples=2, variables=1, dimensions=1)"
    )
    for field in STATS_FIELDS:
        with pytest.raises(AttributeError):
            setattr(stats, field, 7)
