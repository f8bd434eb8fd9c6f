// The query-language parser: one statement from the tokens of one query text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "sql/statement.h"
#include "sql/tokenizer.h"

namespace vorn::sql {

// Deepest accepted nesting of EXPORT around a statement. Each level re-escapes the text of the
// level below, so the output can double per level; the bound keeps that and the executor's
// recursion small.
inline constexpr std::size_t kMaxExportDepth = 16;

// A cursor over a token list. Reading past the end yields `Eof`, so every lookahead is defined.
// Every failure is an error whose message is the parse error text (without any prefix).
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Reads one statement; tokens after it are left unread.
  Result<Statement> parse();

  Result<std::string> expect_ident();
  Status expect_token(const Token& expected);
  Result<DimRef> expect_dim_ref();
  // [WHERE d:v {AND d:v}]; empty without a leading WHERE.
  Result<std::vector<DimRef>> parse_where_clause();

  std::size_t pos() const { return pos_; }

 private:
  const Token& peek() const;
  const Token& take();
  Result<Statement> parse_simple(const Token& first);

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

// Tokenizes `text` (its error passes through unchanged) and parses one statement from it.
Result<Statement> parse(std::string_view text);

}  // namespace vorn::sql
