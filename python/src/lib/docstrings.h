// The help texts of the module, its classes, methods and attributes. A method's text starts with
// its signature in the form the interpreter turns into `__text_signature__` ("name($self, ...)"
// and the "--" separator line); the rest is what `help()` shows.
#pragma once

// Attribute texts, also listed in their class's text (PyPy shows no attribute docstrings).
#define VORN_DOC_HEADER "The column names (a new list of str on every access)."
// Like VORN_DOC_HEADER, a macro rather than a constant, so adjacent-literal concatenation can
// splice it into kQueryResult's Attributes list while kRows reuses the same text; one edit updates
// both.
#define VORN_DOC_ROWS "The rows, each a list of str (new lists on every access)."
// Continuation lines are indented eight spaces so that, pasted after "    numbers: " in
// kQueryResult, they line up under the entry; kNumbers carries the same indents since it is the
// identical text.
#define VORN_DOC_NUMBERS                                                                       \
  "The numbers behind the table, as a new dict: \"kind\" names the statement\n"                \
  "        (\"compare\", \"track\", ...); the other keys hold floats, str or lists of them,\n" \
  "        for example \"counts_a\" and \"edges_a\" of a COMPARE of histograms or \"drift\"\n" \
  "        of a TRACK."
// The five ingestion texts from here on each appear twice: in kIngestReport's Attributes list and
// as the standalone constants kTotalRows through kElapsedMs.
#define VORN_DOC_TOTAL_ROWS "Rows read from the input (int)."
#define VORN_DOC_PROCESSED_ROWS "Rows stored (int)."
// Skipped and processed rows together describe what happened to the rows read, so their wording is
// kept parallel.
#define VORN_DOC_SKIPPED_ROWS "Rows left out because they could not be read (int)."
#define VORN_DOC_DISTRIBUTIONS_UPDATED "Distributions changed by the ingestion (int)."
#define VORN_DOC_ELAPSED_MS "Wall-clock time of the ingestion in milliseconds (int)."
// These four describe DatabaseStats; they are spliced into kDatabaseStats and also stand alone as
// kDistributions through kDimensions.
#define VORN_DOC_DISTRIBUTIONS "Stored distributions (int)."
#define VORN_DOC_TOTAL_SAMPLES "Samples summed over every distribution (int)."
#define VORN_DOC_VARIABLES "Variables of the schema (int)."
#define VORN_DOC_DIMENSIONS "Dimensions of the schema (int)."

