/*
 * Implements the Python class VornDB, which wraps one Engine and keeps it on the thread that
 * created it. Every instance method follows the same order: checked_self confirms the class and
 * the owning thread, then a Borrow marks the use (shared for reads, exclusive for writes, close
 * and merge), then the arguments are bound, then open_engine confirms the database is still open,
 * and finally the engine work runs inside guarded, often with the interpreter lock released. The
 * three fields of VornDBObject are the state these steps share: the owned engine pointer, the
 * owner thread and the borrow counter. Closing sets the engine pointer to null, so any later call
 * raises "database is closed". Instances come only from open and create through wrap_engine,
 * because direct construction is refused.
 */
#include "vorn_db.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args.h"
#include "docstrings.h"
#include "errors.h"
#include "forward.h"
#include "frames.h"
#include "ingestion.h"
#include "results.h"
#include "scale_out.h"
#include "vorn/engine.h"

namespace vorn::python {

namespace {

// The class object that init_vorn_db_type builds. It stays null until that call succeeds, and it
// is used both to allocate instances and to check that an object really is a VornDB.
PyObject* g_type = nullptr;

// The instance layout. PyObject_HEAD comes first, so the Python object pointer and this struct
// share one address. The type spec gives sizeof(VornDBObject) as the basic size, so allocation
// reserves room for all three fields.
struct VornDBObject {
  // Owned by the object: close_database or db_dealloc deletes it. open_engine reads a null pointer
  // here as "closed".
  PyObject_HEAD Engine* engine;  // owned; null once closed
  // The creating thread, the only one allowed to use the object (PyPy declares the id signed).
  decltype(PyThread_get_thread_ident()) owner_thread;
  // Only Borrow changes this after creation. For example, a query that reaches a nested stats call
  // through Python code puts it at 2. An exclusive borrow tried at that point is refused, and the
  // count goes back to 0 as each shared use ends.
  int borrows;  // > 0: shared uses in progress; -1: an exclusive use in progress
};

// This cast is valid only for objects of g_type, which is why callers first pass through
// checked_self or PyObject_TypeCheck.
VornDBObject* as_db(PyObject* self) {
  return reinterpret_cast<VornDBObject*>(self);
}

// Shared uses may nest inside each other. An Exclusive use needs no other use in progress, and
// while it runs it blocks every other use.
enum class Access { Shared, Exclusive };

// Marks one use of the object in progress for the length of a call, so that Python code run by
// the engine's conversions (a record's __str__, say) cannot reach the same object again while
// the call holds it.
class Borrow {
 public:
  // An exclusive borrow is refused when any use is in progress. A shared borrow is refused only
  // while an exclusive use holds the object. On refusal db_ is cleared, so the destructor leaves
  // the count alone, and the caller must check ok() and return null because the RuntimeError is
  // already set.
  Borrow(VornDBObject* db, Access access) : db_(db), access_(access) {
    if (access == Access::Exclusive ? db->borrows != 0 : db->borrows < 0) {
      db_ = nullptr;
      PyErr_SetString(PyExc_RuntimeError,
                      "VornDB object is already in use by a call in progress; it cannot be used "
                      "again until that call returns");
      return;
    }
    // Exclusive stores -1, and shared adds one. For example, with 1 shared use in progress, a
    // second shared borrow makes it 2.
    db->borrows = access == Access::Exclusive ? -1 : db->borrows + 1;
  }
  // Copying is deleted so that one use can never be released twice and push the counter out of
  // step.
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  // Exclusive always goes back to 0, since it only began from 0. Shared steps down by one, for
  // example from 2 to 1.
  ~Borrow() {
    if (db_ == nullptr) return;
    db_->borrows = access_ == Access::Exclusive ? 0 : db_->borrows - 1;
  }
  bool ok() const { return db_ != nullptr; }

