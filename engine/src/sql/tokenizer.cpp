/*
 * Turns query text into tokens. After trimming white space and trailing semicolons, each
 * white-space separated word, minus one trailing comma, goes through `classify`, which tries
 * keyword, then dimension reference, then number, then identifier. A word ending in "," adds a
 * Comma token after its own. `char_at` walks UTF-8 for `quote_text`, which `Token::display` uses
 * for payloads in messages. The keyword and kind-name tables depend on following the order of
 * `TokenKind`.
 */
#include "sql/tokenizer.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/ascii.h"
#include "core/utf8.h"

namespace vorn::sql {
namespace {

// Keyword texts in the order of `TokenKind`.
constexpr std::array<std::string_view, kKeywordCount> kKeywords = {
    "COMPARE",     "BETWEEN", "AND",          "EXPLAIN",    "VS",       "TRACK", "FROM",
    "GRANULARITY", "SHOW",    "AT",           "RANK",       "BY",       "OVER",  "MI",
    "CMI",         "GIVEN",   "CORRELATIONS", "LIMIT",      "PAIRWISE", "ON",    "USING",
    "NEAREST",     "STATS",   "SCHEMA",       "DIMENSIONS", "ENTROPY",  "WHERE", "TOP",
    "BOTTOM",      "ACROSS",  "EXPORT",       "AS",         "CSV",      "JSON"};

// Names of the non-keyword kinds in their enum order; `kind_name` indexes this table by the kind's
// value minus the keyword count.
constexpr std::array<std::string_view, 6> kOtherKindNames = {"Ident", "DimRef",    "Number",
                                                             "Comma", "Semicolon", "Eof"};

constexpr std::array<std::string_view, kKeywordCount> kKeywordKindNames = {
    "Compare",     "Between", "And",          "Explain",    "Vs",       "Track", "From",
    "Granularity", "Show",    "At",           "Rank",       "By",       "Over",  "Mi",
    "Cmi",         "Given",   "Correlations", "Limit",      "Pairwise", "On",    "Using",
    "Nearest",     "Stats",   "Schema",       "Dimensions", "Entropy",  "Where", "Top",
    "Bottom",      "Across",  "Export",       "As",         "Csv",      "Json"};

// The longest keyword is CORRELATIONS at 12. The upper bound also sizes the fold buffer in
// `keyword`.
constexpr std::size_t kShortestKeyword = 2;
constexpr std::size_t kLongestKeyword = 12;

// One character of `text` at byte offset `i`: its code point and byte length. A byte that starts
// no well-formed sequence is a character of its own, reported with `valid` false.
struct Char {
  char32_t cp;
  std::size_t len;
  bool valid;
};

// The caller keeps `i` below `text.size()`. ASCII bytes skip the multibyte check.
Char char_at(std::string_view text, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  if (*p < 0x80) return {*p, 1, true};
  const std::size_t n = core::utf8::multibyte_length(p, end);
  // A byte that starts no well-formed sequence is taken alone, so the walk resumes at the next
  // byte.
  if (n == 0) return {*p, 1, false};
  return {core::utf8::decode(p, n), n, true};
}

bool is_format_char(char32_t cp) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}};
  for (const auto& [lo, hi] : kRanges) {
    if (cp >= lo && cp <= hi) return true;
  }
  return false;
}

bool is_printable(char32_t cp) {
  // C0 and C1 controls, DEL included; ASCII tab and line breaks fall here.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  // Only non-ASCII white space is tested, so the ASCII space U+0020 stays printable.
  if (cp > 0x7F && core::utf8::is_white_space(cp)) return false;
  if (is_format_char(cp)) return false;
  if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return false;            // private use
  // The mask catches the last two code points of every plane: U+FFFE, U+1FFFF and U+10FFFE all
  // give 0xFFFE.
  if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;  // noncharacters
  return true;
}

// Lower-case hex without leading zeros; eight characters hold any 32-bit value.
void append_hex(std::string& out, std::uint32_t v) {
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, r.ptr);
}

std::optional<TokenKind> keyword(std::string_view word) {
  // This length filter also guarantees that `word` fits the twelve-byte `upper` buffer.
  if (word.size() < kShortestKeyword || word.size() > kLongestKeyword) return std::nullopt;
  char upper[kLongestKeyword];
  for (std::size_t i = 0; i < word.size(); ++i) upper[i] = core::ascii_upper(word[i]);
  const std::string_view folded(upper, word.size());
  for (std::size_t k = 0; k < kKeywords.size(); ++k) {
    if (kKeywords[k].size() == folded.size() && kKeywords[k] == folded) {
      // The table index is the enum value, which is why `kKeywords` must follow `TokenKind` order.
      return static_cast<TokenKind>(k);
    }
  }
  return std::nullopt;
}

