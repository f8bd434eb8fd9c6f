"""The `vorn` command line: subcommands through `python -m vorn_engine`, the console script, and
the interactive shell through a pseudo-terminal."""

import json
import os
import pty
import select
import subprocess
import sys
import time

import pytest

SAMPLE = "price,region\n1,north\n2,north\n90,south\n"


def vorn(*args, env=None):
    return subprocess.run([sys.executable, "-m", "vorn_engine", *args], capture_output=True,
                          text=True, timeout=120, env=env)


@pytest.fixture
def cli_db(tmp_path, write_file):
    path = str(tmp_path / "cli.vorn")
    result = vorn("ingest", path, write_file("seed.csv", SAMPLE), "--max-categories", "0")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("IngestReport(processed=3, skipped=0")
    return path


def test_query_in_every_format(cli_db):
    from vorn_engine import VornDB

    with VornDB.open(cli_db, mode="ro") as db:
        expected = db.query("SHOW price AT region:north")
    for fmt, text in [("text", repr(expected)), ("csv", expected.to_csv()),
                      ("json", expected.to_json() + "\n")]:
        result = vorn("query", cli_db, "SHOW price AT region:north", "--format", fmt)
        assert (result.returncode, result.stdout, result.stderr) == (0, text, "")
    assert json.loads(vorn("query", cli_db, "STATS", "--format", "json").stdout)[1] == {
        "Stat": "Total samples", "Value": "3"}


def test_ingest_with_dates_into_a_new_database(tmp_path, write_file):
    data = write_file("dated.csv", "when,x\n2024-01-03,1\n2024-02-04,2\n")
    path = str(tmp_path / "dated")
    result = vorn("ingest", path, data, "--date-column", "when", "--granularity", "monthly")
    assert result.returncode == 0, result.stderr
    dims = vorn("query", path, "DIMENSIONS when").stdout
    assert "2024-01" in dims and "2024-02" in dims


@pytest.mark.parametrize("args,message", [
    (["query", "{db}", "COMPARE"], "vorn: parse error"),
    (["query", "{missing}", "STATS"], "vorn: database path does not exist"),
    (["ingest", "{db}", "{missing}"], "vorn: "),
    (["report", "{db}", "region:north", "region south", "-o", "{out}"], "vorn: current must"),
])
def test_errors_go_to_stderr_with_a_failing_status(cli_db, tmp_path, args, message):
    fill = {"db": cli_db, "missing": str(tmp_path / "missing"), "out": str(tmp_path / "o.html")}
    result = vorn(*[a.format(**fill) for a in args])
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.startswith(message)


def test_misuse_and_help(cli_db):
    assert vorn().returncode == 2
    assert vorn("query", cli_db, "STATS", "--format", "xml").returncode == 2
    for command in ([], ["ingest"], ["query"], ["shell"], ["report"]):
        result = vorn(*command, "--help")
        assert result.returncode == 0 and result.stdout.startswith("usage: vorn"), command
    assert "--max-categories N" in vorn("ingest", "--help").stdout
    assert "text,csv,json" in vorn("query", "--help").stdout


def test_report_command_writes_the_file(cli_db, tmp_path):
    out = tmp_path / "r.html"
    result = vorn("report", cli_db, "region:north", "region:south", "-o", str(out))
    assert result.returncode == 0, result.stderr
    assert "Drift report: region:north vs region:south" in out.read_text(encoding="utf-8")


def test_console_script_is_installed(cli_db):
    script = os.path.join(os.path.dirname(sys.executable), "vorn")
    assert os.access(script, os.X_OK)
    result = subprocess.run([script, "query", cli_db, "STATS", "--format", "csv"],
                            capture_output=True, text=True, timeout=120)
    assert result.stdout.startswith("Stat,Value\nDistributions,")


class Terminal:
    """A process on the slave side of a pseudo-terminal, read until an expected text shows."""

    def __init__(self, args, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(args[0], args, env)
        self.seen = ""

    def expect(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text not in self.seen:
            remaining = deadline - time.monotonic()
            assert remaining > 0, "no %r in %r" % (text, self.seen)
            ready, _, _ = select.select([self.fd], [], [], remaining)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:  # the child is gone
                    chunk = b""
                assert chunk, "ended before %r: %r" % (text, self.seen)
                self.seen += chunk.decode("utf-8", "replace")
        before, _, self.seen = self.seen.partition(text)
        return before

    def send(self, line):
        os.write(self.fd, (line + "\n").encode())

    def wait(self):
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        return os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") \
            else status >> 8


def test_shell_through_a_pseudo_terminal(cli_db, tmp_path):
    env = dict(os.environ, HOME=str(tmp_path), TERM="dumb")
    term = Terminal([sys.executable, "-m", "vorn_engine", "shell", cli_db], env)
    term.expect("vorn> ")
    term.send(".help")
    assert ".schema" in term.expect("vorn> ")
    term.send(".schema")
    assert "price" in term.expect("vorn> ")
    # A statement over two lines runs once its ";" arrives.
    term.send("SHOW price")
    term.expect("...> ")
    term.send("  AT region:north;")
    out = term.expect("vorn> ")
    assert "Samples" in out and "2" in out
    term.send("COMPARE nothing;")
    assert "error: " in term.expect("vorn> ")
    term.send(".bogus")
    assert "unknown command .bogus" in term.expect("vorn> ")
    term.send("STATS;")
    assert "Total samples  3" in term.expect("vorn> ")
    term.send(".quit")
    assert term.wait() == 0
    # PyPy's pure-Python readline cannot drive a "dumb" terminal; the shell then goes without
    # line editing and history.
    if sys.implementation.name != "cpython":
        return
    try:
        import readline  # noqa: F401
    except ImportError:
        return
    with open(tmp_path / ".vorn_history", encoding="utf-8") as f:
        history = f.read()
    assert "STATS;" in history and ".schema" in history


def test_shell_ends_on_end_of_input(cli_db, tmp_path):
    env = dict(os.environ, HOME=str(tmp_path), TERM="dumb")
    term = Terminal([sys.executable, "-m", "vorn_engine", "shell", cli_db], env)
    term.expect("vorn> ")
    os.write(term.fd, b"\x04")  # Ctrl-D
    assert term.wait() == 0