 private:
  VornDBObject* db_;
  Access access_;
};

// The checked instance a method was called on: of the right class and on its creating thread.
VornDBObject* checked_self(PyObject* args, const char* method) {
  // Returns null when method_self fails, and it fails before any thread check is made.
  PyObject* self = method_self(args, g_type, method);
  if (self == nullptr) return nullptr;
  VornDBObject* db = as_db(self);
  // The thread identity is compared on every call, so an object handed to another thread fails
  // there even before its engine is touched.
  if (db->owner_thread != PyThread_get_thread_ident()) {
    PyErr_SetString(PyExc_RuntimeError,
                    "vorn_engine.VornDB is unsendable, but was sent to another thread: a VornDB "
                    "object may be used only from the thread that created it");
    return nullptr;
  }
  return db;
}

// Callers must return null when this returns null, because the RuntimeError has already been set.
Engine* open_engine(VornDBObject* db) {
  if (db->engine == nullptr) PyErr_SetString(PyExc_RuntimeError, "database is closed");
  return db->engine;
}

// The engine goes into a unique_ptr before allocation, so a failed PyType_GenericAlloc still
// destroys it. The pointer is released into the object only after allocation succeeds.
PyObject* wrap_engine(EngineResult<Engine> opened) {
  if (!opened) return raise_engine_error(opened.error());
  auto engine = std::make_unique<Engine>(std::move(*opened));
  // The object is allocated directly from g_type, which skips the Py_tp_new slot that refuses
  // construction.
  PyObject* self = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(g_type), 0);
  if (self == nullptr) return nullptr;
  VornDBObject* db = as_db(self);
  db->engine = engine.release();
  db->owner_thread = PyThread_get_thread_ident();
  db->borrows = 0;
  return self;
}

// Turns an engine status into None on success, or into a raised engine error with null on failure.
PyObject* none_or_error(const EngineResult<void>& status) {
  if (!status) return raise_engine_error(status.error());
  Py_RETURN_NONE;
}

// --- static methods ---

PyObject* db_open(PyObject*, PyObject* args, PyObject* kwargs) {
  // The slot count matches the keyword list. The offset 0 given to bind_args is the difference
  // from instance methods, which pass 1 because self sits at args[0].
  PyObject* values[2];
  std::string path;
  std::optional<std::string> mode;
  if (!bind_args("open", args, 0, kwargs, {"path", "mode"}, 1, values) ||
      !path_arg("path", values[0], path) || !optional_str_arg("mode", values[1], mode)) {
    return nullptr;
  }
  OpenOptions options;
  // "read_only" and "ro" select read-only mode. "read_write", "rw" or a missing mode leave the
  // defaults. Any other value, such as "r", raises ValueError naming the mode.
  if (mode && (*mode == "read_only" || *mode == "ro")) {
    options.read_only = true;
  } else if (mode && *mode != "read_write" && *mode != "rw") {
    const std::string message = "unknown mode '" + *mode + "'; use 'read_only' or 'read_write'";
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return nullptr;
  }
  // The file is opened without the interpreter lock. wrap_engine then runs on the returned result,
  // which needs Python calls.
  return guarded([&] {
    return wrap_engine(without_interpreter_lock([&] { return Engine::open(path, options); }));
  });
}

PyObject* db_create(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* values[3];
  std::string path;
  if (!bind_args("create", args, 0, kwargs, {"path", "schema", "raw_log"}, 1, values) ||
      !path_arg("path", values[0], path)) {
    return nullptr;
  }
  OpenOptions options;
  // Only a real bool is accepted here, so raw_log=1 is rejected with the name of its type.
  if (values[2] != nullptr) {
    if (!PyBool_Check(values[2])) {
      argument_error("raw_log", "expected bool, got " + type_name(values[2]));
      return nullptr;
    }
    options.raw_log = values[2] == Py_True;
  }
  // A missing schema or None leaves options.schema_json at its default. Otherwise the dict is
  // turned into JSON text, and the call returns null with the exception set on failure.
  if (values[1] != nullptr && values[1] != Py_None &&
      !schema_json_from_python(values[1], options.schema_json)) {
    return nullptr;
  }
  return guarded([&] {
    return wrap_engine(without_interpreter_lock([&] { return Engine::create(path, options); }));
  });
}

// A static method: it needs no database, only the source and the inference options.
PyObject* db_infer_schema(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* values[4];
  FileIngestOptions options;
  if (!bind_args("infer_schema", args, 0, kwargs,
                 {"source", "max_categories", "date_columns", "date_granularity"}, 1, values) ||
      !optional_count_arg("max_categories", values[1], options.max_categories) ||
      !optional_str_list_arg("date_columns", values[2], options.date_columns) ||
      !optional_str_arg("date_granularity", values[3], options.date_granularity)) {
    return nullptr;
  }
  return guarded([&] { return infer_schema(values[0], std::move(options)); });
}

// --- lifecycle ---

PyObject* db_flush(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "flush");
  if (db == nullptr) return nullptr;
  // Flushing is a shared use, so it is allowed inside another shared call but refused during
  // ingest, merge or close.
  Borrow borrow(db, Access::Shared);
  if (!borrow.ok() || !bind_args("flush", args, 1, kwargs, {}, 0, nullptr)) return nullptr;
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  return guarded(
      [&] { return none_or_error(without_interpreter_lock([&] { return engine->flush(); })); });
}

