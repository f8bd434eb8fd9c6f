// Query-language tokens and the tokenizer.
//
// A query is a sequence of white-space separated words; every word becomes one token, plus at most
// one `Comma` for a "," ending the word. Keywords match case-insensitively (ASCII letters only);
// other words are classified by shape as a dimension reference, an unsigned number or an
// identifier. Input is UTF-8; bytes that do not form a well-formed UTF-8 sequence are ordinary
// (non-white-space) word bytes, so any byte string tokenizes without failing on encoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace vorn::sql {

// Declaration order is significant: the keywords come first, in the order of `kKeywordCount`.
enum class TokenKind : std::uint8_t {
  Compare,
  Between,
  And,
  Explain,
  Vs,
  Track,
  From,
  Granularity,
  Show,
  At,
  Rank,
  By,
  Over,
  Mi,
  Cmi,
  Given,
  Correlations,
  Limit,
  Pairwise,
  On,
  Using,
  Nearest,
  Stats,
  Schema,
  Dimensions,
  Entropy,
  Where,
  Top,
  Bottom,
  Across,
  Export,
  As,
  Csv,
  Json,
  Ident,      // payload: `text`, the word as typed
  DimRef,     // payload: `text` (dimension) and `value`
  Number,     // payload: `number`
  Comma,      // a "," ending a word, or a word that is exactly ","
  Semicolon,  // never produced: trailing ";" are dropped, inner ones stay part of their word
  Eof,        // always the last token
};

inline constexpr std::size_t kKeywordCount = 34;

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::string text;          // Ident: the word; DimRef: the dimension
  std::string value;         // DimRef: the value
  std::uint64_t number = 0;  // Number: the value

  static Token of(TokenKind kind) { return Token{kind, {}, {}, 0}; }
  static Token ident(std::string word) { return Token{TokenKind::Ident, std::move(word), {}, 0}; }
  static Token dim_ref(std::string dimension, std::string value) {
    return Token{TokenKind::DimRef, std::move(dimension), std::move(value), 0};
  }
  static Token num(std::uint64_t n) { return Token{TokenKind::Number, {}, {}, n}; }

  bool is(TokenKind k) const { return kind == k; }

  // The form used in parse error messages: `Compare`, `Eof`, `Ident("price")`,
  // `DimRef("region", "north")`, `Number(5)`.
  std::string display() const;

  // Same kind and, for Ident, DimRef and Number, equal payloads.
  friend bool operator==(const Token& a, const Token& b);
};

// Name of a kind as it appears in messages ("Compare", "Ident", "Eof", ...).
std::string_view kind_name(TokenKind kind);

// `text` in double quotes with \" \\ \0 \t \r \n escapes, every other non-printable code point
// as \u{hex} and every byte outside a well-formed UTF-8 sequence as \xhh (two hex digits).
// Non-printable means: a control character (U+0000-U+001F, U+007F-U+009F), a separator other
// than the ASCII space (the Unicode white space above U+007F, which includes every line and
// paragraph separator), an invisible format character (soft hyphen, zero-width and bidirectional
// controls, byte order mark, tags and the like), a private-use code point or a noncharacter.
std::string quote_text(std::string_view text);

// Splits one query text into tokens ending with `Eof`. Fails only on a malformed dimension
// reference (a word starting or ending with ":"), with "invalid dimension reference: '<word>'".
Result<std::vector<Token>> tokenize(std::string_view text);

}  // namespace vorn::sql
