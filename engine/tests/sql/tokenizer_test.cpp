/*
 * Checks `tokenize` against tables of input text and expected tokens, plus `Token::display`,
 * `quote_text` and token equality. The small builders below make the expected tokens.
 * `expect_tokens` adds the closing Eof and compares a whole token list two ways. The cases cover
 * keyword case folding, comma and semicolon splitting, the range of numbers, Unicode white space,
 * invalid UTF-8, and malformed dimension references.
 */
#include "sql/tokenizer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace vorn::sql {
namespace {

using K = TokenKind;

// A keyword or punctuation token, which carries only its kind.
Token kw(K k) {
  return Token::of(k);
}
Token id(std::string s) {
  return Token::ident(std::move(s));
}
Token dr(std::string d, std::string v) {
  return Token::dim_ref(std::move(d), std::move(v));
}

// Joins the display forms with a trailing space, so a failed comparison prints both lists in a
// form a person can read.
std::string show(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) out += t.display() + " ";
  return out;
}

// Takes `expected` by value so Eof can be appended, because every successful tokenize ends with an
// Eof token. The display strings are compared first for a readable diff. `==` is then checked as
// well, so token kinds and payloads must match exactly.
void expect_tokens(const std::string& text, std::vector<Token> expected) {
  SCOPED_TRACE(quote_text(text));
  expected.push_back(kw(K::Eof));
  const auto got = tokenize(text);
  ASSERT_TRUE(got.has_value()) << got.error().full_text();
  EXPECT_EQ(show(*got), show(expected));
  EXPECT_TRUE(*got == expected);
}

TEST(Tokenizer, WordsBecomeTokens) {
  struct Case {
    std::string text;
    std::vector<Token> tokens;
  };
  // A lone "," is a Comma token. A word ending in a comma loses one trailing comma, which becomes
  // a Comma: "x,," gives "x," then Comma, and ",," gives "," then Comma. A comma inside a word
  // stays, as in "a,b". A dimension reference splits at the first colon only, so "a:b:c" has the
  // value "b:c". Keywords match whole words only.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\r\n\v\f ", {}},
      {";;;", {}},
      {"  ;; ", {}},
      {"compare Price between Region:North and Region:South;",
       {kw(K::Compare), id("Price"), kw(K::Between), dr("Region", "North"), kw(K::And),
        dr("Region", "South")}},
      {"MI a, b AT r:x", {kw(K::Mi), id("a"), kw(K::Comma), id("b"), kw(K::At), dr("r", "x")}},
      {"a , b", {id("a"), kw(K::Comma), id("b")}},
      {"a,b", {id("a,b")}},
      {",", {kw(K::Comma)}},
      {"x,,", {id("x,"), kw(K::Comma)}},
      {",,", {id(","), kw(K::Comma)}},
      {"r:x, LIMIT,", {dr("r", "x"), kw(K::Comma), kw(K::Limit), kw(K::Comma)}},
      // Only trailing semicolons go; white space is not trimmed again after them.
      {"SHOW x ; ;", {kw(K::Show), id("x"), id(";")}},
      {"STATS; SCHEMA", {id("STATS;"), kw(K::Schema)}},
      {"STATS;;\n", {kw(K::Stats)}},
      {"a:b:c time:12:30", {dr("a", "b:c"), dr("time", "12:30")}},
      {"rank ToP on", {kw(K::Rank), kw(K::Top), kw(K::On)}},
      {"SHOW\tx\r\nAT  r:v", {kw(K::Show), id("x"), kw(K::At), dr("r", "v")}},
      // Only ASCII letters fold: U+017F (long s) upper-cases to "S" in Unicode but not here.
      {"\xC5\xBFtats st\xC3\xA0ts", {id("\xC5\xBFtats"), id("st\xC3\xA0ts")}},
      {"COMPAREX COMPAR x", {id("COMPAREX"), id("COMPAR"), id("x")}},
  };
  // Each case has its own trace, set by `expect_tokens`, so a failure names the input that caused
  // it.
  for (const Case& c : cases) expect_tokens(c.text, c.tokens);
}