// Flushes and drops the database whatever the flush gives, so that the lock is released even
// when the final write fails.
PyObject* close_database(VornDBObject* db) {
  // The pointer is taken out of the object first. So even when close fails, the object counts as
  // closed, the Engine is destroyed, and a second close returns None.
  std::unique_ptr<Engine> engine(std::exchange(db->engine, nullptr));
  if (engine == nullptr) Py_RETURN_NONE;
  return guarded([&] {
    // The Engine is destroyed in the same lock-free span, right after close() and whatever close()
    // returned. The status is passed on afterwards.
    return none_or_error(without_interpreter_lock([&] {
      EngineResult<void> closed = engine->close();
      engine.reset();
      return closed;
    }));
  });
}

PyObject* db_close(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "close");
  if (db == nullptr) return nullptr;
  // Closing is exclusive because it deletes the engine, and any other use in progress would still
  // hold the raw Engine pointer.
  Borrow borrow(db, Access::Exclusive);
  if (!borrow.ok() || !bind_args("close", args, 1, kwargs, {}, 0, nullptr)) return nullptr;
  return close_database(db);
}

PyObject* db_enter(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "__enter__");
  if (db == nullptr) return nullptr;
  // Returns a new reference to self, which the with statement binds.
  Borrow borrow(db, Access::Shared);
  if (!borrow.ok() || !bind_args("__enter__", args, 1, kwargs, {}, 0, nullptr)) return nullptr;
  PyObject* self = reinterpret_cast<PyObject*>(db);
  Py_INCREF(self);
  return self;
}

PyObject* db_exit(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "__exit__");
  if (db == nullptr) return nullptr;
  // The three exception arguments are bound so the call's shape stays valid, but their values are
  // never read. Close runs under an exclusive borrow.
  Borrow borrow(db, Access::Exclusive);
  PyObject* ignored[3];
  if (!borrow.ok() ||
      !bind_args("__exit__", args, 1, kwargs, {"_exc_type", "_exc_val", "_exc_tb"}, 0, ignored)) {
    return nullptr;
  }
  // A failed close makes __exit__ raise. Otherwise the returned None is released by Ref.
  Ref closed(close_database(db));
  if (!closed) return nullptr;
  // Never suppresses an exception raised inside the `with` block.
  Py_RETURN_FALSE;
}

// --- inspection ---

