// An Arrow stream must ingest to exactly what its JSON-lines export gives, and a faulty producer
// must change nothing.
#include "ingest/frame_ingest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ingest/arrow_reader.h"
#include "ingest/batch_runner.h"
#include "ingest/frame_resolve.h"
#include "storage/file_system.h"
#include "storage/raw_log.h"
#include "support/failing_file_system.h"
#include "support/test_support.h"

namespace vorn::ingest {
namespace {

using storage::Database;
using testing::FullDiskAfter;
using testing::read_file_bytes;
using testing::TempDir;
using testing::write_file_bytes;

// A column as the test producer hands it out; it owns its buffers.
struct Col {
  Col() = default;
  Col(std::string n, std::string f) : name(std::move(n)), format(std::move(f)) {}
  std::string name, format;
  std::int64_t length = 0, null_count = 0, offset = 0;
  std::vector<std::vector<std::uint8_t>> buffers;  // empty vector: a null buffer
  std::shared_ptr<Col> dictionary;
  // Exported forms, filled on export.
  std::vector<const void*> pointers;
  ArrowSchema dict_schema{};
  ArrowArray dict_array{};
};

template <class T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& v) {
  std::vector<std::uint8_t> out(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

std::vector<std::uint8_t> validity(const std::vector<bool>& valid, std::int64_t& nulls) {
  std::vector<std::uint8_t> bits((valid.size() + 7) / 8 + 1, 0);
  nulls = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (valid[i])
      bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    else
      ++nulls;
  }
  return nulls == 0 ? std::vector<std::uint8_t>{} : bits;
}

template <class T>
Col fixed(std::string name, std::string format, const std::vector<std::optional<T>>& values) {
  Col c(std::move(name), std::move(format));
  c.length = static_cast<std::int64_t>(values.size());
  std::vector<bool> valid;
  std::vector<T> data;
  for (const auto& v : values) {
    valid.push_back(v.has_value());
    data.push_back(v.value_or(T{}));
  }
  c.buffers = {validity(valid, c.null_count), bytes_of(data)};
  return c;
}

Col utf8(std::string name, const std::vector<std::optional<std::string>>& values) {
  Col c(std::move(name), "u");
  c.length = static_cast<std::int64_t>(values.size());
  std::vector<bool> valid;
  std::vector<std::int32_t> offsets{0};
  std::string text;
  for (const auto& v : values) {
    valid.push_back(v.has_value());
    text += v.value_or("");
    offsets.push_back(static_cast<std::int32_t>(text.size()));
  }
  c.buffers = {validity(valid, c.null_count), bytes_of(offsets),
               std::vector<std::uint8_t>(text.begin(), text.end())};
  if (c.buffers[2].empty()) c.buffers[2].push_back(0);
  return c;
}

// Large strings: 64-bit offsets, the first `skip` bytes of the text belonging to no row.
Col large_utf8(std::string name, const std::vector<std::optional<std::string>>& values,
               std::size_t skip) {
  Col c(std::move(name), "U");
  c.length = static_cast<std::int64_t>(values.size());
  std::vector<bool> valid;
  std::string text(skip, '#');
  std::vector<std::int64_t> offsets{static_cast<std::int64_t>(text.size())};
  for (const auto& v : values) {
    valid.push_back(v.has_value());
    text += v.value_or("");
    offsets.push_back(static_cast<std::int64_t>(text.size()));
  }
  c.buffers = {validity(valid, c.null_count), bytes_of(offsets),
               std::vector<std::uint8_t>(text.begin(), text.end())};
  if (c.buffers[2].empty()) c.buffers[2].push_back(0);
  return c;
}

Col boolean(std::string name, const std::vector<std::optional<bool>>& values) {
  Col c(std::move(name), "b");
  c.length = static_cast<std::int64_t>(values.size());
  std::vector<bool> valid, bits;
  for (const auto& v : values) {
    valid.push_back(v.has_value());
    bits.push_back(v.value_or(false));
  }
  std::int64_t ignored;
  std::vector<std::uint8_t> data((values.size() + 7) / 8 + 1, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) data[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  c.buffers = {validity(valid, c.null_count), data};
  (void)ignored;
  return c;
}

Col dictionary(std::string name, const std::vector<std::optional<std::int8_t>>& indices,
               const std::vector<std::optional<std::string>>& labels) {
  Col c = fixed<std::int8_t>(std::move(name), "c", indices);
  c.dictionary = std::make_shared<Col>(utf8("", labels));
  return c;
}

void release_schema(ArrowSchema* s) {
  s->release = nullptr;
}
void release_array(ArrowArray* a) {
  a->release = nullptr;
}

void export_column(Col& c, ArrowSchema& schema, ArrowArray& array) {
  schema = ArrowSchema{c.format.c_str(), c.name.c_str(), nullptr, ARROW_FLAG_NULLABLE, 0, nullptr,
                       nullptr,          release_schema, nullptr};
  c.pointers.clear();
  for (auto& b : c.buffers) c.pointers.push_back(b.empty() ? nullptr : b.data());
  array = ArrowArray{c.length,
                     c.null_count,
                     c.offset,
                     static_cast<std::int64_t>(c.pointers.size()),
                     0,
                     c.pointers.data(),
                     nullptr,
                     nullptr,
                     release_array,
                     nullptr};
  if (c.dictionary) {
    export_column(*c.dictionary, c.dict_schema, c.dict_array);
    schema.dictionary = &c.dict_schema;
    array.dictionary = &c.dict_array;
  }
}

// A producer of record batches; `fail_at` makes that get_next call fail.
struct Producer {
  explicit Producer(std::vector<std::vector<Col>> b, std::optional<std::size_t> fail = {})
      : batches(std::move(b)), fail_at(fail) {}
  std::vector<std::vector<Col>> batches;
  std::optional<std::size_t> fail_at;
  std::size_t next = 0;
  // Storage behind the exported structs.
  std::vector<ArrowSchema> child_schemas;
  std::vector<ArrowSchema*> child_schema_ptrs;
  std::vector<std::vector<ArrowSchema>> batch_schemas;
  std::vector<std::vector<ArrowArray>> batch_children;
  std::vector<std::vector<ArrowArray*>> batch_child_ptrs;
  bool released = false;

  ArrowArrayStream stream() {
    return ArrowArrayStream{get_schema, get_next, last_error, release, this};
  }

  static Producer& self(ArrowArrayStream* s) { return *static_cast<Producer*>(s->private_data); }

  static int get_schema(ArrowArrayStream* s, ArrowSchema* out) {
    Producer& p = self(s);
    std::vector<Col>& first = p.batches.front();
    p.child_schemas.assign(first.size(), ArrowSchema{});
    p.child_schema_ptrs.clear();
    for (std::size_t i = 0; i < first.size(); ++i) {
      ArrowArray unused;
      export_column(first[i], p.child_schemas[i], unused);
      p.child_schema_ptrs.push_back(&p.child_schemas[i]);
    }
    *out = ArrowSchema{"+s",
                       "",
                       nullptr,
                       0,
                       static_cast<std::int64_t>(first.size()),
                       p.child_schema_ptrs.data(),
                       nullptr,
                       release_schema,
                       nullptr};
    return 0;
  }

  static int get_next(ArrowArrayStream* s, ArrowArray* out) {
    Producer& p = self(s);
    if (p.fail_at && *p.fail_at == p.next) return 5;
    if (p.next == p.batches.size()) {
      *out = ArrowArray{};
      return 0;
    }
    std::vector<Col>& cols = p.batches[p.next++];
    p.batch_schemas.emplace_back(cols.size());
    p.batch_children.emplace_back(cols.size());
    p.batch_child_ptrs.emplace_back();
    for (std::size_t i = 0; i < cols.size(); ++i) {
      export_column(cols[i], p.batch_schemas.back()[i], p.batch_children.back()[i]);
      p.batch_child_ptrs.back().push_back(&p.batch_children.back()[i]);
    }
    static const void* no_buffers[1] = {nullptr};
    *out = ArrowArray{cols.empty() ? 0 : cols[0].length,
                      0,
                      0,
                      1,
                      static_cast<std::int64_t>(cols.size()),
                      no_buffers,
                      p.batch_child_ptrs.back().data(),
                      nullptr,
                      release_array,
                      nullptr};
    return 0;
  }

  static const char* last_error(ArrowArrayStream*) { return "producer broke"; }
  static void release(ArrowArrayStream* s) {
    self(s).released = true;
    s->release = nullptr;
  }
};

struct Outcome {
  Result<IngestReport> report = IngestReport{};
  storage::MetaFile meta;
  storage::DistributionFile data;
  std::string raw_log;
};

Outcome finish(Database& db, const TempDir& dir, Result<IngestReport> report) {
  Outcome o;
  o.report = std::move(report);
  o.meta = db.meta();
  o.data = db.data();
  // A stream is applied once, a file once per batch: versions count applications, not data.
  for (auto& d : o.data.distributions) d.last_updated = d.version = 0;
  for (auto& j : o.data.joints) j.last_updated = 0;
  o.raw_log = read_file_bytes(dir / "db/raw/log_000001.raw");
  return o;
}

InferConfig config() {
  InferConfig c;
  c.date_granularity = "monthly";
  c.max_categories = 3;
  return c;
}

Outcome from_stream(Producer& p, std::uint64_t batch_rows = 10000,
                    const core::Schema& initial = {}) {
  TempDir dir;
  Database db = *Database::create_with_options(dir / "db", true);
  EXPECT_TRUE(merge_schema(db, initial).has_value());
  for (const auto& [a, b] : initial.joints) EXPECT_TRUE(db.define_joint(a, b).has_value());
  ArrowArrayStream s = p.stream();
  Outcome o = finish(db, dir, ingest_arrow_stream(db, s, config(), batch_rows));
  EXPECT_TRUE(p.released);
  return o;
}

Outcome from_json_lines(const std::string& text, const core::Schema& initial = {}) {
  TempDir dir;
  write_file_bytes(dir / "data.jsonl", text);
  Database db = *Database::create_with_options(dir / "db", true);
  EXPECT_TRUE(merge_schema(db, initial).has_value());
  for (const auto& [a, b] : initial.joints) EXPECT_TRUE(db.define_joint(a, b).has_value());
  return finish(db, dir, ingest_file(db, dir / "data.jsonl", config(), 10000));
}

void expect_same_database(const Outcome& a, const Outcome& b) {
  ASSERT_TRUE(a.report.has_value()) << a.report.error().full_text();
  ASSERT_TRUE(b.report.has_value()) << b.report.error().full_text();
  EXPECT_EQ(a.report->total_rows, b.report->total_rows);
  EXPECT_EQ(a.report->processed_rows, b.report->processed_rows);
  EXPECT_EQ(a.meta, b.meta);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.raw_log, b.raw_log);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every supported type with nulls and NaN, split over two batches; the first batch is smaller
// than nothing in particular, so inference sees rows from both.
std::vector<std::vector<Col>> typed_batches() {
  auto batch = [](std::size_t from, std::size_t to) {
    const std::vector<std::optional<std::int64_t>> qty{3, -2, std::nullopt, 40, 7, 7};
    const std::vector<std::optional<double>> price{1.5, kNaN, 2.25, std::nullopt, 9.0, 0.1};
    const std::vector<std::optional<std::string>> region{"north",      "south", "north",
                                                         std::nullopt, "east",  "west"};
    const std::vector<std::optional<bool>> paid{true, false, std::nullopt, true, true, false};
    const std::vector<std::optional<std::int32_t>> day{19797, 19800,        19830,
                                                       19797, std::nullopt, 19860};
    const std::vector<std::optional<std::int8_t>> tier{0, 1, 1, std::nullopt, 2, 0};
    const std::vector<std::optional<std::int64_t>> stamp{1710489600, 1710493200, 1712000000,
                                                         1710489600, 1710489600, std::nullopt};
    const std::vector<std::optional<float>> ratio{0.5f, 0.25f, std::nullopt, 1.0f, 0.75f, 0.1f};
    auto slice = [&](const auto& v) {
      return std::vector<typename std::decay_t<decltype(v)>::value_type>(v.begin() + from,
                                                                         v.begin() + to);
    };
    return std::vector<Col>{
        fixed<std::int64_t>("qty", "l", slice(qty)),
        fixed<double>("price", "g", slice(price)),
        utf8("region", slice(region)),
        boolean("paid", slice(paid)),
        fixed<std::int32_t>("day", "tdD", slice(day)),
        dictionary("tier", slice(tier), {"gold", "silver", "bronze"}),
        fixed<std::int64_t>("stamp", "tss:UTC", slice(stamp)),
        fixed<float>("ratio", "f", slice(ratio)),
    };
  };
  return {batch(0, 2), batch(2, 6)};
}

const char* kTypedJsonLines =
    R"({"qty":3,"price":1.5,"region":"north","paid":true,"day":"2024-03-15","tier":"gold","stamp":"2024-03-15T08:00:00","ratio":0.5})"
    "\n"
    R"({"qty":-2,"price":null,"region":"south","paid":false,"day":"2024-03-18","tier":"silver","stamp":"2024-03-15T09:00:00","ratio":0.25})"
    "\n"
    R"({"qty":null,"price":2.25,"region":"north","paid":null,"day":"2024-04-17","tier":"silver","stamp":"2024-04-01T19:33:20","ratio":null})"
    "\n"
    R"({"qty":40,"price":null,"region":null,"paid":true,"day":"2024-03-15","tier":null,"stamp":"2024-03-15T08:00:00","ratio":1.0})"
    "\n"
    R"({"qty":7,"price":9.0,"region":"east","paid":true,"day":null,"tier":"bronze","stamp":"2024-03-15T08:00:00","ratio":0.75})"
    "\n"
    R"({"qty":7,"price":0.1,"region":"west","paid":false,"day":"2024-05-17","tier":"gold","stamp":null,"ratio":0.10000000149011612})"
    "\n";

TEST(FrameIngest, EveryTypeGivesWhatItsJsonLinesExportGives) {
  for (const bool raw_log : {false, true}) {
    for (const std::uint64_t rows_at_once : {1u, 10000u}) {
      SCOPED_TRACE(::testing::Message() << "raw_log=" << raw_log << " rows=" << rows_at_once);
      Producer p(typed_batches());
      core::Schema initial;
      Outcome frame, json;
      {
        TempDir dir;
        Database db = *Database::create_with_options(dir / "db", raw_log);
        ArrowArrayStream s = p.stream();
        frame = finish(db, dir, ingest_arrow_stream(db, s, config(), rows_at_once));
      }
      {
        TempDir dir;
        write_file_bytes(dir / "data.jsonl", kTypedJsonLines);
        Database db = *Database::create_with_options(dir / "db", raw_log);
        json = finish(db, dir, ingest_file(db, dir / "data.jsonl", config(), 10000));
      }
      expect_same_database(frame, json);
      // day, stamp and region (four labels, over max_categories) are dimensions: rows lacking
      // any of them do not map.
      EXPECT_EQ(frame.report->total_rows, 3u);
      EXPECT_FALSE(frame.data.distributions.empty());
    }
  }
}

// Lines are rendered with the ids their rows get before the stream is applied: a second stream
// continues from the ids the first took, and rows that do not map take none.
TEST(FrameIngest, LaterStreamsContinueTheRecordIds) {
  for (const std::uint64_t rows_at_once : {1u, 2u, 10000u}) {
    SCOPED_TRACE(rows_at_once);
    Outcome frame, json;
    {
      TempDir dir;
      Database db = *Database::create_with_options(dir / "db", true);
      for (int pass = 0; pass < 2; ++pass) {
        Producer p(typed_batches());
        ArrowArrayStream s = p.stream();
        frame = finish(db, dir, ingest_arrow_stream(db, s, config(), rows_at_once));
        ASSERT_TRUE(frame.report.has_value()) << frame.report.error().full_text();
      }
    }
    {
      TempDir dir;
      write_file_bytes(dir / "data.jsonl", kTypedJsonLines);
      Database db = *Database::create_with_options(dir / "db", true);
      for (int pass = 0; pass < 2; ++pass) {
        json = finish(db, dir, ingest_file(db, dir / "data.jsonl", config(), 10000));
      }
    }
    expect_same_database(frame, json);
    EXPECT_EQ(frame.meta.next_raw_record_id, 7u);
    EXPECT_NE(frame.raw_log.find(",\"record_id\":6}\n"), std::string::npos);
  }
}

// A stream whose raw-log lines outgrow what staging keeps in memory writes the same log.
TEST(FrameIngest, LongStreamsWriteTheSameRawLog) {
  constexpr std::size_t kRows = 70000;
  std::vector<std::optional<double>> x;
  std::vector<std::optional<std::string>> label;
  std::string json;
  for (std::size_t i = 0; i < kRows; ++i) {
    x.push_back(static_cast<double>(i) * 0.5);
    label.push_back("a fairly long label, number " + std::to_string(i % 3));
    json +=
        R"({"label":")" + *label.back() + R"(","x":)" + core::json::to_string(*x.back()) + "}\n";
  }
  std::vector<std::vector<Col>> batches;
  for (int b = 0; b < 4; ++b) batches.push_back({utf8("label", label), fixed<double>("x", "g", x)});
  Producer p(batches);
  const Outcome frame = from_stream(p, 10000);
  const std::string rows = json + json + json + json;
  const Outcome exported = from_json_lines(rows);
  expect_same_database(frame, exported);
  EXPECT_GT(frame.raw_log.size(), std::size_t{16} << 20);
  // Staged a batch at a time, the lines still carry ids in row order.
  std::string expected;
  std::uint64_t id = 1;
  for (std::size_t at = 0, lf; (lf = rows.find('\n', at)) != std::string::npos; at = lf + 1) {
    expected += "{\"payload\":" + rows.substr(at, lf - at) +
                ",\"record_id\":" + std::to_string(id++) + "}\n";
  }
  EXPECT_EQ(frame.raw_log, expected);
}

// Enough rows for many chunks and several resolution passes per batch, with values that repeat
// in runs and interleaved, dictionary dimensions and labels (a null entry among them), dates
// normalised to months, values beyond the inferred ranges and a float column: counts, fit and
// raw log must be the export's.
TEST(FrameIngest, ColumnAtATimeResolutionGivesWhatItsJsonLinesExportGives) {
  const std::vector<std::optional<std::string>> zones{"z0", "z1", "z2", "z3", "z4"};
  const std::vector<std::optional<std::string>> tiers{"gold", std::nullopt, "silver", "bronze"};
  std::vector<std::vector<Col>> batches;
  std::string json;
  std::size_t row = 0;
  for (const std::size_t size : {1300u, 1u, 1700u}) {
    std::vector<std::optional<std::int64_t>> stamp, count;
    std::vector<std::optional<std::string>> shop;
    std::vector<std::optional<std::int8_t>> zone, tier;
    std::vector<std::optional<double>> amount;
    std::vector<std::optional<float>> ratio;
    for (std::size_t i = 0; i < size; ++i, ++row) {
      stamp.push_back(row % 97 == 5 ? std::nullopt
                                    : std::optional<std::int64_t>(1700000000 + row * 5000));
      shop.push_back("shop-" + std::to_string((row * 7) % 11));
      zone.push_back(static_cast<std::int8_t>((row / 40) % 5));
      tier.push_back(row % 13 == 0 ? std::nullopt
                                   : std::optional<std::int8_t>(static_cast<std::int8_t>(row % 4)));
      // Later rows fall outside the range inferred from the first thousand.
      amount.push_back(row % 29 == 3
                           ? std::optional<double>(kNaN)
                           : std::optional<double>(static_cast<double>(row % 1500) * 1.25));
      count.push_back(static_cast<std::int64_t>(row % 17) - 3);
      ratio.push_back(static_cast<float>(row % 10) / 8.0f);
      std::string line = "{\"stamp\":";
      if (stamp.back()) {
        std::string text;
        append_civil_time(*stamp.back(), text);
        line += "\"" + text + "\"";
      } else {
        line += "null";
      }
      line += ",\"shop\":\"" + *shop.back() + "\",\"zone\":\"" + *zones[*zone.back()] + "\"";
      line += ",\"tier\":";
      line += tier.back() && tiers[*tier.back()] ? "\"" + *tiers[*tier.back()] + "\"" : "null";
      line += ",\"amount\":" + (std::isnan(*amount.back()) ? std::string("null")
                                                           : core::json::to_string(*amount.back()));
      line += ",\"count\":" + std::to_string(*count.back());
      line += ",\"ratio\":" + core::json::to_string(static_cast<double>(*ratio.back())) + "}\n";
      json += line;
    }
    batches.push_back({fixed<std::int64_t>("stamp", "tss:UTC", stamp), utf8("shop", shop),
                       dictionary("zone", zone, zones), dictionary("tier", tier, tiers),
                       fixed<double>("amount", "g", amount),
                       fixed<std::int64_t>("count", "l", count),
                       fixed<float>("ratio", "f", ratio)});
  }
  // A continuous pair declared against byte-wise order, a mixed pair, an unknown label.
  core::Schema initial;
  initial.variables = {{"tier", core::Categorical{{"gold", "silver"}, true}},
                       {"amount", core::Continuous{8, std::pair<double, double>{0.0, 1000.0}}},
                       {"count", core::Continuous{4, std::pair<double, double>{-3.0, 13.0}}}};
  initial.joints = {{"count", "amount"}, {"tier", "amount"}};
  for (const std::uint64_t rows_at_once : {700u, 10000u}) {
    SCOPED_TRACE(::testing::Message() << "rows=" << rows_at_once);
    Producer p(batches);
    const Outcome frame = from_stream(p, rows_at_once, initial);
    const Outcome exported = from_json_lines(json, initial);
    EXPECT_EQ(frame.data.joints.size(), exported.data.joints.size());
    EXPECT_FALSE(frame.data.joints.empty());
    expect_same_database(frame, exported);
    EXPECT_EQ(frame.report->fit, exported.report->fit);
    EXPECT_EQ(frame.meta.schema.dimensions.size(), 3u);  // stamp, shop, zone
    std::uint64_t clamped = 0;
    for (const VariableFit& fit : frame.report->fit) clamped += fit.clamped;
    EXPECT_GT(clamped, 0u);
  }
}

// Rows find their combination in a table of every value tuple when the dimensions' values are
// few next to the rows, through a hash of the tuples otherwise; both give what the JSON-lines
// export gives, pieces that take one way following pieces that take the other.
TEST(FrameIngest, CombinationsOfFewAndOfManyValuesGiveWhatTheExportGives) {
  struct Case {
    std::size_t a_values, b_values;
    std::uint64_t rows_at_once;
  };
  const Case cases[] = {
      {5, 6, 10000}, {5, 6, 20}, {1500, 1500, 10000}, {1500, 7, 10000}, {8, 1500, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.a_values << " x " << c.b_values << ", rows " << c.rows_at_once);
    std::vector<std::vector<Col>> batches;
    std::string json;
    std::size_t row = 0;
    for (const std::size_t size : {700u, 800u}) {
      std::vector<std::optional<std::string>> a, b;
      std::vector<std::optional<double>> x;
      for (std::size_t i = 0; i < size; ++i, ++row) {
        a.push_back(row % 31 == 4
                        ? std::nullopt
                        : std::optional<std::string>("a" + std::to_string((row * 7) % c.a_values)));
        b.push_back("b" + std::to_string((row / 3 + row * 11) % c.b_values));
        x.push_back(static_cast<double>(row % 50) / 4);
        json += "{\"a\":" + (a.back() ? "\"" + *a.back() + "\"" : std::string("null")) +
                ",\"b\":\"" + *b.back() + "\",\"x\":" + core::json::to_string(*x.back()) + "}\n";
      }
      batches.push_back({utf8("a", a), utf8("b", b), fixed<double>("x", "g", x)});
    }
    Producer p(batches);
    const Outcome frame = from_stream(p, c.rows_at_once);
    const Outcome exported = from_json_lines(json);
    expect_same_database(frame, exported);
    EXPECT_EQ(frame.meta.schema.dimensions.size(), 2u);
  }
}

// Values are told apart by their packed bytes up to 16 bytes long and by a hash beyond, by their
// dictionary index in a table when the dictionary is no larger than the rows need and by a hash
// of the index otherwise. Texts that differ from one another in a single byte anywhere, at
// lengths around those bounds, with nulls or none, empty texts and characters outside ASCII, as
// plain and large strings and through dictionaries with repeated, null and unused entries whose
// order differs between batches, give what the JSON-lines export gives, as a dimension ("k") and as
// a categorical variable ("c").
TEST(FrameIngest, ValuesToldApartByEveryRouteGiveWhatTheExportGives) {
  std::vector<std::optional<std::string>> values{std::nullopt, ""};
  for (const std::size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 24u}) {
    const std::string base(n, 'a');
    values.push_back(base);
    for (std::size_t at = 0; at < n; ++at) {
      std::string changed = base;
      changed[at] = 'B';
      values.push_back(changed);
    }
  }
  // Characters of two, three and four bytes at either end of a text.
  for (const char* text : {"\u00e9", "caf\u00e9", "\u00fcber", "\u65e5\u672c", "\U0001D11Ex"}) {
    values.push_back(text);
  }
  const std::vector<std::optional<std::string>> labels{"", std::nullopt, "x"};
  // Rows of the first batch repeat their value in runs, those of the second do not.
  const std::size_t sizes[] = {600, 500};
  std::vector<std::vector<std::size_t>> picks(2), label_picks(2);
  // Without nulls, a column holds a text of its own where it would hold a null.
  auto value_of = [](const std::optional<std::string>& v, bool nulls) {
    return nulls || v ? v : std::optional<std::string>("~");
  };
  auto json_text = [](const std::optional<std::string>& v) {
    std::string out = "null";
    if (v) {
      out.clear();
      core::json::write_string(*v, out);
    }
    return out;
  };
  for (std::size_t b = 0, row = 0; b < 2; ++b) {
    for (std::size_t i = 0; i < sizes[b]; ++i, ++row) {
      const std::size_t pick = (b == 0 ? row / 3 * 7 : row * 11) % values.size();
      const std::size_t label = (row / 2) % labels.size();
      picks[b].push_back(pick);
      label_picks[b].push_back(label);
    }
  }
  auto json_of = [&](bool nulls) {
    std::string json;
    for (std::size_t b = 0, row = 0; b < 2; ++b) {
      for (std::size_t i = 0; i < sizes[b]; ++i, ++row) {
        json += "{\"c\":" + json_text(value_of(labels[label_picks[b][i]], nulls)) +
                ",\"k\":" + json_text(value_of(values[picks[b][i]], nulls)) +
                ",\"x\":" + core::json::to_string(static_cast<double>(row % 10) / 2) + "}\n";
      }
    }
    return json;
  };
  // A dictionary of `entries` (16-bit indices): for a batch, the entries in one order or the
  // other, each also repeated, a null entry and unused padding; a row alternates between the
  // two entries of its value, and a null row between a null index and the null entry.
  auto dictionary_column = [](std::string name, const std::vector<std::optional<std::string>>& of,
                              const std::vector<std::size_t>& rows, bool reversed,
                              std::size_t padding) {
    std::vector<std::optional<std::string>> entries;
    for (std::size_t i = 0; i < padding; ++i) entries.push_back("unused " + std::to_string(i));
    std::vector<std::size_t> first(of.size()), second(of.size());
    for (std::size_t r = 0; r < 2; ++r) {
      for (std::size_t j = 0; j < of.size(); ++j) {
        const std::size_t v = reversed ? of.size() - 1 - j : j;
        (r == 0 ? first : second)[v] = entries.size();
        entries.push_back(of[v]);
      }
    }
    std::vector<std::optional<std::int16_t>> indices;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::size_t v = rows[i];
      const bool null_row = !of[v] && i % 2 == 0;
      indices.push_back(null_row ? std::nullopt
                                 : std::optional<std::int16_t>(static_cast<std::int16_t>(
                                       i % 2 == 0 ? first[v] : second[v])));
    }
    Col c = fixed<std::int16_t>(std::move(name), "s", indices);
    c.dictionary = std::make_shared<Col>(utf8("", entries));
    return c;
  };
  enum class Form { Plain, Large, Dictionary };
  struct Case {
    std::string what;
    Form form;
    std::size_t padding;  // unused dictionary entries
    std::uint64_t rows_at_once;
    bool nulls = true;
  };
  const Case cases[] = {
      {"plain strings", Form::Plain, 0, 10000},
      {"plain strings, small pieces", Form::Plain, 0, 7},
      {"large strings", Form::Large, 0, 10000},
      // Strings without a validity buffer are read by a route of their own.
      {"plain strings without nulls", Form::Plain, 0, 10000, false},
      {"plain strings without nulls, small pieces", Form::Plain, 0, 7, false},
      {"large strings without nulls", Form::Large, 0, 10000, false},
      {"dictionary by index", Form::Dictionary, 30, 10000},
      // More entries than four times the rows of a piece and a thousand more.
      {"dictionary by hash", Form::Dictionary, 1100, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<Col>> batches;
    for (std::size_t b = 0; b < 2; ++b) {
      std::vector<std::optional<std::string>> k, label;
      for (const std::size_t v : picks[b]) k.push_back(value_of(values[v], c.nulls));
      for (const std::size_t v : label_picks[b]) label.push_back(value_of(labels[v], c.nulls));
      std::vector<std::optional<double>> x;
      for (std::size_t i = 0; i < sizes[b]; ++i) {
        x.push_back(static_cast<double>((b * sizes[0] + i) % 10) / 2);
      }
      switch (c.form) {
        case Form::Plain:
          batches.push_back({utf8("c", label), utf8("k", k), fixed<double>("x", "g", x)});
          break;
        case Form::Large:
          batches.push_back({large_utf8("c", label, 3 + b), large_utf8("k", k, 5 * b),
                             fixed<double>("x", "g", x)});
          break;
        case Form::Dictionary:
          batches.push_back({dictionary_column("c", labels, label_picks[b], b == 1, c.padding),
                             dictionary_column("k", values, picks[b], b == 1, c.padding),
                             fixed<double>("x", "g", x)});
          break;
      }
    }
    Producer p(batches);
    const Outcome frame = from_stream(p, c.rows_at_once);
    expect_same_database(frame, from_json_lines(json_of(c.nulls)));
    EXPECT_EQ(frame.meta.schema.dimensions.size(), 1u);
    EXPECT_GT(frame.report->processed_rows, 1000u);
  }
}

TEST(FrameIngest, ExistingDefinitionsWinAndColumnsMayBeMissing) {
  core::Schema initial;
  initial.variables.push_back(
      core::VariableDefinition{"qty", core::Continuous{4, std::pair<double, double>{0.0, 8.0}}});
  initial.dimensions.push_back(core::DimensionDefinition{"shop", "shop", std::nullopt});
  Producer p(typed_batches());
  // No column feeds the dimension shop: no row maps, nothing is counted, definitions still come.
  const Outcome frame = from_stream(p, 10000, initial);
  expect_same_database(frame, from_json_lines(kTypedJsonLines, initial));
  EXPECT_EQ(frame.report->total_rows, 0u);
  EXPECT_TRUE(frame.data.distributions.empty());
}

TEST(FrameIngest, AnyFailureLeavesTheDatabaseAsItWas) {
  auto broken = [](std::vector<std::vector<Col>> batches, auto&& damage) {
    damage(batches);
    return batches;
  };
  // The region column with 64-bit offsets, which are checked by a route of their own.
  auto large_region = [](auto& b) {
    for (auto& batch : b) {
      Col& c = batch[2];
      c.format = "U";
      std::vector<std::int64_t> wide;
      for (std::size_t i = 0; i + 4 <= c.buffers[1].size(); i += 4) {
        std::int32_t v;
        std::memcpy(&v, c.buffers[1].data() + i, 4);
        wide.push_back(v);
      }
      c.buffers[1] = bytes_of(wide);
    }
  };
  struct Case {
    std::string what;
    std::vector<std::vector<Col>> batches;
    std::optional<std::size_t> fail_at;
    std::string message;
  };
  const std::vector<Case> cases{
      {"producer fails after a batch", typed_batches(), 1, "producer broke"},
      {"offsets decrease",
       broken(typed_batches(),
              [](auto& b) {
                auto& off = b[1][2].buffers[1];
                std::int32_t v = 1000;
                std::memcpy(off.data() + 4, &v, 4);
              }),
       std::nullopt, "column 'region': malformed Arrow array"},
      {"dictionary index out of range",
       broken(typed_batches(), [](auto& b) { b[1][5].buffers[1][0] = 9; }), std::nullopt,
       "dictionary index out of range"},
      {"child shorter than the batch", broken(typed_batches(), [](auto& b) { b[1][1].length = 1; }),
       std::nullopt, "length or offset out of range"},
      {"negative offset", broken(typed_batches(), [](auto& b) { b[1][3].offset = -1; }),
       std::nullopt, "length or offset out of range"},
      {"missing data buffer", broken(typed_batches(), [](auto& b) { b[1][1].buffers[1].clear(); }),
       std::nullopt, "missing data buffer"},
      {"invalid UTF-8", broken(typed_batches(), [](auto& b) { b[1][2].buffers[2][0] = 0xff; }),
       std::nullopt, "not valid UTF-8"},
      // "nort\xC3" + "\xA9ast": the bytes together are valid, each string alone is not.
      {"string split inside a character",
       broken(typed_batches(),
              [](auto& b) {
                b[1][2].buffers[2][4] = 0xC3;
                b[1][2].buffers[2][5] = 0xA9;
              }),
       std::nullopt, "not valid UTF-8"},
      {"large offsets decrease",
       broken(typed_batches(),
              [&](auto& b) {
                large_region(b);
                std::int64_t v = 1000;
                std::memcpy(b[1][2].buffers[1].data() + 8, &v, 8);
              }),
       std::nullopt, "column 'region': malformed Arrow array: string offsets decrease"},
      {"large string split inside a character",
       broken(typed_batches(),
              [&](auto& b) {
                large_region(b);
                b[1][2].buffers[2][4] = 0xC3;
                b[1][2].buffers[2][5] = 0xA9;
              }),
       std::nullopt, "column 'region': malformed Arrow array: string is not valid UTF-8"},
      {"unsupported type",
       broken(typed_batches(),
              [](auto& b) {
                for (auto& batch : b) batch[7].format = "+l";
              }),
       std::nullopt, "column 'ratio' has Arrow type '+l' that cannot be ingested"},
  };
  // A sample of one row stages (and logs) the first batch before the others are read.
  for (const std::uint64_t sample : {config().sample_size, std::uint64_t{1}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + ", sample " + std::to_string(sample));
      TempDir dir;
      Database db = *Database::create_with_options(dir / "db", true);
      const Outcome before = finish(db, dir, IngestReport{});
      Producer p(c.batches, c.fail_at);
      ArrowArrayStream s = p.stream();
      InferConfig sampled = config();
      sampled.sample_size = sample;
      const Outcome after = finish(db, dir, ingest_arrow_stream(db, s, sampled, 1));
      ASSERT_FALSE(after.report.has_value());
      EXPECT_NE(after.report.error().full_text().find(c.message), std::string::npos)
          << after.report.error().full_text();
      EXPECT_TRUE(p.released);
      EXPECT_EQ(after.meta, before.meta);
      EXPECT_EQ(after.data, before.data);
      EXPECT_EQ(after.raw_log, before.raw_log);
    }
  }
}

// The next piece of a stream is resolving while the current one's lines are written: a write
// failing at any piece, the first and the last among them, still changes nothing.
TEST(FrameIngest, FailedLogWriteAtAnyPieceLeavesTheDatabaseAsItWas) {
  std::vector<std::optional<std::int64_t>> shop, qty;
  for (std::int64_t i = 0; i < 2000; ++i) {
    shop.push_back(i % 3);
    qty.push_back(i % 17);
  }
  const std::vector<std::vector<Col>> batches(
      4, {fixed<std::int64_t>("shop", "l", shop), fixed<std::int64_t>("qty", "l", qty)});
  constexpr std::uint64_t kRowsAtOnce = 500;  // 16 pieces
  for (const int good : {0, 1, 8, 15}) {
    SCOPED_TRACE(good);
    TempDir dir;
    Database db = *Database::create_with_options(dir / "db", true);
    {
      Producer p(batches);
      ArrowArrayStream s = p.stream();
      ASSERT_TRUE(ingest_arrow_stream(db, s, config(), kRowsAtOnce));
    }
    const Outcome before = finish(db, dir, IngestReport{});
    Producer p(batches);
    ArrowArrayStream s = p.stream();
    Result<IngestReport> report;
    {
      FullDiskAfter full(good);
      report = ingest_arrow_stream(db, s, config(), kRowsAtOnce);
    }
    const Outcome after = finish(db, dir, std::move(report));
    ASSERT_FALSE(after.report.has_value());
    EXPECT_NE(after.report.error().full_text().find(std::strerror(ENOSPC)), std::string::npos)
        << after.report.error().full_text();
    EXPECT_TRUE(p.released);
    EXPECT_EQ(after.meta, before.meta);
    EXPECT_EQ(after.data, before.data);
    EXPECT_EQ(after.raw_log, before.raw_log);
  }
}

// Cells of the kinds the typed stream above does not carry.
TEST(FrameIngest, InferenceAloneGivesTheSchemaIngestionInfersAndReadsOnlyTheSample) {
  Producer ingested(typed_batches());
  const Outcome frame = from_stream(ingested);
  ASSERT_TRUE(frame.report.has_value()) << frame.report.error().full_text();
  Producer inferred(typed_batches());
  ArrowArrayStream s = inferred.stream();
  const Result<core::Schema> schema = infer_arrow_schema(s, config());
  ASSERT_TRUE(schema.has_value()) << schema.error().full_text();
  EXPECT_EQ(*schema, frame.meta.schema);
  EXPECT_TRUE(inferred.released);
  EXPECT_FALSE(schema->dimensions.empty());

  // A sample inside the first batch never asks for the second, whose read would fail.
  InferConfig two_rows = config();
  two_rows.sample_size = 2;
  Producer failing_later(typed_batches(), 1);
  ArrowArrayStream f = failing_later.stream();
  const Result<core::Schema> sampled = infer_arrow_schema(f, two_rows);
  ASSERT_TRUE(sampled.has_value()) << sampled.error().full_text();
  EXPECT_EQ(sampled->variables.size() + sampled->dimensions.size(), 8u);
  EXPECT_NE(*sampled, *schema);
  // A failure within the sample is the producer's error.
  Producer failing_first(typed_batches(), 0);
  ArrowArrayStream g = failing_first.stream();
  const Result<core::Schema> failed = infer_arrow_schema(g, config());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().full_text().find("producer broke"), std::string::npos);
  EXPECT_TRUE(failing_first.released);
}

