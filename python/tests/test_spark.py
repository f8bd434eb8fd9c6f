import os
import platform
import sys

import pytest

from conftest import sales_rows, slice_counts
from vorn_engine import VornDB

if os.environ.get("VORN_SPARK_TESTS") != "1":
    pytest.skip("a Spark session takes long to start: run these with `make spark-test`",
                allow_module_level=True)
if platform.python_implementation() != "CPython":
    pytest.skip("PySpark is tested on CPython only", allow_module_level=True)
pd = pytest.importorskip("pandas")
pyspark_sql = pytest.importorskip("pyspark.sql")

import vorn_engine.spark  # noqa: E402

ROWS = sales_rows(3000, seed=9)


@pytest.fixture(scope="module")
def spark():
    # Executors run Python workers of their own: this interpreter, where vorn_engine is installed.
    os.environ["PYSPARK_PYTHON"] = sys.executable
    session = (pyspark_sql.SparkSession.builder.master("local[2]").appName("vorn-test")
               .config("spark.ui.enabled", "false")
               .config("spark.sql.shuffle.partitions", "2").getOrCreate())
    yield session
    session.stop()


def test_partitions_on_two_cores_count_exactly_what_one_process_counts(tmp_path, spark):
    frame = pd.DataFrame(ROWS)
    sdf = spark.createDataFrame(frame).repartition(5)
    schema = vorn_engine.spark.ingest(sdf, str(tmp_path / "cluster"), max_categories=5)
    assert [d["name"] for d in schema["dimensions"]] == ["store"]
    # The rows Spark reads first are not the frame's first: the reference counts the whole
    # frame in one process under the schema the cluster inferred.
    with VornDB.create(str(tmp_path / "single"), schema=schema, raw_log=False) as single:
        single.ingest_frame(frame, sample_rows=0)
        with VornDB.open(str(tmp_path / "cluster"), "ro") as merged:
            assert slice_counts(merged) == slice_counts(single)
            assert str(merged.stats()) == str(single.stats())
            # Partials arrive in any order: ids differ, counts per key do not.
            assert sorted(map(str, merged.distributions().to_pylist())) == sorted(
                map(str, single.distributions().to_pylist()))