PyObject* db_stats(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "stats");
  if (db == nullptr) return nullptr;
  Borrow borrow(db, Access::Shared);
  if (!borrow.ok() || !bind_args("stats", args, 1, kwargs, {}, 0, nullptr)) return nullptr;
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  // Unlike query, this calls stats() with the interpreter lock held.
  return guarded([&]() -> PyObject* {
    EngineResult<DatabaseStats> stats = engine->stats();
    if (!stats) return raise_engine_error(stats.error());
    return new_database_stats(*stats);
  });
}

PyObject* db_schema(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "schema");
  if (db == nullptr) return nullptr;
  Borrow borrow(db, Access::Shared);
  if (!borrow.ok() || !bind_args("schema", args, 1, kwargs, {}, 0, nullptr)) return nullptr;
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  return guarded([&]() -> PyObject* {
    // The engine's JSON text is parsed with Python's json.loads, so the caller gets a dict, which
    // is the form schema_json_from_python takes back in create.
    EngineResult<std::string> schema = engine->schema_json();
    if (!schema) return raise_engine_error(schema.error());
    const std::string& text = *schema;
    // Each Ref releases its object on every return path. A failed import or attribute lookup
    // returns null with Python's own exception.
    Ref json(PyImport_ImportModule("json"));
    if (!json) return nullptr;
    Ref loads(PyObject_GetAttrString(json.get(), "loads"));
    Ref argument(to_str(text));
    // Both objects are created before either is checked, so a failure of either one leaves its
    // exception set and the function returns null.
    if (!loads || !argument) return nullptr;
    return PyObject_CallFunctionObjArgs(loads.get(), argument.get(), nullptr);
  });
}

PyObject* db_query(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "query");
  if (db == nullptr) return nullptr;
  Borrow borrow(db, Access::Shared);
  PyObject* values[1];
  std::string text;
  if (!borrow.ok() || !bind_args("query", args, 1, kwargs, {"sql_str"}, 1, values) ||
      !str_arg("sql_str", values[0], text)) {
    return nullptr;
  }
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  // The query runs without the interpreter lock. text is captured by reference and stays alive
  // until the lambda returns.
  return guarded([&]() -> PyObject* {
    EngineResult<QueryResult> result =
        without_interpreter_lock([&] { return engine->query(text); });
    if (!result) return raise_engine_error(result.error());
    return new_query_result(std::move(*result));
  });
}

// --- ingestion ---

// sample_rows: an int, or None for every row (left out: the default). bins: an int from 1 to
// kMaxInferredBins (left out or None: the default).
bool sampling_args(PyObject* sample_rows, PyObject* bins, FileIngestOptions& options) {
  // Left out: options.sample_rows keeps its default. Passed: optional_count_arg handles it,
  // including None.
  if (sample_rows != nullptr) {
    if (!optional_count_arg("sample_rows", sample_rows, options.sample_rows)) return false;
  }
  std::optional<std::uint64_t> n;
  if (!optional_count_arg("bins", bins, n)) return false;
  if (n) {
    // The range is checked on the 64-bit value before narrowing. For example, bins=0 and
    // bins=kMaxInferredBins+1 are both rejected with ValueError.
    if (*n < 1 || *n > kMaxInferredBins) {
      PyErr_Format(PyExc_ValueError, "argument 'bins': must be between 1 and %llu, got %llu",
                   static_cast<unsigned long long>(kMaxInferredBins),
                   static_cast<unsigned long long>(*n));
      return false;
    }
    options.bins = static_cast<std::uint32_t>(*n);
  }
  return true;
}

