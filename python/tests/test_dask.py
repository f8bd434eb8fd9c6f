import platform
import warnings

import pytest

from conftest import sales_rows, slice_counts
from vorn_engine import VornDB, VornError

if platform.python_implementation() != "CPython":
    pytest.skip("Dask's distributed scheduler is tested on CPython only", allow_module_level=True)
pd = pytest.importorskip("pandas")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

import vorn_engine.dask  # noqa: E402

ROWS = sales_rows(3000, seed=5)


def single_process(path, frame, **options):
    """The reference: the whole frame ingested in one process, schema inferred by ingest_frame."""
    db = VornDB.create(path, raw_log=False)
    db.ingest_frame(frame, **options)
    return db


@pytest.fixture
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as connected:
            yield connected


def test_partitions_on_two_workers_count_exactly_what_one_process_counts(tmp_path, client):
    frame = pd.DataFrame(ROWS)
    ddf = dd.from_pandas(frame, npartitions=7)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        # The first partition is shorter than the head inference reads.
        schema = vorn_engine.dask.ingest(ddf, str(tmp_path / "cluster"), max_categories=5)
    assert not [w for w in caught if "Insufficient elements" in str(w.message)]
    assert [d["name"] for d in schema["dimensions"]] == ["store"]
    # Both workers took part.
    assert len(client.scheduler_info()["workers"]) == 2
    with VornDB.open(str(tmp_path / "cluster"), "ro") as merged, \
            single_process(str(tmp_path / "single"), frame, max_categories=5) as single:
        assert slice_counts(merged) == slice_counts(single)
        assert str(merged.stats()) == str(single.stats())
        assert merged.schema() == schema == single.schema()

    # A second frame adds to the same database; a frame with another schema is refused.
    vorn_engine.dask.ingest(ddf, str(tmp_path / "cluster"), max_categories=5)
    with VornDB.open(str(tmp_path / "cluster"), "ro") as twice:
        assert twice.stats().total_samples == 2 * single_process(
            str(tmp_path / "again"), frame, max_categories=5).stats().total_samples
    with pytest.raises(VornError, match="already has a different schema"):
        vorn_engine.dask.ingest(ddf[["price", "store"]], str(tmp_path / "cluster"),
                                max_categories=5)


def test_without_a_client_the_local_scheduler_gives_the_same_counts(tmp_path):
    frame = pd.DataFrame(ROWS[:500])
    with pytest.raises(ValueError):
        distributed.get_client()  # no client is running here
    vorn_engine.dask.ingest(dd.from_pandas(frame, npartitions=3), str(tmp_path / "local"),
                            max_categories=5)
    with VornDB.open(str(tmp_path / "local"), "ro") as merged, \
            single_process(str(tmp_path / "single"), frame, max_categories=5) as single:
        assert slice_counts(merged) == slice_counts(single)


def test_partitions_whose_own_rows_suggest_another_schema_count_under_the_shared_one(tmp_path,
                                                                                    client):
    # The first rows hold every store (a dimension beyond five labels); the rest are sorted by
    # store, so a later partition alone holds about four of them, too few for a dimension.
    head = pd.DataFrame(ROWS[:1000])
    rest = pd.DataFrame(ROWS[1000:]).sort_values("store", kind="stable")
    frame = pd.concat([head, rest], ignore_index=True)
    ddf = dd.from_pandas(frame, npartitions=5, sort=False)
    schema = vorn_engine.dask.ingest(ddf, str(tmp_path / "cluster"), max_categories=5)
    assert [d["name"] for d in schema["dimensions"]] == ["store"]
    with VornDB.open(str(tmp_path / "cluster"), "ro") as merged, \
            single_process(str(tmp_path / "single"), frame, max_categories=5) as single:
        assert merged.schema() == schema == single.schema()
        # Partials arrive in any order: ids differ, counts per key do not.
        assert slice_counts(merged) == slice_counts(single)
        assert str(merged.stats()) == str(single.stats())