namespace vorn::python::doc {

// The module text has no signature line because a module is not callable; its example uses a with
// block so the database is flushed and unlocked on exit, as kVornDB describes.
inline constexpr char kModule[] =
    "An embedded statistical database that keeps distributions, not rows.\n"
    "\n"
    "Data files and records are summarised into histograms, category counts and two-way tables\n"
    "per variable and per combination of dimension values; a small query language compares the\n"
    "slices.\n"
    "\n"
    "Example:\n"
    "    >>> with vorn_engine.VornDB.create(\"shop.vorn\") as db:\n"
    "    ...     db.ingest(\"sales.csv\")\n"
    "    ...     print(db.query(\"COMPARE price BETWEEN region:north AND region:south\"))";

// --- VornDB ---

inline constexpr char kVornDB[] =
    "An open statistical database.\n"
    "\n"
    "Objects come only from VornDB.create() and VornDB.open(); they may be used only on the\n"
    "thread that made them. close() (or leaving a `with` block) flushes and releases the lock.\n"
    "\n"
    "Example:\n"
    "    >>> db = VornDB.open(\"shop.vorn\", mode=\"ro\")";

// There is no $self in the signature, since open is called on the class (VornDB.open); the
// "\n--\n\n" after the signature is what lets the interpreter split it off into
// __text_signature__.
inline constexpr char kOpen[] =
    "open(path, mode=None)\n--\n\n"
    "Open an existing database.\n"
    "\n"
    "Args:\n"
    "    path: the database directory (str).\n"
    "    mode: None, \"read_write\" or \"rw\" to open for writing (waiting for another\n"
    "        process's lock); \"read_only\" or \"ro\" to open for reading only.\n"
    "\n"
    "Raises:\n"
    "    ValueError: an unknown mode.\n"
    "    TypeError: path or mode is not a str.\n"
    "    VornError: the database is missing or cannot be read.\n"
    "\n"
    "Example:\n"
    "    >>> db = VornDB.open(\"shop.vorn\", mode=\"read_only\")";

// Also called on the class; the text tells users the schema is checked before the directory is
// created, so create and infer_schema are documented as sharing one dict form with schema().
inline constexpr char kCreate[] =
    "create(path, schema=None, raw_log=True)\n--\n\n"
    "Create a new database in the directory `path` and open it for writing. `schema` (the dict\n"
    "schema() returns, or infer_schema() proposes) gives it a schema up front, so that databases\n"
    "built apart share one and can be merged; it is checked before anything is created.\n"
    "`raw_log=False` keeps no raw record log.\n"
    "\n"
    "Raises:\n"
    "    TypeError: path is not a str, schema not a dict or raw_log not a bool.\n"
    "    VornError: the schema is invalid, or the directory cannot be created or already holds a\n"
    "        database.\n"
    "\n"
    "Example:\n"
    "    >>> db = VornDB.create(\"shop.vorn\")";

// One text covers two kinds of source: a path or a record list, as for ingest(), or an Arrow
// stream exporter, as for ingest_frame(); kIngest documents the shared keyword parameters.
inline constexpr char kInferSchema[] =
    "infer_schema(source, max_categories=None, date_columns=None, date_granularity=None)\n--\n\n"
    "The schema ingest() would infer for `source` (a CSV or JSON-lines path, or a list of\n"
    "record dicts), or ingest_frame() for a DataFrame or any object with __arrow_c_stream__\n"
    "(only its first rows are read), without creating a database. Pass it to create() on\n"
    "every worker.\n"
    "\n"
    "Returns:\n"
    "    dict: in the form schema() returns.\n"
    "\n"
    "Raises:\n"
    "    TypeError: source is neither a str, a list nor an Arrow stream exporter.\n"
    "    VornError: the file or stream cannot be read.\n"
    "\n"
    "Example:\n"
    "    >>> schema = VornDB.infer_schema(\"sales.csv\", max_categories=20)";

// flush and close differ in the closed case: flush raises RuntimeError on a closed database, while
// close is documented to do nothing the second time.
inline constexpr char kFlush[] =
    "flush($self)\n--\n\n"
    "Write every pending change to disk; the database stays open.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: the database is closed.\n"
    "    VornError: a write failed.\n"
    "\n"
    "Example:\n"
    "    >>> db.flush()";

// Lists no RuntimeError because a second close is a no-op; the database counts as closed even when
// the final flush raises.
inline constexpr char kClose[] =
    "close($self)\n--\n\n"
    "Flush and close the database, releasing its lock. Closing twice does nothing.\n"
    "\n"
    "Raises:\n"
    "    VornError: the final flush failed (the database is closed all the same).\n"
    "\n"
    "Example:\n"
    "    >>> db.close()";

// Returning the database itself is what makes `with VornDB.open(p) as db:` bind the same object
// that __exit__ later closes.
inline constexpr char kEnter[] =
    "__enter__($self)\n--\n\n"
    "Return the database itself, so that `with VornDB.open(p) as db:` closes it at the end.\n"
    "\n"
    "Example:\n"
    "    >>> with VornDB.open(\"shop.vorn\") as db: pass";

// The three parameters default to None and take the values the with statement passes; the text
// promises the method never returns a true value, so exceptions from the block are never
// suppressed.
inline constexpr char kExit[] =
    "__exit__($self, _exc_type=None, _exc_val=None, _exc_tb=None)\n--\n\n"
    "Close the database; never suppresses an exception raised in the `with` block.\n"
    "\n"
    "Raises:\n"
    "    VornError: the final flush failed.\n"
    "\n"
    "Example:\n"
    "    >>> db.__exit__(None, None, None)";

// Returns DatabaseStats, whose attribute texts come from the VORN_DOC_DISTRIBUTIONS group above.
inline constexpr char kStats[] =
    "stats($self)\n--\n\n"
    "Count the stored distributions, samples, variables and dimensions.\n"
    "\n"
    "Returns:\n"
    "    DatabaseStats\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: the database is closed.\n"
    "\n"
    "Example:\n"
    "    >>> db.stats().total_samples";

// The same three-key dict is the form create(schema=...) accepts and infer_schema() returns.
inline constexpr char kSchema[] =
    "schema($self)\n--\n\n"
    "The schema as a dict with the keys \"variables\", \"dimensions\" and \"joints\".\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: the database is closed.\n"
    "\n"
    "Example:\n"
    "    >>> [v[\"name\"] for v in db.schema()[\"variables\"]]";

// The list of statement keywords is only text; a statement added to the query language does not
// appear here unless it is added by hand.
inline constexpr char kQuery[] =
    "query($self, sql_str)\n--\n\n"
    "Run one statement of the query language (COMPARE, EXPLAIN, TRACK, SHOW, RANK, NEAREST,\n"
    "MI, CMI, CORRELATIONS, PAIRWISE, EXPORT, STATS, SCHEMA, DIMENSIONS).\n"
    "\n"
    "Args:\n"
    "    sql_str: the statement (str).\n"
    "\n"
    "Returns:\n"
    "    QueryResult\n"
    "\n"
    "Raises:\n"
    "    VornError: the statement does not parse or cannot be answered.\n"
    "    RuntimeError: the database is closed.\n"
    "\n"
    "Example:\n"
    "    >>> db.query(\"TRACK price FROM region:north GRANULARITY month\")";

// The signature spans two adjacent literals but must stay on one line before "\n--\n\n"; its
// defaults, such as sample_rows=1000 and bins=20, are documentation only and are not applied by
// this text.
inline constexpr char kIngest[] =
    "ingest($self, path, max_categories=None, date_columns=None, date_granularity=None, "
    "na_values=None, sample_rows=1000, bins=20, progress=None)\n--\n\n"
    "Read a CSV or JSON-lines file into the database, inferring the schema on first use.\n"
    "\n"
    "Args:\n"
    "    path: the data file (str).\n"
    "    max_categories: the most distinct labels a text column may have to become a\n"
    "        categorical variable; with more it becomes a dimension (int, default 50).\n"
    "    date_columns: columns that become date dimensions whatever they hold (list of\n"
    "        str); other columns that look like dates become dimensions too.\n"
    "    date_granularity: how dates are reduced: \"daily\", \"weekly\", \"monthly\" or\n"
    "        the default \"yearly\" (str).\n"
    "    na_values: further texts read as missing everywhere (list of str); empty CSV fields\n"
    "        are always missing, and NA, N/A, null, NULL, None do not make a column text.\n"
    "    sample_rows: how many rows inference reads (int, default 1000; None: every row).\n"
    "    bins: the number of bins of new continuous variables (int, 1 to 1000, default 20).\n"
    "    progress: True shows a bar on standard error (tqdm when installed); a callable is\n"
    "        called with (rows done, rows total) between batches, and an exception it raises\n"
    "        stops the ingestion, changing nothing; None (default) shows the bar only for a\n"
    "        large input when standard error is a terminal; False never.\n"
    "\n"
    "Returns:\n"
    "    IngestReport (its clamped and unknown tell where the sample misled)\n"
    "\n"
    "Raises:\n"
    "    VornError: the file cannot be read or does not fit the schema.\n"
    "    RuntimeError: the database is closed.\n"
    "\n"
    "Example:\n"
    "    >>> db.ingest(\"sales.csv\", date_columns=[\"date\"], date_granularity=\"monthly\")";

// Takes a subset of ingest()'s parameters and refers back to it for their meaning; sample_rows=0
// is the extra case, counting rows under the existing schema with no inference.
inline constexpr char kIngestFrame[] =
    "ingest_frame($self, data, max_categories=None, date_columns=None, "
    "date_granularity=None, sample_rows=1000)\n--\n\n"
    "Read columnar data through the Arrow C stream interface: a pandas or polars DataFrame, a\n"
    "pyarrow Table or RecordBatchReader, a DuckDB relation, anything with\n"
    "__arrow_c_stream__. Counts, schema and raw records are those of the same rows ingested\n"
    "as JSON lines. The database changes only once the whole stream has been read, so a\n"
    "failing stream changes nothing.\n"
    "\n"
    "Args:\n"
    "    data: the object exporting the stream; the stream is consumed.\n"
    "    max_categories, date_columns, date_granularity, sample_rows: as for ingest(); with\n"
    "        sample_rows=0 nothing is inferred and only the existing schema is counted.\n"
    "\n"
    "Returns:\n"
    "    IngestReport\n"
    "\n"
    "Raises:\n"
    "    TypeError: data has no __arrow_c_stream__.\n"
    "    ValueError: the stream was already consumed.\n"
    "    VornError: the stream fails, holds an unsupported type or does not fit the schema.\n"
    "    RuntimeError: the database is closed.\n"
    "\n"
    "Example:\n"
    "    >>> db.ingest_frame(pandas.read_csv(\"sales.csv\"), date_columns=[\"date\"])";

// The output columns depend on the schema: one column per dimension sits between variable and
// kind, with None where a key lacks that dimension.
inline constexpr char kDistributionsMethod[] =
    "distributions($self, variable=None)\n--\n\n"
    "The stored counts, one row per histogram bin, category or unknown-label count of every\n"
    "distribution (of `variable` only when given). Columns: variable, one per dimension (None\n"
    "where a key lacks it), kind (\"bin\", \"category\" or \"unknown\"), bin_lower,\n"
    "bin_upper, category, count.\n"
    "\n"
    "Returns:\n"
    "    a pyarrow Table, or a pandas DataFrame when pyarrow is not installed\n"
    "\n"
    "Raises:\n"
    "    VornError: neither pyarrow nor pandas is installed.\n"
    "    RuntimeError: the database is closed.\n"
    "\n"
    "Example:\n"
    "    >>> db.distributions(\"price\").to_pandas()";

// A pair is unordered, so declaring (b, a) after (a, b) is an error; only rows ingested after the
// declaration reach the joint tables.
inline constexpr char kDefineJoint[] =
    "define_joint($self, a, b)\n--\n\n"
    "Declare the joint pair (a, b) of two existing variables and flush. Its tables fill from\n"
    "data ingested afterwards: rows ingested before are not counted in them. MI, CMI and\n"
    "CORRELATIONS read these tables.\n"
    "\n"
    "Raises:\n"
    "    VornError: a variable does not exist or the pair is declared already (either order).\n"
    "    RuntimeError: the database is closed.\n"
    "\n"
    "Example:\n"
    "    >>> db.define_joint(\"channel\", \"revenue\")";

// Unlike ingest(), nothing is inferred here, so a database with no schema yet raises VornError.
inline constexpr char kIngestRecords[] =
    "ingest_records($self, records)\n--\n\n"
    "Add in-memory records (a list of dicts, column name to value) under the existing schema.\n"
    "\n"
    "Returns:\n"
    "    IngestReport\n"
    "\n"
    "Raises:\n"
    "    TypeError: records is not a list.\n"
    "    VornError: the database has no schema yet or a record cannot be stored.\n"
    "    RuntimeError: the database is closed.\n"
    "\n"
    "Example:\n"
    "    >>> db.ingest_records([{\"price\": 12.5, \"region\": \"north\"}])";

// Forms a pair with merge_bytes() and merge(): the blob carries the schema and the counts but
// never raw records.
inline constexpr char kToBytes[] =
    "to_bytes($self)\n--\n\n"
    "The schema and every count of the database as one portable blob, for merge_bytes() on\n"
    "another machine. Raw records are not included.\n"
    "\n"
    "Returns:\n"
    "    bytes\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: the database is closed.\n"
    "\n"
    "Example:\n"
    "    >>> blob = worker_db.to_bytes()";

// merge accepts three kinds of other: a path, an open VornDB or a blob; in every case the merge is
// all-or-nothing and needs an identical schema.
inline constexpr char kMerge[] =
    "merge($self, other)\n--\n\n"
    "Add the counts of `other` (a database path, which is opened read-only, an open VornDB or a\n"
    "blob from to_bytes()) and flush. Both need the identical schema; nothing changes when the\n"
    "merge fails. Raw records come along from a database when both keep a raw log.\n"
    "\n"
    "Raises:\n"
    "    TypeError: other is not a str, bytes or VornDB.\n"
    "    VornError: the schemas differ, the other data cannot be read, or this database is\n"
    "        read-only.\n"
    "    RuntimeError: the database is closed.\n"
    "\n"
    "Example:\n"
    "    >>> db.merge(\"worker1.vorn\")";

// The bytes-only form of merge(): its TypeError is narrower than merge's, accepting bytes alone.
inline constexpr char kMergeBytes[] =
    "merge_bytes($self, data)\n--\n\n"
    "Add the counts of a blob from to_bytes() and flush, all or nothing, as merge() does.\n"
    "\n"
    "Raises:\n"
    "    TypeError: data is not bytes.\n"
    "    VornError: the blob is not a partial, is damaged or newer, or the schemas differ.\n"
    "    RuntimeError: the database is closed.\n"
    "\n"
    "Example:\n"
    "    >>> db.merge_bytes(blob)";

// path is documented as str or os.PathLike, unlike the path arguments converted by path_arg, which
// accept only str; with None the HTML is only returned.
inline constexpr char kReport[] =
    "report($self, reference, current, path=None)\n--\n\n"
    "Write a self-contained HTML drift report comparing two slices: every variable's\n"
    "divergence ranked, both distributions overlaid, per-category shifts, each variable's drift\n"
    "over time with its flagged events, and whether the sample sizes suffice.\n"
    "\n"
    "Args:\n"
    "    reference: the baseline slice, as \"dimension:value\" (str).\n"
    "    current: the slice compared with it (str).\n"
    "    path: the file to write (str or os.PathLike); None writes nothing.\n"
    "\n"
    "Returns:\n"
    "    The HTML text (str).\n"
    "\n"
    "Raises:\n"
    "    VornError: a slice is missing or cannot be compared.\n"
    "    OSError: the file cannot be written.\n"
    "\n"
    "Example:\n"
    "    >>> db.report(\"time:2024-06\", \"time:2024-07\", \"drift.html\")";

// --- QueryResult ---

inline constexpr char kQueryResult[] =
    "The table a query answers with: a header and rows of text cells, plus the numbers the\n"
    "cells were formatted from. repr() is the aligned text table; len() the number of rows.\n"
    "\n"
    "Attributes:\n"
    "    header: " VORN_DOC_HEADER
    "\n"
    "    rows: " VORN_DOC_ROWS
    "\n"
    "    numbers: " VORN_DOC_NUMBERS
    "\n"
    "\n"
    "Example:\n"
    "    >>> result = db.query(\"STATS\"); result.to_dicts()[0]";

// The standalone attribute docstrings reuse the macro texts spliced into kQueryResult above, so
// the two always match.
inline constexpr char kHeader[] = VORN_DOC_HEADER;
inline constexpr char kRows[] = VORN_DOC_ROWS;
inline constexpr char kNumbers[] = VORN_DOC_NUMBERS;

// to_csv, to_json and to_dicts keep every cell as str; only to_pandas and to_arrow give columns
// numeric types.
inline constexpr char kToCsv[] =
    "to_csv($self)\n--\n\n"
    "The table as CSV text: header line, one line per row, cells quoted when needed.\n"
    "\n"
    "Example:\n"
    "    >>> open(\"out.csv\", \"w\").write(result.to_csv())";

// Keys come from the header, so two columns with the same name would collide in each object.
inline constexpr char kToJson[] =
    "to_json($self)\n--\n\n"
    "The table as a JSON array of objects keyed by the header; every value is a str.\n"
    "\n"
    "Example:\n"
    "    >>> json.loads(result.to_json())";

// Dict keys are the header names, the same keys to_json uses.
inline constexpr char kToDicts[] =
    "to_dicts($self)\n--\n\n"
    "The rows as a list of dicts keyed by the header; cells stay str.\n"
    "\n"
    "Example:\n"
    "    >>> {d[\"Metric\"]: d[\"Value\"] for d in result.to_dicts()}";

// Typing rule: a column becomes int64 or float64 only when every one of its cells is a number; a
// single non-numeric cell keeps the whole column str.
inline constexpr char kToPandas[] =
    "to_pandas($self)\n--\n\n"
    "The result as a pandas DataFrame; a column whose cells are all numbers becomes int64 or\n"
    "float64, others stay str. Needs pandas.\n"
    "\n"
    "Example:\n"
    "    >>> db.query(\"SHOW price\").to_pandas()";

// Uses the same column typing as to_pandas(), so both give the same types for one result.
inline constexpr char kToArrow[] =
    "to_arrow($self)\n--\n\n"
    "The result as a pyarrow Table, typed as by to_pandas(). Needs pyarrow.\n"
    "\n"
    "Example:\n"
    "    >>> db.query(\"SHOW price\").to_arrow()";

// Lists which statements have a picture; the rest raise ValueError, and matplotlib is imported
// only when plot() is called.
inline constexpr char kPlot[] =
    "plot($self)\n--\n\n"
    "Draw the result with matplotlib (imported only now, Agg backend): SHOW as a histogram or\n"
    "bar chart, COMPARE as both distributions overlaid, TRACK as the drift line with its\n"
    "threshold and events, PAIRWISE as a heat map, CORRELATIONS, RANK, EXPLAIN, NEAREST and\n"
    "COMPARE ... ACROSS as sorted bars.\n"
    "\n"
    "Returns:\n"
    "    matplotlib.figure.Figure\n"
    "\n"
    "Raises:\n"
    "    ValueError: the statement has no picture (STATS, SCHEMA, MI, EXPORT, ...).\n"
    "    ImportError: matplotlib is not installed.\n"
    "\n"
    "Example:\n"
    "    >>> db.query(\"SHOW price AT region:north\").plot().savefig(\"price.png\")";

// Every text is escaped, so cells and header names cannot inject markup into the notebook page.
inline constexpr char kReprHtml[] =
    "_repr_html_($self)\n--\n\n"
    "An HTML table for notebooks, every text escaped.\n"
    "\n"
    "Example:\n"
    "    >>> html = result._repr_html_()";

// Returns None rather than raising, either when the statement has no picture or when matplotlib is
// missing, unlike plot().
inline constexpr char kReprPng[] =
    "_repr_png_($self)\n--\n\n"
    "The result's picture as PNG bytes for notebooks; None when it has none or matplotlib is\n"
    "missing.\n"
    "\n"
    "Example:\n"
    "    >>> png = result._repr_png_()";

// --- IngestReport ---

inline constexpr char kIngestReport[] =
    "What one ingestion did: rows read, stored and skipped, distributions updated, time taken.\n"
    "\n"
    "Attributes:\n"
    "    total_rows: " VORN_DOC_TOTAL_ROWS
    "\n"
    "    processed_rows: " VORN_DOC_PROCESSED_ROWS
    "\n"
    "    skipped_rows: " VORN_DOC_SKIPPED_ROWS
    "\n"
    "    distributions_updated: " VORN_DOC_DISTRIBUTIONS_UPDATED
    "\n"
    "    elapsed_ms: " VORN_DOC_ELAPSED_MS
    "\n"
    "\n"
    "Example:\n"
    "    >>> db.ingest(\"sales.csv\").processed_rows";
// The standalone attribute docstrings of IngestReport, the same texts as in kIngestReport's
// Attributes list.
inline constexpr char kTotalRows[] = VORN_DOC_TOTAL_ROWS;
inline constexpr char kProcessedRows[] = VORN_DOC_PROCESSED_ROWS;
inline constexpr char kSkippedRows[] = VORN_DOC_SKIPPED_ROWS;
inline constexpr char kDistributionsUpdated[] = VORN_DOC_DISTRIBUTIONS_UPDATED;
inline constexpr char kElapsedMs[] = VORN_DOC_ELAPSED_MS;
// Unlike the five macros above, kClamped and kUnknown are not in kIngestReport's Attributes list;
// kIngest's Returns note points to them as signs that the inference sample misled.
inline constexpr char kClamped[] =
    "Per continuous variable, how many values fell outside its range and were counted in an\n"
    "edge bin (dict of str to int); many mean the inference sample missed the range.";
// Counterpart of kClamped for categorical variables: values outside the known categories are
// counted as unknown, not dropped.
inline constexpr char kUnknown[] =
    "Per categorical variable, how many values were not among its categories and were counted\n"
    "as unknown (dict of str to int).";

// --- DatabaseStats ---

inline constexpr char kDatabaseStats[] =
    "Counts describing a database at the moment stats() was called.\n"
    "\n"
    "Attributes:\n"
    "    distributions: " VORN_DOC_DISTRIBUTIONS
    "\n"
    "    total_samples: " VORN_DOC_TOTAL_SAMPLES
    "\n"
    "    variables: " VORN_DOC_VARIABLES
    "\n"
    "    dimensions: " VORN_DOC_DIMENSIONS
    "\n"
    "\n"
    "Example:\n"
    "    >>> db.stats().distributions";
// The standalone attribute docstrings of DatabaseStats, identical to the entries spliced into
// kDatabaseStats.
inline constexpr char kDistributions[] = VORN_DOC_DISTRIBUTIONS;
inline constexpr char kTotalSamples[] = VORN_DOC_TOTAL_SAMPLES;
inline constexpr char kVariables[] = VORN_DOC_VARIABLES;
inline constexpr char kDimensions[] = VORN_DOC_DIMENSIONS;

// --- VornError ---

inline constexpr char kVornError[] =
    "A failure of the database engine; the message is the whole chain of causes, outermost\n"
    "first, joined by \": \".\n"
    "\n"
    "Example:\n"
    "    >>> try: VornDB.open(\"missing\")\n"
    "    ... except VornError as e: print(e)";

}  // namespace vorn::python::doc