PyObject* db_ingest(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "ingest");
  if (db == nullptr) return nullptr;
  // Ingest writes to the database, so it needs the exclusive borrow, and any Python callback it
  // runs cannot re-enter the object.
  Borrow borrow(db, Access::Exclusive);
  PyObject* values[8];
  std::string path;
  FileIngestOptions options;
  if (!borrow.ok() ||
      !bind_args("ingest", args, 1, kwargs,
                 {"path", "max_categories", "date_columns", "date_granularity", "na_values",
                  "sample_rows", "bins", "progress"},
                 1, values) ||
      !path_arg("path", values[0], path) ||
      !optional_count_arg("max_categories", values[1], options.max_categories) ||
      !optional_str_list_arg("date_columns", values[2], options.date_columns) ||
      !optional_str_arg("date_granularity", values[3], options.date_granularity) ||
      !optional_str_list_arg("na_values", values[4], options.na_values) ||
      !sampling_args(values[5], values[6], options)) {
    return nullptr;
  }
  // The progress object is kept as bound. It is null when left out.
  options.progress = values[7];
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  // Parquet ingestion gets the original Python argument, not the converted path string.
  if (is_parquet(path)) {
    return guarded([&] { return ingest_parquet(*engine, values[0], std::move(options)); });
  }
  return guarded([&] { return ingest_file(*engine, path, std::move(options)); });
}

PyObject* db_ingest_frame(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "ingest_frame");
  if (db == nullptr) return nullptr;
  Borrow borrow(db, Access::Exclusive);
  // The slots start as null. sample_rows is converted only when it was passed, so a missing
  // argument leaves the default.
  PyObject* values[5] = {};
  FileIngestOptions options;
  if (!borrow.ok() ||
      !bind_args("ingest_frame", args, 1, kwargs,
                 {"data", "max_categories", "date_columns", "date_granularity", "sample_rows"}, 1,
                 values) ||
      !optional_count_arg("max_categories", values[1], options.max_categories) ||
      !optional_str_list_arg("date_columns", values[2], options.date_columns) ||
      !optional_str_arg("date_granularity", values[3], options.date_granularity) ||
      (values[4] != nullptr &&
       !optional_count_arg("sample_rows", values[4], options.sample_rows))) {
    return nullptr;
  }
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  return guarded([&] { return ingest_frame(*engine, values[0], std::move(options)); });
}

PyObject* db_distributions(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "distributions");
  if (db == nullptr) return nullptr;
  // Reading distributions is a shared use.
  Borrow borrow(db, Access::Shared);
  PyObject* values[1];
  std::optional<std::string> variable;
  if (!borrow.ok() || !bind_args("distributions", args, 1, kwargs, {"variable"}, 0, values) ||
      !optional_str_arg("variable", values[0], variable)) {
    return nullptr;
  }
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  return guarded([&] { return distributions_table(*engine, variable); });
}

PyObject* db_ingest_records(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "ingest_records");
  if (db == nullptr) return nullptr;
  Borrow borrow(db, Access::Exclusive);
  PyObject* values[1];
  if (!borrow.ok() || !bind_args("ingest_records", args, 1, kwargs, {"records"}, 1, values)) {
    return nullptr;
  }
  PyObject* records = values[0];
  // Only lists and their subclasses are accepted. Tuples and generators are rejected with their
  // type name.
  if (!PyList_Check(records)) {
    argument_error("records", "expected list, got " + type_name(records));
    return nullptr;
  }
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  return guarded([&] { return ingest_records(*engine, records); });
}

// --- written in Python ---

PyObject* db_report(PyObject*, PyObject* args, PyObject* kwargs) {
  // No Borrow is taken. The Python function gets the unchanged args, self included, along with
  // kwargs.
  if (checked_self(args, "report") == nullptr) return nullptr;
  return call_python("vorn_engine._report", "report", args, kwargs);
}

// --- joint pairs ---

PyObject* db_define_joint(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "define_joint");
  if (db == nullptr) return nullptr;
  // Defining a joint pair changes the database, so it is exclusive.
  Borrow borrow(db, Access::Exclusive);
  PyObject* values[2];
  std::string a, b;
  if (!borrow.ok() || !bind_args("define_joint", args, 1, kwargs, {"a", "b"}, 2, values) ||
      !str_arg("a", values[0], a) || !str_arg("b", values[1], b)) {
    return nullptr;
  }
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  return guarded([&]() -> PyObject* {
    EngineResult<void> defined =
        without_interpreter_lock([&] { return engine->define_joint(a, b); });
    if (!defined) return raise_engine_error(defined.error());
    Py_RETURN_NONE;
  });
}

