// Tokenizes and parses arbitrary bytes as a query text. Beyond not crashing, checks the invariants
// callers rely on: tokens end with exactly one Eof, messages are valid UTF-8 whatever the input,
// parsing fails exactly when tokenizing does or the grammar rejects the tokens, and is repeatable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "sql/parser.h"
#include "sql/tokenizer.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn::sql;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto tokens = tokenize(text);
  const auto statement = parse(text);
  if (!tokens) {
    check(!statement && statement.error() == tokens.error());
    return 0;
  }
  check(!tokens->empty() && tokens->back().is(TokenKind::Eof));
  for (std::size_t i = 0; i + 1 < tokens->size(); ++i) {
    const Token& t = (*tokens)[i];
    check(!t.is(TokenKind::Eof) && !t.is(TokenKind::Semicolon));
    if (t.is(TokenKind::Ident)) check(!t.text.empty());
    if (t.is(TokenKind::DimRef)) check(!t.text.empty() && !t.value.empty());
    check(vorn::core::utf8::is_valid(t.display()));
  }
  if (statement) {
    check(*statement == *statement);
    const auto again = parse(text);
    check(again && *again == *statement);
  } else {
    check(vorn::core::utf8::is_valid(statement.error().full_text()));
  }
  return 0;
}