TEST(Tokenizer, EveryKeywordInAnyCase) {
  const std::vector<std::string> keywords = {
      "COMPARE",     "BETWEEN", "AND",          "EXPLAIN",    "VS",       "TRACK", "FROM",
      "GRANULARITY", "SHOW",    "AT",           "RANK",       "BY",       "OVER",  "MI",
      "CMI",         "GIVEN",   "CORRELATIONS", "LIMIT",      "PAIRWISE", "ON",    "USING",
      "NEAREST",     "STATS",   "SCHEMA",       "DIMENSIONS", "ENTROPY",  "WHERE", "TOP",
      "BOTTOM",      "ACROSS",  "EXPORT",       "AS",         "CSV",      "JSON"};
  // The keyword kinds are the first enumerators, in this list's order, so the cast on the next
  // lines maps list index k to its kind.
  ASSERT_EQ(keywords.size(), kKeywordCount);
  for (std::size_t k = 0; k < keywords.size(); ++k) {
    const K kind = static_cast<K>(k);
    std::string lower, mixed;
    for (std::size_t i = 0; i < keywords[k].size(); ++i) {
      const char up = keywords[k][i];
      const char low = static_cast<char>(std::tolower(static_cast<unsigned char>(up)));
      lower += low;
      // Alternates the case starting lower, so "COMPARE" becomes "cOmPaRe" and each keyword is
      // tried in three spellings.
      mixed += i % 2 ? up : low;
    }
    expect_tokens(keywords[k] + " " + lower + " " + mixed, {kw(kind), kw(kind), kw(kind)});
    // The message name of a keyword kind is its text with only the first letter in capitals.
    std::string name = lower;
    // For example, "GRANULARITY" gives "Granularity".
    name[0] = keywords[k][0];
    EXPECT_EQ(kind_name(kind), name);
  }
}

TEST(Tokenizer, Numbers) {
  // A number is an optional single '+' and then ASCII digits, with any leading zeros, up to the
  // uint64 maximum. Text that overflows or has any other form becomes an identifier rather than an
  // error.
  const std::vector<std::pair<std::string, Token>> cases = {
      {"5", Token::num(5)},
      {"+5", Token::num(5)},
      {"007", Token::num(7)},
      {"0", Token::num(0)},
      {"+0", Token::num(0)},
      {"18446744073709551615", Token::num(18446744073709551615ULL)},
      {"000000000000000000000000018446744073709551615", Token::num(18446744073709551615ULL)},
      {"18446744073709551616", id("18446744073709551616")},
      {"99999999999999999999999", id("99999999999999999999999")},
      {"-5", id("-5")},
      {"-0", id("-0")},
      {"1.5", id("1.5")},
      {"1e3", id("1e3")},
      {"+", id("+")},
      {"-", id("-")},
      {"++5", id("++5")},
      {"+-5", id("+-5")},
      {"5+", id("5+")},
      {"0x10", id("0x10")},
      {"\xD9\xA3", id("\xD9\xA3")},  // a non-ASCII digit
  };
  for (const auto& [text, token] : cases) expect_tokens(text, {token});
  // A trailing comma is split from a numeric word in the same way as from an identifier.
  expect_tokens("LIMIT +5,", {kw(K::Limit), Token::num(5), kw(K::Comma)});
}

TEST(Tokenizer, UnicodeWhiteSpaceSeparatesAndTrims) {
  // Each entry is a whole UTF-8 encoding of one white-space character, since the tokenizer decodes
  // characters and not single bytes.
  const std::vector<std::string> spaces = {"\t",           "\n",           "\v",
                                           "\f",           "\r",           " ",
                                           "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                           "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                           "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                           "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                           "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                           "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                           "\xE3\x80\x80"};
  for (const std::string& s : spaces) {
    // Runs of white space separate words, and white space at either end is dropped.
    expect_tokens(s + "a" + s + s + "b" + s, {id("a"), id("b")});
    // Trailing white space is trimmed first, and then trailing semicolons are removed.
    expect_tokens("STATS;" + s, {kw(K::Stats)});
    // White space is trimmed only before the semicolons go.
    expect_tokens("STATS;" + s + ";", {id("STATS;")});
    // Leading white space is dropped whatever follows, and the trailing run of semicolons and
    // white space is trimmed, which leaves only "x".
    expect_tokens(s + "x;;" + s, {id("x")});
  }
}

TEST(Tokenizer, LookalikesAndInvalidUtf8AreWordBytes) {
  // Invalid or incomplete bytes, and characters that only look blank, join the word around them;
  // the NUL byte does too.
  const std::vector<std::string> not_spaces = {
      "\xE2\x80\x8B",  // zero width space
      "\xE1\xA0\x8E",  // Mongolian vowel separator (no longer white space)
      "\xEF\xBB\xBF",  // byte order mark
      "\x85",          // the bytes of U+0085 without their lead byte
      "\xA0",
      "\xC2",  // truncated sequences whose lead byte starts a white-space character
      "\xE2\x80",
      "\xE0\x80\xA0",  // overlong form of a space
      "\xC0\xA0",
      "\xED\xA0\x80",  // encoded surrogate
      "\xFF",         std::string("\0", 1),
  };
  for (const std::string& s : not_spaces) {
    expect_tokens("a" + s + "b", {id("a" + s + "b")});
    expect_tokens(s, {id(s)});
  }
  // A white-space character right after invalid bytes still separates.
  expect_tokens("a\xF0\x90\xE2\x80\x80z", {id("a\xF0\x90"), id("z")});
  // The stray lead byte stays in the word, and the valid space after it is trimmed as trailing
  // white space.
  expect_tokens("a\xE2\xE2\x80\x80", {id("a\xE2")});
  // The first 0xC2 cannot start a sequence with the second one, so it stands alone; the next two
  // bytes then decode as white space.
  expect_tokens("\xC2\xC2\x85x", {id("\xC2"), id("x")});
}