// An optional "+" then one or more ASCII digits, with a value that fits in 64 bits.
std::optional<std::uint64_t> number(std::string_view word) {
  // A lone "+" is left empty and rejected, so `classify` makes it an identifier.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto r = std::from_chars(word.data(), word.data() + word.size(), value);
  // A value above 2^64-1, such as 18446744073709551616, fails as out of range and falls back to an
  // identifier.
  if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return std::nullopt;
  return value;
}

Result<Token> classify(std::string_view word) {
  // The keyword test sees the whole word, so "at:x" becomes DimRef("at", "x") while a bare "at" is
  // always the keyword.
  if (const auto k = keyword(word)) return Token::of(*k);
  // The split is at the first colon only: "a:b:c" gives dimension "a" and value "b:c".
  if (const auto colon = word.find(':'); colon != std::string_view::npos) {
    // An empty side, as in ":x", "x:" or ":" alone, is a query error rather than an identifier.
    if (colon == 0 || colon + 1 == word.size()) {
      return fail(ErrorCode::Query, "invalid dimension reference: '" + std::string(word) + "'");
    }
    return Token::dim_ref(std::string(word.substr(0, colon)), std::string(word.substr(colon + 1)));
  }
  if (const auto n = number(word)) return Token::num(*n);
  return Token::ident(std::string(word));
}

}  // namespace

// Eof is value 39, so it maps to kOtherKindNames[39 - 34], which is "Eof".
std::string_view kind_name(TokenKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  if (i < kKeywordKindNames.size()) return kKeywordKindNames[i];
  return kOtherKindNames[i - kKeywordKindNames.size()];
}

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const Char c = char_at(text, i);
    if (!c.valid) {
      out += "\\x";
      if (c.cp < 0x10) out += '0';
      append_hex(out, c.cp);
    } else if (c.cp == '"') {
      out += "\\\"";
    } else if (c.cp == '\\') {
      out += "\\\\";
    } else if (c.cp == 0) {
      out += "\\0";
    } else if (c.cp == '\t') {
      out += "\\t";
    } else if (c.cp == '\r') {
      out += "\\r";
    } else if (c.cp == '\n') {
      out += "\\n";
    } else if (!is_printable(c.cp)) {
      out += "\\u{";
      append_hex(out, c.cp);
      out += '}';
    } else {
      // A printable character is copied as its original bytes.
      out.append(text.substr(i, c.len));
    }
    i += c.len;
  }
  out += '"';
  return out;
}

std::string Token::display() const {
  switch (kind) {
    case TokenKind::Ident:
      return "Ident(" + quote_text(text) + ")";
    case TokenKind::DimRef:
      return "DimRef(" + quote_text(text) + ", " + quote_text(value) + ")";
    case TokenKind::Number:
      return "Number(" + std::to_string(number) + ")";
    default:
      return std::string(kind_name(kind));
  }
}

bool operator==(const Token& a, const Token& b) {
  // Payloads count only for kinds that carry one. Two tokens of the same keyword kind are equal
  // whatever their text fields hold.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TokenKind::Ident:
      return a.text == b.text;
    case TokenKind::DimRef:
      return a.text == b.text && a.value == b.value;
    case TokenKind::Number:
      return a.number == b.number;
    default:
      return true;
  }
}

Result<std::vector<Token>> tokenize(std::string_view text) {
  while (const std::size_t n = core::utf8::white_space_length(text, 0)) text.remove_prefix(n);
  while (const std::size_t n = core::utf8::trailing_white_space_length(text)) {
    text.remove_suffix(n);
  }
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);

  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = core::utf8::white_space_length(text, i)) {
      i += n;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && core::utf8::white_space_length(text, i) == 0) ++i;
    std::string_view word = text.substr(start, i - start);

    if (word == ",") {
      tokens.push_back(Token::of(TokenKind::Comma));
      continue;
    }
    // `word` is non-empty because the scan advanced at least one byte. Only one comma is peeled:
    // ",," gives Ident(",") then Comma, and "a,b" stays one identifier.
    const bool comma = word.back() == ',';
    if (comma) word.remove_suffix(1);
    // A malformed dimension reference ends tokenizing with its error, and the tokens gathered so
    // far are dropped.
    VORN_ASSIGN_OR_RETURN(Token token, classify(word));
    tokens.push_back(std::move(token));
    if (comma) tokens.push_back(Token::of(TokenKind::Comma));
  }
  // Empty or all-blank input yields this Eof alone.
  tokens.push_back(Token::of(TokenKind::Eof));
  return tokens;
}

}  // namespace vorn::sql