TEST(FrameIngest, ColumnKindsReadAsIngestionSeesThem) {
  auto text_of = [](Col c, std::size_t row) {
    ArrowSchema schema;
    ArrowArray array;
    export_column(c, schema, array);
    auto column = ArrowColumn::make(schema, array, 0, array.length);
    EXPECT_TRUE(column.has_value()) << column.error().full_text();
    if (!column) return std::string("<error>");
    ArrowColumn::Scratch scratch;
    std::string out;
    write_cell(column->cell(row, scratch), out);
    return out;
  };
  const std::int64_t day = 19797;  // 2024-03-15
  EXPECT_EQ(text_of(fixed<std::int64_t>("d", "tdm", {day * 86400000}), 0), "\"2024-03-15\"");
  EXPECT_EQ(text_of(fixed<std::int64_t>("t", "tsn:", {(day * 86400 + 3723) * 1000000000 + 5}), 0),
            "\"2024-03-15T01:02:03\"");
  EXPECT_EQ(text_of(fixed<std::int64_t>("t", "tsm:Europe/Paris", {-1}), 0),
            "\"1969-12-31T23:59:59\"");
  EXPECT_EQ(text_of(fixed<std::uint16_t>("h", "e", {0x3e00}), 0), "1.5");
  EXPECT_EQ(text_of(fixed<std::uint16_t>("h", "e", {0x7c00}), 0), "null");  // infinity
  EXPECT_EQ(text_of(fixed<std::uint64_t>("u", "L", {UINT64_MAX}), 0), "18446744073709551615");
  EXPECT_EQ(text_of(fixed<std::int8_t>("i", "c", {-7}), 0), "-7");

  // String views: inline up to 12 bytes, else in a data buffer whose size is declared last.
  auto views = [](std::int32_t offset, std::int64_t declared) {
    Col c("s", "vu");
    c.length = 2;
    std::vector<std::uint8_t> v(32, 0);
    const std::int32_t short_len = 2, long_len = 14, buffer = 0;
    std::memcpy(v.data(), &short_len, 4);
    std::memcpy(v.data() + 4, "hi", 2);
    std::memcpy(v.data() + 16, &long_len, 4);
    std::memcpy(v.data() + 20, "long", 4);
    std::memcpy(v.data() + 24, &buffer, 4);
    std::memcpy(v.data() + 28, &offset, 4);
    const std::string data = "xxlong enough text";
    c.buffers = {{},
                 v,
                 std::vector<std::uint8_t>(data.begin(), data.end()),
                 bytes_of(std::vector<std::int64_t>{declared})};
    return c;
  };
  EXPECT_EQ(text_of(views(2, 18), 0), "\"hi\"");
  EXPECT_EQ(text_of(views(2, 18), 1), "\"long enough te\"");
  ArrowSchema schema;
  ArrowArray array;
  Col outside = views(5, 18);
  export_column(outside, schema, array);
  const auto refused = ArrowColumn::make(schema, array, 0, 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().full_text().find("string view outside its buffer"), std::string::npos);
}