TEST(Tokenizer, MalformedDimensionReference) {
  // A reference needs a non-empty name before its first colon and a non-empty value after it. Only
  // the first bad reference is reported, even after a mid-text semicolon. The trailing comma is
  // split off first, which is why "region:," reports 'region:'.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {":north", "invalid dimension reference: ':north'"},
      {"region:", "invalid dimension reference: 'region:'"},
      {":", "invalid dimension reference: ':'"},
      {"::", "invalid dimension reference: '::'"},
      {"::x", "invalid dimension reference: '::x'"},
      {"region:,", "invalid dimension reference: 'region:'"},
      {"SHOW x AT :v WHERE also:bad:", "invalid dimension reference: ':v'"},
      {"STATS; :", "invalid dimension reference: ':'"},
  };
  for (const auto& [text, message] : cases) {
    const auto got = tokenize(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().full_text(), message);
  }
  // A word holding a colon is never a keyword, so keyword names still work as references.
  expect_tokens("on:x TOP:5", {dr("on", "x"), dr("TOP", "5")});
}

TEST(Tokenizer, DisplayForm) {
  // Keyword, punctuation and Eof tokens show their kind name. Identifiers and references show
  // their quoted text, and numbers show their full decimal value.
  const std::vector<std::pair<Token, std::string>> cases = {
      {kw(K::Compare), "Compare"},
      {kw(K::Granularity), "Granularity"},
      {kw(K::Json), "Json"},
      {kw(K::Comma), "Comma"},
      {kw(K::Semicolon), "Semicolon"},
      {kw(K::Eof), "Eof"},
      {id("price"), "Ident(\"price\")"},
      {dr("region", "north"), "DimRef(\"region\", \"north\")"},
      {Token::num(5), "Number(5)"},
      {Token::num(18446744073709551615ULL), "Number(18446744073709551615)"},
      {id(""), "Ident(\"\")"},
  };
  for (const auto& [token, text] : cases) EXPECT_EQ(token.display(), text);
}

TEST(Tokenizer, QuotedTextEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("\0\t\r\n", 4), R"("\0\t\r\n")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x85\xC2\x9F", R"("\u{85}\u{9f}")"},        // C1 controls
      {"\xC2\xA0\xE3\x80\x80", R"("\u{a0}\u{3000}")"},  // separators other than " "
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},
      {"a b", R"("a b")"},
      {"\xC2\xAD\xE2\x80\x8B\xE2\x80\x8F\xEF\xBB\xBF", R"("\u{ad}\u{200b}\u{200f}\u{feff}")"},
      {"\xF3\xA0\x80\x81", R"("\u{e0001}")"},                       // language tag
      {"\xEE\x80\x80\xF4\x8F\xBF\xBD", R"("\u{e000}\u{10fffd}")"},  // private use
      {"\xEF\xB7\x90\xEF\xBF\xBF", R"("\u{fdd0}\u{ffff}")"},        // noncharacters
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x93\x88'", "\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x93\x88'\""},
      {"\xFF\x05", R"("\xff\u{5}")"},
      {"a\xC3", R"("a\xc3")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\xE2\x80", R"("\xe2\x80")"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_text(text), quoted) << quoted;
  // `display` quotes identifier text through the same escaping.
  EXPECT_EQ(id("a\x01\"").display(), R"(Ident("a\u{1}\""))");
}

TEST(Tokenizer, TokenEquality) {
  // Equality compares the kind and every payload. Identifier text is case-sensitive, an identifier
  // never equals a reference even one with an empty value, and Number(0) is not Eof.
  EXPECT_EQ(kw(K::And), kw(K::And));
  EXPECT_NE(kw(K::And), kw(K::As));
  EXPECT_EQ(id("x"), id("x"));
  EXPECT_NE(id("x"), id("X"));
  EXPECT_NE(id("x"), dr("x", ""));
  EXPECT_EQ(dr("a", "b"), dr("a", "b"));
  EXPECT_NE(dr("a", "b"), dr("a", "c"));
  EXPECT_NE(dr("a", "b"), dr("b", "b"));
  EXPECT_EQ(Token::num(3), Token::num(3));
  EXPECT_NE(Token::num(3), Token::num(4));
  EXPECT_NE(Token::num(0), kw(K::Eof));
}

}  // namespace
}  // namespace vorn::sql