// --- scale-out ---

PyObject* db_to_bytes(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "to_bytes");
  if (db == nullptr) return nullptr;
  // Exporting only reads, so it is a shared use.
  Borrow borrow(db, Access::Shared);
  if (!borrow.ok() || !bind_args("to_bytes", args, 1, kwargs, {}, 0, nullptr)) return nullptr;
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  return guarded([&] { return partial_bytes(*engine); });
}

// Dispatches on type: bytes go to the blob merge, str to a path merge (through path_arg), and a
// VornDB to an engine merge. Anything else raises an argument error listing all three.
PyObject* merge_other(Engine& engine, VornDBObject* self, PyObject* other) {
  if (PyBytes_Check(other)) return merge_blob(engine, other);
  if (PyUnicode_Check(other)) {
    std::string path;
    if (!path_arg("other", other, path)) return nullptr;
    return merge_path(engine, path);
  }
  if (PyObject_TypeCheck(other, reinterpret_cast<PyTypeObject*>(g_type))) {
    VornDBObject* source = as_db(other);
    // Merging self into itself passes the same engine twice with no second borrow. A shared borrow
    // would be refused here, since the caller holds the exclusive one.
    if (source == self) return merge_engine(engine, engine);
    // A source owned by another thread is rejected before any of its state is touched.
    if (source->owner_thread != PyThread_get_thread_ident()) {
      argument_error("other", "a VornDB object of another thread");
      return nullptr;
    }
    // The shared borrow on the source stops the source from being closed or written to during the
    // merge. A closed source gives "database is closed".
    Borrow borrow(source, Access::Shared);
    if (!borrow.ok()) return nullptr;
    Engine* source_engine = open_engine(source);
    if (source_engine == nullptr) return nullptr;
    return merge_engine(engine, *source_engine);
  }
  argument_error("other", "expected str, bytes or VornDB, got " + type_name(other));
  return nullptr;
}

PyObject* db_merge(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "merge");
  if (db == nullptr) return nullptr;
  // The target is held exclusively for the whole merge, whichever kind of source is given.
  Borrow borrow(db, Access::Exclusive);
  PyObject* values[1];
  if (!borrow.ok() || !bind_args("merge", args, 1, kwargs, {"other"}, 1, values)) return nullptr;
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  return guarded([&] { return merge_other(*engine, db, values[0]); });
}

PyObject* db_merge_bytes(PyObject*, PyObject* args, PyObject* kwargs) {
  VornDBObject* db = checked_self(args, "merge_bytes");
  if (db == nullptr) return nullptr;
  Borrow borrow(db, Access::Exclusive);
  PyObject* values[1];
  if (!borrow.ok() || !bind_args("merge_bytes", args, 1, kwargs, {"data"}, 1, values)) {
    return nullptr;
  }
  // Unlike merge, only bytes are accepted here. A str or bytearray is rejected.
  if (!PyBytes_Check(values[0])) {
    argument_error("data", "expected bytes, got " + type_name(values[0]));
    return nullptr;
  }
  Engine* engine = open_engine(db);
  if (engine == nullptr) return nullptr;
  return guarded([&] { return merge_blob(*engine, values[0]); });
}

// --- the class ---

void db_dealloc(PyObject* self) {
  // Dropped without a flush, on whichever thread collects it: nothing else can be using the
  // object any more, and keeping the database would hold its lock until the process ends.
  delete as_db(self)->engine;
  // Deleting a null engine does nothing, so an object that was already closed is released without
  // touching the engine.
  free_instance(self);
}

// Handlers take kwargs as well as args, so the cast passes through a plain function pointer. This
// keeps compilers from warning about incompatible function types.
#define VORN_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