// Payloads of chosen rows, appended to what a chunk already holds: values distinct for long
// enough that a member stops looking them up and then repeating, texts whose rendered pieces
// are just under, at and over the size copied at once, nulls and NaN, and rows without members.
// Columns exported and read back as ingestion reads them; the read columns point into the
// exported structs, which live as long as they do. A column that fails to read is left out.
struct ReadColumns {
  std::vector<ArrowSchema> schemas;
  std::vector<ArrowArray> arrays;
  std::vector<ArrowColumn> read;
  explicit ReadColumns(std::span<Col> columns) : schemas(columns.size()), arrays(columns.size()) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      export_column(columns[c], schemas[c], arrays[c]);
      auto column = ArrowColumn::make(schemas[c], arrays[c], 0, arrays[c].length);
      EXPECT_TRUE(column.has_value()) << column.error().full_text();
      if (column) read.push_back(std::move(*column));
    }
  }
};

// Identities read for many rows at once, and the texts of a column of plain strings, are those
// read row by row, for every kind of column, with and without nulls, from a column starting at
// its array's first row or a later one.
TEST(FrameIngest, IdentitiesOfManyRowsAreThoseOfEachRow) {
  for (const bool nulls : {false, true}) {
    auto maybe = [&](auto v, std::size_t i) {
      return nulls && i % 4 == 1 ? std::nullopt : std::optional<decltype(v)>(v);
    };
    std::vector<std::optional<std::int8_t>> i8;
    std::vector<std::optional<std::int16_t>> i16;
    std::vector<std::optional<std::int32_t>> i32;
    std::vector<std::optional<std::int64_t>> i64;
    std::vector<std::optional<double>> f64;
    std::vector<std::optional<float>> f32;
    std::vector<std::optional<std::string>> text;
    std::vector<std::optional<bool>> flag;
    for (std::size_t i = 0; i < 300; ++i) {
      const auto v = static_cast<std::int64_t>(i * 2654435761u % 1000) - 500;
      i8.push_back(maybe(static_cast<std::int8_t>(v), i));
      i16.push_back(maybe(static_cast<std::int16_t>(v * 61), i));
      i32.push_back(maybe(static_cast<std::int32_t>(v * 40503), i));
      i64.push_back(maybe(v * 6700417 * 1000003, i));
      f64.push_back(maybe(static_cast<double>(v) / 7, i));
      f32.push_back(maybe(static_cast<float>(v) / 3, i));
      text.push_back(maybe(std::string(static_cast<std::size_t>(v + 500) % 23, 'a' + i % 26), i));
      flag.push_back(maybe(v % 3 == 0, i));
    }
    Col columns[] = {fixed<std::int8_t>("c", "c", i8),
                     fixed<std::int16_t>("s", "s", i16),
                     fixed<std::int32_t>("d", "tdD", i32),
                     fixed<std::int64_t>("l", "l", i64),
                     fixed<double>("g", "g", f64),
                     fixed<float>("f", "f", f32),
                     utf8("u", text),
                     large_utf8("U", text, 3),
                     boolean("b", flag),
                     dictionary("k", i8, {"x", "y", "z"})};
    for (Col& c : columns) {
      if (c.name != "k") continue;
      // Indices 0 to 2 only, in the dictionary column.
      for (std::uint8_t& b : c.buffers[1]) b %= 3;
    }
    for (Col& c : columns) {
      ArrowSchema schema;
      ArrowArray array;
      export_column(c, schema, array);
      for (const std::int64_t skip : {0, 5}) {
        SCOPED_TRACE(c.name + (nulls ? " with nulls" : "") + ", from row " + std::to_string(skip));
        auto column = ArrowColumn::make(schema, array, skip, array.length - skip);
        ASSERT_TRUE(column.has_value()) << column.error().full_text();
        std::vector<std::uint32_t> rows;
        for (std::uint32_t r = 0; r + static_cast<std::uint32_t>(skip) < 300; r += 1 + r % 3) {
          rows.push_back(r);
        }
        std::vector<ArrowColumn::Identity> ids(rows.size());
        column->identities(rows, ids.data());
        for (std::size_t k = 0; k < rows.size(); ++k) {
          const ArrowColumn::Identity one = column->identity(rows[k]);
          ASSERT_TRUE(ids[k] == one) << "row " << rows[k];
          ASSERT_EQ(ids[k].text, one.text) << "row " << rows[k];
        }
        // Only strings by offsets without nulls are read as plain texts, each row once, in
        // order, with its identity's text.
        std::vector<std::string_view> texts;
        const bool plain = column->each_plain_text(rows, [&](std::size_t k, std::string_view t) {
          EXPECT_EQ(k, texts.size());
          texts.push_back(t);
        });
        EXPECT_EQ(plain, !nulls && (c.name == "u" || c.name == "U"));
        EXPECT_EQ(texts.size(), plain ? rows.size() : 0u);
        for (std::size_t k = 0; k < texts.size(); ++k) {
          ASSERT_EQ(texts[k], ids[k].text) << "row " << rows[k];
        }
      }
      if (schema.release != nullptr) schema.release(&schema);
      if (array.release != nullptr) array.release(&array);
    }
  }
}

