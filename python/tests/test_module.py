import inspect
import sys

import pytest

import vorn_engine
from vorn_engine import DatabaseStats, IngestReport, QueryResult, VornDB, VornError


def test_module_exports_classes_in_order():
    # Submodules (vorn_engine.dask, ...) appear as attributes once imported; they are not exports.
    public = [name for name, value in vars(vorn_engine).items()
              if not name.startswith("_") and not inspect.ismodule(value)]
    assert public == ["VornDB", "QueryResult", "DatabaseStats", "IngestReport", "VornError"]


def test_vorn_error_is_one_plain_exception_class():
    assert VornError is vorn_engine.VornError
    assert issubclass(VornError, Exception)
    assert VornError.__bases__ == (Exception,)
    assert f"{VornError.__module__}.{VornError.__qualname__}" == "vorn_engine.VornError"
    assert "chain of causes" in VornError.__doc__
    assert isinstance(VornError("x"), Exception)


def test_vorn_db_methods_in_table_order():
    methods = [name for name in vars(VornDB) if callable(getattr(VornDB, name))
               and (not name.startswith("__") or name in ("__enter__", "__exit__"))]
    assert methods == ["open", "create", "infer_schema", "flush", "close", "__enter__", "__exit__",
                       "stats", "schema", "query", "ingest", "ingest_records", "ingest_frame",
                       "distributions", "report", "define_joint", "to_bytes", "merge",
                       "merge_bytes"]


@pytest.mark.parametrize("cls", [VornDB, QueryResult, DatabaseStats, IngestReport])
def test_classes_cannot_be_constructed_from_python(cls):
    assert cls.__module__ == "vorn_engine"
    with pytest.raises(TypeError):
        cls()


SIGNATURES = [
    (VornDB, "open", "(path, mode=None)"),
    (VornDB, "create", "(path, schema=None, raw_log=True)"),
    (VornDB, "infer_schema",
     "(source, max_categories=None, date_columns=None, date_granularity=None)"),
    (VornDB, "flush", "($self)"),
    (VornDB, "close", "($self)"),
    (VornDB, "__enter__", "($self)"),
    (VornDB, "__exit__", "($self, _exc_type=None, _exc_val=None, _exc_tb=None)"),
    (VornDB, "stats", "($self)"),
    (VornDB, "schema", "($self)"),
    (VornDB, "query", "($self, sql_str)"),
    (VornDB, "ingest",
     "($self, path, max_categories=None, date_columns=None, date_granularity=None, "
     "na_values=None, sample_rows=1000, bins=20, progress=None)"),
    (VornDB, "ingest_records", "($self, records)"),
    (VornDB, "ingest_frame",
     "($self, data, max_categories=None, date_columns=None, date_granularity=None, "
     "sample_rows=1000)"),
    (VornDB, "distributions", "($self, variable=None)"),
    (VornDB, "report", "($self, reference, current, path=None)"),
    (VornDB, "define_joint", "($self, a, b)"),
    (VornDB, "to_bytes", "($self)"),
    (VornDB, "merge", "($self, other)"),
    (VornDB, "merge_bytes", "($self, data)"),
    (QueryResult, "to_csv", "($self)"),
    (QueryResult, "to_json", "($self)"),
    (QueryResult, "to_dicts", "($self)"),
    (QueryResult, "to_pandas", "($self)"),
    (QueryResult, "to_arrow", "($self)"),
    (QueryResult, "plot", "($self)"),
    (QueryResult, "_repr_html_", "($self)"),
    (QueryResult, "_repr_png_", "($self)"),
    (DatabaseStats, "_repr_html_", "($self)"),
    (IngestReport, "_repr_html_", "($self)"),
]


@pytest.mark.parametrize("cls,name,text", SIGNATURES)
def test_text_signatures_beside_the_documentation(cls, name, text):
    function = getattr(cls, name)
    assert function.__text_signature__ == text
    doc = function.__doc__
    # The signature is not repeated in the text help() shows, and every text has an example.
    assert doc and not doc.startswith(name + "(")
    assert "Example:\n    >>> " in doc


def test_module_classes_and_attributes_are_documented():
    assert vorn_engine.__doc__ == vorn_engine._core.__doc__
    assert "distributions" in vorn_engine.__doc__
    attributes = {
        QueryResult: ["header", "rows", "numbers"],
        IngestReport: ["total_rows", "processed_rows", "skipped_rows", "distributions_updated",
                       "elapsed_ms"],
        DatabaseStats: ["distributions", "total_samples", "variables", "dimensions"],
    }
    for cls, names in attributes.items():
        assert "Example:" in cls.__doc__, cls
        for name in names:
            # The class text lists every attribute with its own text (PyPy shows no docstrings
            # on attributes of C classes).
            assert "\n    %s: " % name in cls.__doc__, (cls, name)
            if sys.implementation.name == "cpython":
                text = " ".join(inspect.getdoc(getattr(cls, name)).split())
                listed = cls.__doc__.split("\n    %s: " % name)[1]
                assert " ".join(listed.split()).startswith(text), (cls, name)
    assert "Example:" in VornDB.__doc__


def test_version_comes_from_the_package_metadata():
    from importlib import metadata

    assert vorn_engine.__version__ == metadata.version("vorn_engine")
    assert vorn_engine.__version__.count(".") == 2


@pytest.mark.parametrize("cls,name,text", SIGNATURES)
def test_inspect_signature_on_class_and_instance(cls, name, text, db):
    instance = db if cls is VornDB else db.query("STATS")
    on_class = inspect.signature(getattr(cls, name))
    on_instance = inspect.signature(getattr(instance, name))
    params = text[1:-1].split(", ") if text != "()" else []
    if params and params[0] == "$self":
        assert str(on_class) == "(" + ", ".join(["self", "/"] + params[1:]) + ")"
        assert str(on_instance) == "(" + ", ".join(params[1:]) + ")"
    else:  # static methods look the same either way
        assert str(on_class) == str(on_instance) == text


def test_define_joint_says_which_rows_fill_its_tables(db):
    assert VornDB.define_joint.__text_signature__ == "($self, a, b)"
    assert str(inspect.signature(db.define_joint)) == "(a, b)"
    assert "ingested afterwards" in VornDB.define_joint.__doc__


def test_methods_reject_a_foreign_self(db):
    with pytest.raises(TypeError):
        VornDB.stats(42)
    with pytest.raises(TypeError):
        VornDB.stats()
    with pytest.raises(TypeError):
        QueryResult.to_csv(db)


def test_objects_take_no_new_attributes(db):
    for obj in (db, db.stats(), db.query("STATS"), db.ingest_records([])):
        with pytest.raises(AttributeError):
            obj.extra = 1
