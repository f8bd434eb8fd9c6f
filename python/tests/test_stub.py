"""The type stub against the module: the same names and signatures, and a typed program using
every method passes `mypy --strict`."""

import ast
import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import vorn_engine

STUB = os.path.join(os.path.dirname(vorn_engine.__file__), "__init__.pyi")


def stub_classes():
    """{class name: {member name: ("method", [parameter names with defaults]) | ("property",)}}"""
    with open(STUB, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    classes = {}
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        members = {}
        for item in node.body:
            if not isinstance(item, ast.FunctionDef):
                continue
            decorators = [d.id for d in item.decorator_list if isinstance(d, ast.Name)]
            if "property" in decorators:
                members[item.name] = ("property",)
                continue
            args = item.args.args
            defaults = [None] * (len(args) - len(item.args.defaults)) + item.args.defaults
            params = [a.arg + ("=" + ast.unparse(d) if d is not None else "")
                      for a, d in zip(args, defaults)]
            members[item.name] = ("method", params)
        classes[node.name] = members
    return classes


_DESCRIPTOR = type(vars(vorn_engine.QueryResult)["header"])
_DUNDERS = ("__enter__", "__exit__", "__len__")


def runtime_members(cls):
    members = {}
    for name, value in vars(cls).items():
        if name.startswith("__") and name not in _DUNDERS:
            continue
        if isinstance(value, (property, _DESCRIPTOR)):
            members[name] = ("property",)
        elif callable(getattr(cls, name)):
            try:
                signature = inspect.signature(getattr(cls, name))
            except ValueError:  # PyPy reads no signature from slot wrappers such as __len__
                members[name] = ("method", None)
                continue
            params = [str(p) for p in signature.parameters.values()]
            members[name] = ("method", [p for p in params if p != "/"])
    return members


def test_stub_and_module_agree():
    stub = stub_classes()
    assert set(stub) == set(vorn_engine.__all__)
    for name in vorn_engine.__all__:
        cls = getattr(vorn_engine, name)
        if issubclass(cls, Exception):
            assert stub[name] == {}
            continue
        expected = runtime_members(cls)
        for member, shape in expected.items():
            if shape == ("method", None) and member in stub[name]:
                stub[name][member] = shape  # only its presence can be compared
        # Static methods carry no self in either; instance methods name it "self" in both.
        assert stub[name] == expected, name


def test_stub_comparison_notices_a_difference(tmp_path, monkeypatch):
    with open(STUB, encoding="utf-8") as f:
        text = f.read()
    broken = tmp_path / "broken.pyi"
    broken.write_text(text.replace("def query(self, sql_str: str)", "def query(self, sql: str)"))
    monkeypatch.setattr(sys.modules[__name__], "STUB", str(broken))
    with pytest.raises(AssertionError):
        test_stub_and_module_agree()


PROGRAM = '''
import json
from typing import Any, Dict, List, Optional

from matplotlib.figure import Figure

import vorn_engine
from vorn_engine import DatabaseStats, IngestReport, QueryResult, VornDB, VornError


def run(path: str, data: str) -> List[Dict[str, str]]:
    version: str = vorn_engine.__version__
    with VornDB.create(path) as db:
        report: IngestReport = db.ingest(data, max_categories=2, date_columns=["time"],
                                         date_granularity="monthly")
        counts: List[int] = [report.total_rows, report.processed_rows, report.skipped_rows,
                             report.distributions_updated, report.elapsed_ms]
        more: IngestReport = db.ingest_records([{"price": 1.0, "region": "north",
                                                 "time": "2024-01-05"}])
        db.flush()
        stats: DatabaseStats = db.stats()
        totals: List[int] = [stats.distributions, stats.total_samples, stats.variables,
                             stats.dimensions]
        schema: Dict[str, Any] = db.schema()
        result: QueryResult = db.query("SHOW price AT time:2024-01")
        header: List[str] = result.header
        rows: List[List[str]] = result.rows
        kind = result.numbers["kind"]
        text: str = result.to_csv() + result.to_json() + result._repr_html_()
        png: Optional[bytes] = result._repr_png_()
        figure: Figure = result.plot()
        html: str = db.report("time:2024-01", "time:2024-02", path=None)
        page: str = stats._repr_html_() + more._repr_html_()
        size: int = len(result)
        dicts: List[Dict[str, str]] = result.to_dicts()
    again = VornDB.open(path, mode="ro")
    again.__enter__()
    suppressed: bool = again.__exit__(None, None, None)
    again.close()
    try:
        VornDB.open(path + "-missing")
    except VornError as error:
        json.dumps(str(error))
    return dicts
'''


@pytest.fixture(scope="module")
def mypy(tmp_path_factory):
    """Runs `mypy --strict` on a program text; one cache for the module's runs."""
    pytest.importorskip("mypy", reason="mypy is not installed for this interpreter")
    probe = subprocess.run([sys.executable, "-m", "mypy", "--version"], capture_output=True,
                           text=True)
    if probe.returncode != 0:
        pytest.skip("mypy does not run on this interpreter: " +
                    (probe.stderr.strip().splitlines() or ["no output"])[-1])
    directory = tmp_path_factory.mktemp("mypy")

    def run(name, text):
        program = directory / name
        program.write_text(text)
        return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir",
                               str(directory / "cache"), str(program)],
                              capture_output=True, text=True)

    return run


def test_typed_program_passes_mypy_strict(mypy):
    result = mypy("program.py", textwrap.dedent(PROGRAM))
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_rejects_a_misuse_the_stub_describes(mypy):
    result = mypy("wrong.py", "from vorn_engine import VornDB\n"
                              "count: str = VornDB.create('x').stats().distributions\n")
    assert result.returncode == 1 and "Incompatible types" in result.stdout, result.stdout