// The numbers decoded from a column of integers of any width and signedness are its cells'
// integers rounded to doubles, the extremes of each type and integers past 2^53 among them; a
// null decodes as NaN.
TEST(FrameIngest, DecodedIntegersAreTheirCellsValues) {
  auto column_of = [](const char* format, auto type) {
    using T = decltype(type);
    using Limits = std::numeric_limits<T>;
    std::vector<std::optional<T>> values{Limits::min(),
                                         Limits::max(),
                                         T{0},
                                         T{1},
                                         std::nullopt,
                                         static_cast<T>(Limits::max() - 1),
                                         static_cast<T>(Limits::min() + 1)};
    if constexpr (sizeof(T) == 8) {
      values.push_back(static_cast<T>((std::uint64_t{1} << 53) + 1));
      values.push_back(static_cast<T>(std::uint64_t{1} << 63 | 12345));
    }
    return fixed<T>(format, format, values);
  };
  Col columns[] = {column_of("c", std::int8_t{}),  column_of("C", std::uint8_t{}),
                   column_of("s", std::int16_t{}), column_of("S", std::uint16_t{}),
                   column_of("i", std::int32_t{}), column_of("I", std::uint32_t{}),
                   column_of("l", std::int64_t{}), column_of("L", std::uint64_t{})};
  const ReadColumns exported(columns);
  ASSERT_EQ(exported.read.size(), std::size(columns));
  for (std::size_t c = 0; c < std::size(columns); ++c) {
    SCOPED_TRACE(columns[c].format);
    const ArrowColumn& column = exported.read[c];
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(columns[c].length));
    std::iota(rows.begin(), rows.end(), 0u);
    std::vector<double> decoded(rows.size());
    ASSERT_TRUE(column.decode_numbers(rows, decoded.data()));
    for (const std::uint32_t r : rows) {
      ArrowColumn::Scratch scratch;
      const Cell cell = column.cell(r, scratch);
      if (cell.kind == Cell::Kind::Null) {
        EXPECT_TRUE(std::isnan(decoded[r])) << "row " << r;
        continue;
      }
      ASSERT_TRUE(cell.kind == Cell::Kind::I64 || cell.kind == Cell::Kind::U64) << "row " << r;
      const double expected = cell.kind == Cell::Kind::I64 ? static_cast<double>(cell.i64)
                                                           : static_cast<double>(cell.u64);
      EXPECT_EQ(decoded[r], expected) << "row " << r;
    }
  }
}

