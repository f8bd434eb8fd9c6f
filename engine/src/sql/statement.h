// The typed form of one query, as the parser builds it and the executor runs it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn::sql {

// `dimension:value` as written in a query; both parts keep their case, the value may hold ":".
struct DimRef {
  std::string dimension;
  std::string value;

  friend bool operator==(const DimRef&, const DimRef&) = default;
};

struct Statement {
  // COMPARE variable BETWEEN left AND right [WHERE filters]
  struct Compare {
    std::string variable;
    DimRef left;
    DimRef right;
    std::vector<DimRef> filters;
    friend bool operator==(const Compare&, const Compare&) = default;
  };
  // COMPARE variable ACROSS dimension [WHERE filters]
  struct CompareAcross {
    std::string variable;
    std::string dimension;
    std::vector<DimRef> filters;
    friend bool operator==(const CompareAcross&, const CompareAcross&) = default;
  };
  // EXPLAIN left VS right
  struct Explain {
    DimRef left;
    DimRef right;
    friend bool operator==(const Explain&, const Explain&) = default;
  };
  // TRACK variable FROM reference [GRANULARITY word]
  struct Track {
    std::string variable;
    DimRef reference;
    std::optional<std::string> granularity;
    friend bool operator==(const Track&, const Track&) = default;
  };
  // SHOW variable AT reference [WHERE filters] [TOP n | BOTTOM n]; at most one of top/bottom.
  struct Show {
    std::string variable;
    DimRef reference;
    std::vector<DimRef> filters;
    std::optional<std::uint64_t> top;
    std::optional<std::uint64_t> bottom;
    friend bool operator==(const Show&, const Show&) = default;
  };
  // RANK variable BY ENTROPY OVER dimension [WHERE filters]: one row per value of the
  // dimension, other dimensions summed
  struct Rank {
    std::string variable;
    std::string dimension;
    std::vector<DimRef> filters;
    friend bool operator==(const Rank&, const Rank&) = default;
  };
  // MI var_a [,] var_b AT reference
  struct Mi {
    std::string var_a;
    std::string var_b;
    DimRef reference;
    friend bool operator==(const Mi&, const Mi&) = default;
  };
  // CMI var_a [,] var_b GIVEN dimension
  struct Cmi {
    std::string var_a;
    std::string var_b;
    std::string given;
    friend bool operator==(const Cmi&, const Cmi&) = default;
  };
  // CORRELATIONS {LIMIT n | OVER dimension}
  struct Correlations {
    std::optional<std::string> over;
    std::uint64_t limit = 20;
    friend bool operator==(const Correlations&, const Correlations&) = default;
  };
  // PAIRWISE dimension ON variable [USING metric]
  struct Pairwise {
    std::string dimension;
    std::string variable;
    std::string metric = "jsd";
    friend bool operator==(const Pairwise&, const Pairwise&) = default;
  };
  // NEAREST [variable AT] reference ON dimension {LIMIT n | USING metric}
  struct Nearest {
    DimRef reference;
    std::string dimension;
    std::string metric = "jsd";
    std::uint64_t limit = 3;
    std::optional<std::string> variable;
    friend bool operator==(const Nearest&, const Nearest&) = default;
  };
  // EXPORT statement AS (CSV | JSON). `inner` is never null in a parsed statement.
  struct Export {
    std::unique_ptr<Statement> inner;
    bool json = false;
    friend bool operator==(const Export& a, const Export& b) {
      if (a.json != b.json) return false;
      if (!a.inner || !b.inner) return a.inner == b.inner;
      return *a.inner == *b.inner;
    }
  };
  struct Stats {
    friend bool operator==(const Stats&, const Stats&) = default;
  };
  struct Schema {
    friend bool operator==(const Schema&, const Schema&) = default;
  };
  // DIMENSIONS [name]
  struct Dimensions {
    std::optional<std::string> name;
    friend bool operator==(const Dimensions&, const Dimensions&) = default;
  };

  using Node = std::variant<Compare, CompareAcross, Explain, Track, Show, Rank, Mi, Cmi,
                            Correlations, Pairwise, Nearest, Export, Stats, Schema, Dimensions>;
  Node node;

  friend bool operator==(const Statement&, const Statement&) = default;
};

}  // namespace vorn::sql