// These are placed in the type's Py_tp_methods slot. The null entry ends the table.
PyMethodDef static_methods[] = {
    {"open", VORN_METHOD(db_open), METH_VARARGS | METH_KEYWORDS | METH_STATIC, doc::kOpen},
    {"create", VORN_METHOD(db_create), METH_VARARGS | METH_KEYWORDS | METH_STATIC, doc::kCreate},
    {"infer_schema", VORN_METHOD(db_infer_schema), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     doc::kInferSchema},
    {nullptr, nullptr, 0, nullptr},
};

// These are added after the type exists, through add_methods. Each one reads its instance from
// args through checked_self.
PyMethodDef instance_methods[] = {
    {"flush", VORN_METHOD(db_flush), METH_VARARGS | METH_KEYWORDS, doc::kFlush},
    {"close", VORN_METHOD(db_close), METH_VARARGS | METH_KEYWORDS, doc::kClose},
    {"__enter__", VORN_METHOD(db_enter), METH_VARARGS | METH_KEYWORDS, doc::kEnter},
    {"__exit__", VORN_METHOD(db_exit), METH_VARARGS | METH_KEYWORDS, doc::kExit},
    {"stats", VORN_METHOD(db_stats), METH_VARARGS | METH_KEYWORDS, doc::kStats},
    {"schema", VORN_METHOD(db_schema), METH_VARARGS | METH_KEYWORDS, doc::kSchema},
    {"query", VORN_METHOD(db_query), METH_VARARGS | METH_KEYWORDS, doc::kQuery},
    {"ingest", VORN_METHOD(db_ingest), METH_VARARGS | METH_KEYWORDS, doc::kIngest},
    {"ingest_records", VORN_METHOD(db_ingest_records), METH_VARARGS | METH_KEYWORDS,
     doc::kIngestRecords},
    {"ingest_frame", VORN_METHOD(db_ingest_frame), METH_VARARGS | METH_KEYWORDS, doc::kIngestFrame},
    {"distributions", VORN_METHOD(db_distributions), METH_VARARGS | METH_KEYWORDS,
     doc::kDistributionsMethod},
    {"report", VORN_METHOD(db_report), METH_VARARGS | METH_KEYWORDS, doc::kReport},
    {"define_joint", VORN_METHOD(db_define_joint), METH_VARARGS | METH_KEYWORDS, doc::kDefineJoint},
    {"to_bytes", VORN_METHOD(db_to_bytes), METH_VARARGS | METH_KEYWORDS, doc::kToBytes},
    {"merge", VORN_METHOD(db_merge), METH_VARARGS | METH_KEYWORDS, doc::kMerge},
    {"merge_bytes", VORN_METHOD(db_merge_bytes), METH_VARARGS | METH_KEYWORDS, doc::kMergeBytes},
    {nullptr, nullptr, 0, nullptr},
};

#undef VORN_METHOD

}  // namespace

// Py_tp_new refuses direct construction, so instances come only from wrap_engine. Attribute
// setting is refused too. Returns false, with the exception set, when the type or its methods
// cannot be made.
bool init_vorn_db_type() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc::kVornDB)},
      {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
      {Py_tp_dealloc, reinterpret_cast<void*>(db_dealloc)},
      {Py_tp_setattro, reinterpret_cast<void*>(refuse_setattr)},
      {Py_tp_methods, static_methods},
      {0, nullptr},
  };
  // The item size is 0 because instances are fixed-size. Py_TPFLAGS_DEFAULT without the base-type
  // flag means the class cannot be subclassed.
  PyType_Spec type_def = {"vorn_engine.VornDB", static_cast<int>(sizeof(VornDBObject)), 0,
                          Py_TPFLAGS_DEFAULT, slots};
  g_type = PyType_FromSpec(&type_def);
  // The instance methods are attached only after PyType_FromSpec succeeds, and the check stops at
  // the first failure.
  return g_type != nullptr && add_methods(g_type, instance_methods);
}

// Null before init_vorn_db_type succeeds.
PyObject* vorn_db_type() {
  return g_type;
}

}  // namespace vorn::python