// A chunk's payloads cut at their ends; the test fails when the ends do not step through the
// whole buffer.
std::vector<std::string> payload_texts(const ChunkResult& chunk) {
  std::vector<std::string> texts;
  std::size_t begin = 0;
  for (const std::size_t end : chunk.payload_ends) {
    EXPECT_LE(begin, end);
    if (end < begin || end > chunk.payloads.size()) return texts;
    texts.push_back(chunk.payloads.substr(begin, end - begin));
    begin = end;
  }
  EXPECT_EQ(chunk.payloads.size(), begin);
  return texts;
}

// Prepared payloads of `rows` rendered as one chunk, each the text `object` gives its row.
template <typename Object>
void expect_rendered(const std::vector<PayloadMember>& members,
                     const std::vector<ArrowColumn>& read, const std::vector<std::uint32_t>& rows,
                     const Object& object) {
  const FramePayloads payloads(members, read, rows, nullptr);
  ChunkResult chunk;
  payloads.add_to(chunk, 0, rows.size());
  const std::vector<std::string> texts = payload_texts(chunk);
  ASSERT_EQ(texts.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ASSERT_EQ(texts[k], object(rows[k])) << "row " << rows[k];
  }
}

TEST(FrameIngest, PayloadsAreTheRowsCompactObjects) {
  std::vector<std::optional<std::string>> text;
  std::vector<std::optional<double>> x;
  for (std::size_t i = 0; i < 700; ++i) {
    if (i % 50 == 7) {
      text.push_back(std::nullopt);
    } else if (i < 200) {
      text.push_back("distinct " + std::to_string(i));
    } else {
      text.push_back(std::string(23 + i % 5, static_cast<char>('a' + i % 3)));
    }
    x.push_back(i % 61 == 1 ? kNaN : i < 300 ? static_cast<double>(i) / 8 : 0.5 * (i % 4));
  }
  Col columns[] = {utf8("s", text), fixed<double>("x", "g", x)};
  const ReadColumns exported(columns);
  ASSERT_EQ(exported.read.size(), std::size(columns));
  const std::vector<ArrowColumn>& read = exported.read;
  std::vector<std::uint32_t> rows;
  for (std::uint32_t r = 0; r < 700; ++r) {
    if (r % 9 != 4) rows.push_back(r);
  }
  auto object = [&](std::uint32_t r) {
    core::json::Object o{{"s", text[r] ? core::json::Value(*text[r]) : core::json::Value()},
                         {"x", std::isnan(*x[r]) ? core::json::Value() : core::json::Value(*x[r])}};
    return core::json::to_string(core::json::Value(o));
  };
  const std::vector<PayloadMember> members{{"\"s\":", 0}, {"\"x\":", 1}};
  const std::span<const std::uint32_t> all(rows);
  ChunkResult chunk;
  add_payloads(members, read, all.first(300), chunk);
  add_payloads(members, read, all.subspan(300), chunk);
  add_payloads({}, read, all.first(3), chunk);
  const std::vector<std::string> texts = payload_texts(chunk);
  ASSERT_EQ(texts.size(), rows.size() + 3);
  for (std::size_t k = 0; k < texts.size(); ++k) {
    ASSERT_EQ(texts[k], k < rows.size() ? object(rows[k]) : "{}") << "row " << k;
  }

  // A chunk of whole lines, its ids gaining a digit within a call; later calls continue them.
  ChunkResult lines;
  lines.whole_lines = true;
  lines.first_line_id = 95;
  add_payloads(members, read, all.first(10), lines);
  add_payloads(members, read, all.subspan(10), lines);
  add_payloads({}, read, all.first(2), lines);
  const std::vector<std::string> line_texts = payload_texts(lines);
  ASSERT_EQ(line_texts.size(), rows.size() + 2);
  for (std::size_t k = 0; k < line_texts.size(); ++k) {
    std::string expected;
    storage::RawLog::render_line(95 + k, k < rows.size() ? object(rows[k]) : "{}", expected);
    ASSERT_EQ(line_texts[k], expected) << "row " << k;
  }
}

