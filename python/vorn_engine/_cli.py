"""The `vorn` command: ingest files, run statements, an interactive shell, drift reports.

Results go to standard output; errors to standard error with exit status 1 (2 for misuse of
the command line, as argparse does).
"""

import argparse
import os
import sys

from ._core import VornDB, VornError

_SHELL_HELP = """\
Statements end with ";" and may span several lines, for example
  COMPARE price BETWEEN region:north AND region:south;
Commands:
  .help     this text
  .schema   variables, dimensions and joints of the database
  .quit     leave the shell (also Ctrl-D)
"""


def _parser():
    from . import __version__

    parser = argparse.ArgumentParser(
        prog="vorn", description="An embedded statistical database that keeps distributions.")
    parser.add_argument("--version", action="version", version="vorn_engine " + __version__)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    ingest = commands.add_parser("ingest", help="read a CSV or JSON-lines file into a database",
                                 description="Read a CSV or JSON-lines file into DB, creating "
                                 "the database when it does not exist.")
    ingest.add_argument("db", metavar="DB", help="the database directory")
    ingest.add_argument("file", metavar="FILE", help="the data file")
    ingest.add_argument("--max-categories", type=int, metavar="N",
                        help="the most distinct values a text column may have to stay a "
                        "categorical variable")
    ingest.add_argument("--date-column", action="append", metavar="C",
                        help="a column holding dates (repeat for several)")
    ingest.add_argument("--granularity", metavar="G",
                        help="how dates are grouped, for example monthly or daily")

    query = commands.add_parser("query", help="run one statement and print its table",
                                description="Run one statement against DB and print the result.")
    query.add_argument("db", metavar="DB", help="the database directory")
    query.add_argument("statement", metavar="STATEMENT", help="the statement, quoted")
    query.add_argument("--format", choices=("text", "csv", "json"), default="text",
                       help="how the table is printed (default: text)")

    shell = commands.add_parser("shell", help="an interactive prompt",
                                description="An interactive prompt on DB. " + _SHELL_HELP)
    shell.add_argument("db", metavar="DB", help="the database directory")

    report = commands.add_parser("report", help="write an HTML drift report",
                                 description="Write a self-contained HTML report comparing "
                                 "the slices A and B (each dimension:value) of DB.")
    report.add_argument("db", metavar="DB", help="the database directory")
    report.add_argument("reference", metavar="A", help="the reference slice, e.g. time:2024-06")
    report.add_argument("current", metavar="B", help="the current slice, e.g. time:2024-07")
    report.add_argument("-o", "--output", required=True, metavar="FILE",
                        help="the HTML file to write")
    return parser


def _open_or_create(path):
    if os.path.exists(path):
        return VornDB.open(path)
    return VornDB.create(path)


def _ingest(args, out):
    with _open_or_create(args.db) as db:
        report = db.ingest(args.file, max_categories=args.max_categories,
                           date_columns=args.date_column, date_granularity=args.granularity)
    out.write("%r\n" % (report,))


def _render(result, fmt):
    if fmt == "csv":
        return result.to_csv()
    if fmt == "json":
        return result.to_json() + "\n"
    return repr(result)


def _query(args, out):
    with VornDB.open(args.db, mode="read_only") as db:
        out.write(_render(db.query(args.statement), args.format))


def _report(args, out):
    with VornDB.open(args.db, mode="read_only") as db:
        db.report(args.reference, args.current, args.output)
    out.write("wrote %s\n" % args.output)


def _schema_text(db):
    return repr(db.query("SCHEMA"))


class Shell:
    """The read-run-print loop, apart from the terminal so it can be driven line by line."""

    def __init__(self, db, out, err):
        self.db, self.out, self.err = db, out, err
        self.pending = []

    @property
    def prompt(self):
        return "   ...> " if self.pending else "vorn> "

    def feed(self, line):
        """Handles one input line; False once the shell should end."""
        stripped = line.strip()
        if not self.pending and stripped.startswith("."):
            return self._command(stripped)
        if stripped:
            self.pending.append(line)
        text = "\n".join(self.pending).strip()
        if text.endswith(";"):
            self.pending = []
            statement = text.rstrip(";").strip()
            if statement:
                self._run(statement)
        return True

    def _command(self, command):
        if command in (".quit", ".exit"):
            return False
        if command == ".help":
            self.out.write(_SHELL_HELP)
        elif command == ".schema":
            self.out.write(_schema_text(self.db))
        else:
            self.err.write("unknown command %s; try .help\n" % command)
        return True

    def _run(self, statement):
        try:
            self.out.write(repr(self.db.query(statement)))
        except VornError as e:
            self.err.write("error: %s\n" % e)


def _history_file():
    return os.path.join(os.path.expanduser("~"), ".vorn_history")


def _line_editing():
    """The readline module with the history loaded, or None where line editing cannot work
    (not installed, or PyPy's pure-Python readline on a terminal it cannot drive); the shell
    then reads plain lines."""
    try:
        import readline
    except ImportError:
        return None
    try:
        readline.read_history_file(_history_file())
    except OSError:  # no history yet
        pass
    except Exception:  # noqa: BLE001 - pyrepl raises its own error for an unusable terminal
        return None
    return readline


def _shell(args, out):
    readline = _line_editing()
    # Statements only read, so the shell never waits for (or holds) the writer's lock.
    with VornDB.open(args.db, mode="read_only") as db:
        shell = Shell(db, out, sys.stderr)
        out.write("vorn_engine shell on %s; statements end with ';', .help for help\n" % args.db)
        try:
            while True:
                try:
                    line = input(shell.prompt)
                except EOFError:
                    out.write("\n")
                    break
                except KeyboardInterrupt:
                    out.write("\n")
                    shell.pending = []
                    continue
                if not shell.feed(line):
                    break
        finally:
            if readline is not None:
                try:
                    readline.write_history_file(_history_file())
                except OSError:
                    pass


_COMMANDS = {"ingest": _ingest, "query": _query, "shell": _shell, "report": _report}


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        _COMMANDS[args.command](args, sys.stdout)
    except (VornError, OSError, ValueError, TypeError) as e:
        sys.stderr.write("vorn: %s\n" % e)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0