// Rows of more members than a line keeps at hand (twenty, each column feeding ten of them) are
// written as their compact objects too, as payloads and as whole lines.
TEST(FrameIngest, PayloadsOfManyMembersAreTheRowsCompactObjects) {
  std::vector<std::optional<std::string>> text;
  std::vector<std::optional<double>> x;
  for (std::size_t i = 0; i < 40; ++i) {
    text.push_back(i % 7 == 3 ? std::nullopt : std::optional<std::string>("t" + std::to_string(i)));
    x.push_back(static_cast<double>(i) / 4);
  }
  Col columns[] = {utf8("s", text), fixed<double>("x", "g", x)};
  const ReadColumns exported(columns);
  const std::vector<ArrowColumn>& read = exported.read;
  std::vector<PayloadMember> members;
  for (std::size_t m = 0; m < 20; ++m) {
    members.emplace_back("\"m" + std::to_string(10 + m) + "\":", m % 2);
  }
  std::vector<std::uint32_t> rows(text.size());
  std::iota(rows.begin(), rows.end(), 0u);
  auto object = [&](std::uint32_t r) {
    core::json::Object o;
    for (std::size_t m = 0; m < 20; ++m) {
      core::json::Value v;
      if (m % 2 == 0 && text[r]) v = *text[r];
      if (m % 2 == 1) v = *x[r];
      o.emplace_back("m" + std::to_string(10 + m), std::move(v));
    }
    return core::json::to_string(core::json::Value(o));
  };
  for (const bool lines : {false, true}) {
    ChunkResult chunk;
    chunk.whole_lines = lines;
    chunk.first_line_id = 7;
    add_payloads(members, read, rows, chunk);
    const std::vector<std::string> texts = payload_texts(chunk);
    ASSERT_EQ(texts.size(), rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      std::string expected = object(rows[k]);
      if (lines) {
        expected.clear();
        storage::RawLog::render_line(7 + k, object(rows[k]), expected);
      }
      ASSERT_EQ(texts[k], expected) << "row " << k << (lines ? " as a line" : "");
    }
  }
}

// Pieces prepared once serve chunks of any ranges, filled in any order: a member whose values
// keep being new stops looking them up, texts longer than a short copy, nulls and NaN, doubles
// that are short decimals and ones that are not, and line ids that gain a digit within a chunk.
TEST(FrameIngest, PreparedPayloadsServeChunksInAnyOrder) {
  constexpr std::size_t kRows = 3000;
  std::vector<std::optional<std::string>> text;
  std::vector<std::optional<double>> x;
  for (std::size_t i = 0; i < kRows; ++i) {
    if (i % 97 == 5) {
      text.push_back(std::nullopt);
    } else if (i < 1500) {
      text.push_back("new " + std::to_string(i));
    } else if (i % 50 == 0) {
      text.push_back(std::string(40 + i % 3, 'q'));
    } else {
      text.push_back("label " + std::to_string(i % 12));
    }
    x.push_back(i % 61 == 1   ? kNaN
                : i % 13 == 0 ? static_cast<double>(i) * 0.1 + 0.2
                              : static_cast<double>(i % 700) / 100);
  }
  Col columns[] = {utf8("s", text), fixed<double>("x", "g", x)};
  const ReadColumns exported(columns);
  ASSERT_EQ(exported.read.size(), std::size(columns));
  const std::vector<ArrowColumn>& read = exported.read;
  std::vector<std::uint32_t> rows;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    if (r % 7 != 3) rows.push_back(r);
  }
  auto object = [&](std::uint32_t r) {
    core::json::Object o{{"s", text[r] ? core::json::Value(*text[r]) : core::json::Value()},
                         {"x", std::isnan(*x[r]) ? core::json::Value() : core::json::Value(*x[r])}};
    return core::json::to_string(core::json::Value(o));
  };
  const std::vector<PayloadMember> members{{"\"s\":", 0}, {"\"x\":", 1}};
  const FramePayloads payloads(members, read, rows, nullptr);
  // Row k of the prepared rows gets line id kFirstId + k: id 10000 falls inside the third range.
  constexpr std::uint64_t kFirstId = 9700;
  struct Range {
    std::size_t begin, end;
    bool lines;
  };
  const Range ranges[] = {{1000, 2400, true},        {0, 1, true},        {1, 1000, true},
                          {2400, rows.size(), true}, {1500, 1600, false}, {0, 0, true}};
  for (const Range& range : ranges) {
    ChunkResult chunk;
    chunk.whole_lines = range.lines;
    chunk.first_line_id = kFirstId + range.begin;
    payloads.add_to(chunk, range.begin, range.end);
    const std::vector<std::string> texts = payload_texts(chunk);
    ASSERT_EQ(texts.size(), range.end - range.begin);
    for (std::size_t k = range.begin; k < range.end; ++k) {
      std::string expected = object(rows[k]);
      if (range.lines) {
        expected.clear();
        storage::RawLog::render_line(kFirstId + k, object(rows[k]), expected);
      }
      ASSERT_EQ(texts[k - range.begin], expected) << "row " << k;
    }
  }
}

// Floating-point members are rendered straight from their numbers: every width, a member name
// longer than the lead copied at once, nulls, NaN and infinities, zeros of both signs, random
// bit patterns, runs of one value, and more repeating values than the recent ones kept.
TEST(FrameIngest, FloatPayloadsAreTheNumbersCompactText) {
  constexpr std::size_t kRows = 4000;
  std::mt19937_64 rng(11);
  const std::vector<double> edges = {0.0,
                                     -0.0,
                                     0.1 + 0.2,
                                     std::numeric_limits<double>::denorm_min(),
                                     -std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::infinity(),
                                     1e15,
                                     999999999999999.9,
                                     -12345678901234.5,
                                     0.000012345678901234,
                                     -0.0000123456789012345,
                                     1e-5,
                                     123456789012345.0};
  // Half-precision bits with their values: one, minus one, a third, minus zero, the smallest
  // subnormal, infinity, NaN.
  const std::pair<std::uint16_t, double> halves[] = {
      {0x3C00, 1.0},  {0xBC00, -1.0}, {0x3555, 0.333251953125}, {0x8000, -0.0}, {0x0001, 0x1p-24},
      {0x7C00, kNaN}, {0x7E00, kNaN}};
  std::vector<std::optional<double>> d;
  std::vector<std::optional<float>> f;
  std::vector<std::optional<std::uint16_t>> h;
  std::vector<double> h_value;
  for (std::size_t i = 0; i < kRows; ++i) {
    const std::uint64_t bits = rng();
    double random;
    std::memcpy(&random, &bits, sizeof random);
    switch (i % 5) {
      case 0:
        d.push_back(random);
        break;
      case 1:
        d.push_back(static_cast<double>(rng() % 700) / 100);
        break;
      case 2:
        d.push_back(std::nullopt);
        break;
      default:
        d.push_back(edges[rng() % edges.size()]);
        break;
    }
    if (i >= 1000 && i < 1200) d.back() = 2.5;
    f.push_back(i % 7 == 0 ? std::nullopt
                           : std::optional<float>(static_cast<float>(rng() % 1000) / 8 - 60));
    const auto& half = halves[rng() % std::size(halves)];
    h.push_back(i % 11 == 0 ? std::nullopt : std::optional<std::uint16_t>(half.first));
    h_value.push_back(i % 11 == 0 ? kNaN : half.second);
  }
  const std::string long_name = "a" + std::string(40, 'x');
  Col columns[] = {fixed<double>(long_name, "g", d), fixed<float>("f", "f", f),
                   fixed<std::uint16_t>("h", "e", h)};
  const ReadColumns exported(columns);
  ASSERT_EQ(exported.read.size(), std::size(columns));
  for (const ArrowColumn& column : exported.read) EXPECT_TRUE(column.holds_floats());
  std::vector<std::uint32_t> rows;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    if (r % 9 != 4) rows.push_back(r);
  }
  auto number = [](std::optional<double> x) {
    return x && std::isfinite(*x) ? core::json::Value(*x) : core::json::Value();
  };
  auto object = [&](std::uint32_t r) {
    core::json::Object o{{long_name, number(d[r])},
                         {"f", number(f[r] ? std::optional<double>(*f[r]) : std::nullopt)},
                         {"h", number(h_value[r])}};
    return core::json::to_string(core::json::Value(o));
  };
  std::string lead;
  core::json::write_string(long_name, lead);
  const std::vector<PayloadMember> members{{lead + ":", 0}, {"\"f\":", 1}, {"\"h\":", 2}};
  expect_rendered(members, exported.read, rows, object);
}

// Members whose values are told apart by their bits (integers, booleans, dates, dictionary
// codes) reuse recent renderings: more distinct values than the recent ones kept, runs of one
// value, and nulls, which must not pass for the value whose bits a null slot happens to hold.
TEST(FrameIngest, PayloadsOfFixedWidthMembersAreTheirValuesText) {
  constexpr std::size_t kRows = 3000;
  std::mt19937_64 rng(23);
  std::vector<std::optional<std::int64_t>> n;
  std::vector<std::optional<bool>> b;
  std::vector<std::optional<std::int32_t>> day;
  std::vector<std::optional<std::int8_t>> tier;
  for (std::size_t i = 0; i < kRows; ++i) {
    const bool null = rng() % 9 == 0;
    const auto value = static_cast<std::int64_t>(rng() % 1000) - 500;
    n.push_back(null ? std::nullopt : std::optional<std::int64_t>(i < 1500 ? value : value % 7));
    if (i >= 2000 && i < 2100) n.back() = 0;
    b.push_back(rng() % 5 == 0 ? std::nullopt : std::optional<bool>(rng() % 2 == 0));
    day.push_back(rng() % 7 == 0 ? std::nullopt
                                 : std::optional<std::int32_t>(19000 + static_cast<int>(i / 40)));
    tier.push_back(rng() % 6 == 0
                       ? std::nullopt
                       : std::optional<std::int8_t>(static_cast<std::int8_t>(rng() % 3)));
  }
  Col columns[] = {fixed<std::int64_t>("n", "l", n), boolean("b", b),
                   fixed<std::int32_t>("d", "tdD", day),
                   dictionary("t", tier, {"gold", "silver", "bronze"})};
  const ReadColumns exported(columns);
  ASSERT_EQ(exported.read.size(), std::size(columns));
  for (const ArrowColumn& column : exported.read) EXPECT_TRUE(column.identities_are_bits());
  std::vector<std::uint32_t> rows;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    if (r % 5 != 2) rows.push_back(r);
  }
  const char* const labels[] = {"gold", "silver", "bronze"};
  auto object = [&](std::uint32_t r) {
    std::string date;
    if (day[r]) append_civil_date(*day[r], date);
    core::json::Object o{
        {"b", b[r] ? core::json::Value(*b[r]) : core::json::Value()},
        {"d", day[r] ? core::json::Value(date) : core::json::Value()},
        {"n", n[r] ? core::json::Value(*n[r]) : core::json::Value()},
        {"t", tier[r] ? core::json::Value(labels[*tier[r]]) : core::json::Value()}};
    return core::json::to_string(core::json::Value(o));
  };
  const std::vector<PayloadMember> members{
      {"\"b\":", 1}, {"\"d\":", 2}, {"\"n\":", 0}, {"\"t\":", 3}};
  expect_rendered(members, exported.read, rows, object);
}

// Every length up to and past the word-sized comparisons, differing at each position in turn.
TEST(FrameIngest, ValuesCompareByEveryByte) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const std::string a = text.substr(0, n);
    std::string b = a;
    EXPECT_TRUE(same_bytes(a.data(), b.data(), n)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      b[at] = '#';
      EXPECT_FALSE(same_bytes(a.data(), b.data(), n)) << n << " at " << at;
      b[at] = a[at];
    }
  }
  ArrowColumn::Identity x, y;
  x.text = "label one";
  y.text = "label onE";
  EXPECT_NE(x, y);
  y.text = "label one";
  EXPECT_EQ(x, y);
  y.null = true;
  EXPECT_NE(x, y);
}

TEST(FrameIngest, CivilDatesAroundTheEpochAndLeapDays) {
  const std::vector<std::pair<std::int64_t, std::string>> days{{0, "1970-01-01"},
                                                               {-1, "1969-12-31"},
                                                               {19782, "2024-02-29"},
                                                               {-719468, "0000-03-01"},
                                                               {2932896, "9999-12-31"}};
  for (const auto& [d, text] : days) {
    std::string out;
    append_civil_date(d, out);
    EXPECT_EQ(out, text);
  }
  std::string t;
  append_civil_time(-1, t);
  EXPECT_EQ(t, "1969-12-31T23:59:59");
}

}  // namespace
}  // namespace vorn::ingest
