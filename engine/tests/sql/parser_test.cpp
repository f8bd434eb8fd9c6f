/*
 * Exercises the query parser. parse turns a string into a Statement whose variant holds one
 * alternative per leading keyword, or returns an error whose full_text and code are compared
 * exactly. Keywords match in any case, while identifiers and dimension references keep their case.
 * Optional clauses may be absent, repeated or reordered; depending on the statement the last or
 * the first occurrence wins, and tokens after a finished statement are left unread instead of
 * rejected. The Parser cursor is also driven directly over a token list without Eof, and EXPORT
 * nesting is checked against kMaxExportDepth.
 */
#include "sql/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::sql {
namespace {

using S = Statement;

DimRef ref(std::string d, std::string v) {
  return DimRef{std::move(d), std::move(v)};
}

// The Export node owns its inner statement through unique_ptr; json chooses AS JSON over AS CSV.
Statement exported(Statement inner, bool json) {
  return Statement{S::Export{std::make_unique<Statement>(std::move(inner)), json}};
}

void expect_statement(const std::string& query, const Statement& expected) {
  SCOPED_TRACE(query);
  // The variant indexes are compared before full equality, so a wrong statement kind fails on its
  // own line. ASSERT stops the check on a parse error and prints its text.
  const auto got = parse(query);
  ASSERT_TRUE(got.has_value()) << got.error().full_text();
  EXPECT_EQ(got->node.index(), expected.node.index());
  EXPECT_TRUE(*got == expected);
}

TEST(Parser, EveryStatementWithItsClauses) {
  const auto north = ref("region", "north");
  const auto south = ref("region", "south");
  expect_statement("COMPARE price BETWEEN region:north AND region:south WHERE channel:web",
                   {S::Compare{"price", north, south, {ref("channel", "web")}}});
  // Lower-case keywords, mixed-case names and a trailing semicolon are all accepted; names keep
  // their case in the result.
  expect_statement("compare Price between Region:North and Region:South;",
                   {S::Compare{"Price", ref("Region", "North"), ref("Region", "South"), {}}});
  // Only the first colon splits a reference, so "e:5:6" is dimension "e" with value "5:6". WHERE
  // filters are chained with AND.
  expect_statement(
      "COMPARE price BETWEEN a:1 AND b:2 WHERE c:3 AND d:4 AND e:5:6",
      {S::Compare{
          "price", ref("a", "1"), ref("b", "2"), {ref("c", "3"), ref("d", "4"), ref("e", "5:6")}}});
  expect_statement("COMPARE price ACROSS region WHERE year:2024",
                   {S::CompareAcross{"price", "region", {ref("year", "2024")}}});
  expect_statement("COMPARE price ACROSS region", {S::CompareAcross{"price", "region", {}}});
  expect_statement("EXPLAIN region:north VS region:south", {S::Explain{north, south}});
  // GRANULARITY is optional and leaves the field as nullopt when absent.
  expect_statement("TRACK price FROM region:north GRANULARITY month",
                   {S::Track{"price", north, std::string("month")}});
  expect_statement("TRACK price FROM region:north", {S::Track{"price", north, std::nullopt}});
  expect_statement("SHOW price AT region:north WHERE channel:web TOP 5",
                   {S::Show{"price", north, {ref("channel", "web")}, 5, std::nullopt}});
  // "+0" reads as the number 0. TOP and BOTTOM fill separate optionals, so the unused one stays
  // nullopt.
  expect_statement("SHOW price AT region:north BOTTOM +0",
                   {S::Show{"price", north, {}, std::nullopt, 0}});
  expect_statement("SHOW price AT region:north",
                   {S::Show{"price", north, {}, std::nullopt, std::nullopt}});
  // BOTTOM after TOP, and a WHERE after TOP, are left over.
  expect_statement("SHOW price AT region:north TOP 3 BOTTOM 2",
                   {S::Show{"price", north, {}, 3, std::nullopt}});
  expect_statement("SHOW price AT region:north TOP 3 WHERE a:b",
                   {S::Show{"price", north, {}, 3, std::nullopt}});
  expect_statement("RANK price BY ENTROPY OVER region WHERE year:2024",
                   {S::Rank{"price", "region", {ref("year", "2024")}}});
  expect_statement("rank price by entropy over region", {S::Rank{"price", "region", {}}});
  // The comma between the two MI variables is optional and may stand apart from either name.
  expect_statement("MI price, quantity AT region:north", {S::Mi{"price", "quantity", north}});
  expect_statement("MI price quantity AT region:north", {S::Mi{"price", "quantity", north}});
  expect_statement("MI price , quantity AT region:north", {S::Mi{"price", "quantity", north}});
  expect_statement("CMI price, quantity GIVEN region", {S::Cmi{"price", "quantity", "region"}});
  expect_statement("CMI price quantity GIVEN region", {S::Cmi{"price", "quantity", "region"}});
  // With no clauses, CORRELATIONS has no OVER dimension and a limit of 20.
  expect_statement("CORRELATIONS", {S::Correlations{std::nullopt, 20}});
  expect_statement("CORRELATIONS OVER region LIMIT 10",
                   {S::Correlations{std::string("region"), 10}});
  // Repeated LIMIT and OVER clauses overwrite each other, so the last one counts. A USING here is
  // not a CORRELATIONS clause and stays unread.
  expect_statement("CORRELATIONS LIMIT 5 LIMIT 7", {S::Correlations{std::nullopt, 7}});
  expect_statement("CORRELATIONS OVER a LIMIT 1 OVER b LIMIT 0",
                   {S::Correlations{std::string("b"), 0}});
  expect_statement("CORRELATIONS LIMIT 4 USING x", {S::Correlations{std::nullopt, 4}});
  expect_statement("PAIRWISE region ON price USING wasserstein",
                   {S::Pairwise{"region", "price", "wasserstein"}});
  // PAIRWISE defaults to "jsd" and reads only one USING, so with two the first one counts.
  expect_statement("PAIRWISE region ON price", {S::Pairwise{"region", "price", "jsd"}});
  expect_statement("PAIRWISE region ON price USING a USING b",
                   {S::Pairwise{"region", "price", "a"}});
  expect_statement("NEAREST region:north ON region LIMIT 5 USING hellinger",
                   {S::Nearest{north, "region", "hellinger", 5, std::nullopt}});
  // NEAREST defaults to metric "jsd", limit 3 and no variable.
  expect_statement("NEAREST region:north ON region",
                   {S::Nearest{north, "region", "jsd", 3, std::nullopt}});
  // NEAREST accepts its clauses in any order and repeated, the last of each winning, and the
  // metric name keeps its case.
  expect_statement("NEAREST region:north ON region USING PSI LIMIT 2 LIMIT 9 USING Kl",
                   {S::Nearest{north, "region", "Kl", 9, std::nullopt}});
  // An optional "variable AT" before the reference fills the last field.
  expect_statement("nearest price at region:north on region",
                   {S::Nearest{north, "region", "jsd", 3, "price"}});
  expect_statement("STATS", {S::Stats{}});
  // STATS ignores everything after the keyword.
  expect_statement("STATS anything at all", {S::Stats{}});
  expect_statement("SCHEMA", {S::Schema{}});
  expect_statement("DIMENSIONS", {S::Dimensions{}});
  expect_statement("DIMENSIONS region", {S::Dimensions{std::string("region")}});
  // DIMENSIONS takes a following identifier only. A reference or a number leaves the field empty
  // without an error.
  expect_statement("DIMENSIONS region:north", {S::Dimensions{}});
  expect_statement("DIMENSIONS 5", {S::Dimensions{}});
  expect_statement("EXPORT COMPARE price BETWEEN region:north AND region:south AS JSON",
                   exported({S::Compare{"price", north, south, {}}}, true));
  expect_statement("export stats as csv", exported({S::Stats{}}, false));
  // The first AS closes the innermost EXPORT, so the inner export is CSV and the outer one JSON.
  expect_statement("EXPORT EXPORT STATS AS CSV AS JSON",
                   exported(exported({S::Stats{}}, false), true));
  // Tokens after the final AS clause are left unread.
  expect_statement("EXPORT SHOW price AT region:north TOP 2 AS CSV trailing",
                   exported({S::Show{"price", north, {}, 2, std::nullopt}}, false));
}

// A bad leading token is rendered by kind with its payload, followed by the list of statement
// keywords. Later failures name the expected item and the token actually found, and every failure
// carries ErrorCode::Query.
TEST(Parser, EveryMessage) {
  const std::string starts =
      "; expected COMPARE, EXPLAIN, TRACK, SHOW, RANK, MI, CMI, CORRELATIONS, PAIRWISE, NEAREST, "
      "EXPORT, STATS, SCHEMA, or DIMENSIONS";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty query"},
      {";", "empty query"},
      {" \xE3\x80\x80 ;; ", "empty query"},
      {"EXPORT", "empty query"},
      {"SELECT *", "unexpected token Ident(\"SELECT\")" + starts},
      {"AS", "unexpected token As" + starts},
      {"5", "unexpected token Number(5)" + starts},
      {"region:north", "unexpected token DimRef(\"region\", \"north\")" + starts},
      {", STATS", "unexpected token Comma" + starts},
      {"STATS; SCHEMA", "unexpected token Ident(\"STATS;\")" + starts},
      {"EXPORT AS CSV", "unexpected token As" + starts},
      {"COMPARE", "expected identifier, got Eof"},
      {"COMPARE 5 BETWEEN", "expected identifier, got Number(5)"},
      {"COMPARE rank BETWEEN", "expected identifier, got Rank"},
      {"COMPARE price", "expected BETWEEN or ACROSS after variable, got Eof"},
      {"COMPARE price region:north",
       "expected BETWEEN or ACROSS after variable, got DimRef(\"region\", \"north\")"},
      {"COMPARE price BETWEEN region:north region:south",
       "expected And, got DimRef(\"region\", \"south\")"},
      {"COMPARE price BETWEEN north AND region:south",
       "expected dimension:value, got Ident(\"north\")"},
      {"COMPARE price BETWEEN region:north AND", "expected dimension:value, got Eof"},
      {"COMPARE price BETWEEN a:b AND c:d WHERE", "expected dimension:value, got Eof"},
      {"COMPARE price BETWEEN a:b AND c:d WHERE e:f AND g",
       "expected dimension:value, got Ident(\"g\")"},
      {"COMPARE price ACROSS a:b", "expected identifier, got DimRef(\"a\", \"b\")"},
      {"COMPARE price ACROSS region WHERE x", "expected dimension:value, got Ident(\"x\")"},
      {"EXPLAIN region:north region:south", "expected Vs, got DimRef(\"region\", \"south\")"},
      {"EXPLAIN north VS south", "expected dimension:value, got Ident(\"north\")"},
      {"TRACK price region:north", "expected From, got DimRef(\"region\", \"north\")"},
      {"TRACK price FROM region:north GRANULARITY", "expected identifier, got Eof"},
      {"TRACK price FROM region:north GRANULARITY 7", "expected identifier, got Number(7)"},
      {"SHOW price region:north", "expected At, got DimRef(\"region\", \"north\")"},
      {"SHOW price AT region:north TOP", "expected number after TOP"},
      {"SHOW price AT region:north TOP x", "expected number after TOP"},
      {"SHOW price AT region:north BOTTOM -1", "expected number after BOTTOM"},
      {"SHOW price AT region:north WHERE TOP 3", "expected dimension:value, got Top"},
      {"RANK price ENTROPY OVER region", "expected By, got Entropy"},
      {"RANK price BY OVER region", "expected Entropy, got Over"},
      {"RANK price BY ENTROPY region", "expected Over, got Ident(\"region\")"},
      {"RANK price BY ENTROPY OVER", "expected identifier, got Eof"},
      {"MI price, , quantity AT r:x", "expected identifier, got Comma"},
      {"MI price quantity r:x", "expected At, got DimRef(\"r\", \"x\")"},
      {"MI price quantity AT x", "expected dimension:value, got Ident(\"x\")"},
      {"CMI price quantity AT region", "expected Given, got At"},
      {"CMI price quantity GIVEN r:x", "expected identifier, got DimRef(\"r\", \"x\")"},
      {"CORRELATIONS LIMIT x", "expected number after LIMIT"},
      {"CORRELATIONS LIMIT", "expected number after LIMIT"},
      {"CORRELATIONS OVER 5", "expected identifier, got Number(5)"},
      {"PAIRWISE region price", "expected On, got Ident(\"price\")"},
      {"PAIRWISE region ON price USING", "expected identifier, got Eof"},
      {"NEAREST region ON region", "expected At, got On"},
      {"NEAREST price AT region ON region", "expected dimension:value, got Ident(\"region\")"},
      {"NEAREST region:north region", "expected On, got Ident(\"region\")"},
      {"NEAREST region:north ON region USING 3", "expected identifier, got Number(3)"},
      {"NEAREST region:north ON region LIMIT 2 LIMIT -2", "expected number after LIMIT"},
      {"EXPORT STATS", "expected As, got Eof"},
      {"EXPORT STATS CSV", "expected As, got Csv"},
      {"EXPORT STATS AS XML", "expected CSV or JSON after AS, got Ident(\"XML\")"},
      {"EXPORT STATS AS", "expected CSV or JSON after AS, got Eof"},
      {"EXPORT EXPORT STATS AS CSV", "expected As, got Eof"},
      {"EXPORT EXPORT STATS AS CSV AS \"x\\\"",
       "expected CSV or JSON after AS, got Ident(\"\\\"x\\\\\\\"\")"},
      {"EXPORT COMPARE price AS CSV", "expected BETWEEN or ACROSS after variable, got As"},
      {"SHOW price AT region:", "invalid dimension reference: 'region:'"},
      {"STATS :x", "invalid dimension reference: ':x'"},
      {"SELECT\x01\xFF", "unexpected token Ident(\"SELECT\\u{1}\\xff\")" + starts},
  };
  for (const auto& [query, message] : cases) {
    const auto got = parse(query);
    ASSERT_FALSE(got.has_value()) << query;
    EXPECT_EQ(got.error().full_text(), message) << query;
    EXPECT_EQ(got.error().code(), ErrorCode::Query) << query;
  }
}

// The list holds a single token and no Eof, yet every read past its end sees Eof. Each of the four
// expect calls advances the cursor, failing ones included, so pos reaches 4. A WHERE clause that
// is absent parses as empty, and parse at the end reports an empty query.
TEST(Parser, CursorReadsEofPastTheEnd) {
  Parser p({Token::ident("x")});  // no Eof at the end
  ASSERT_EQ(p.expect_ident().value(), "x");
  EXPECT_EQ(p.expect_ident().error().full_text(), "expected identifier, got Eof");
  EXPECT_EQ(p.expect_dim_ref().error().full_text(), "expected dimension:value, got Eof");
  EXPECT_TRUE(p.expect_token(Token::of(TokenKind::Eof)).has_value());
  EXPECT_EQ(p.pos(), 4u);
  EXPECT_TRUE(p.parse_where_clause().value().empty());
  EXPECT_EQ(p.parse().error().full_text(), "empty query");
}

// parse stops right after STATS, leaving the cursor at 1, so "more" is still the next identifier.
TEST(Parser, LeftoverTokensStayUnread) {
  auto tokens = tokenize("STATS more words here").value();
  Parser p(std::move(tokens));
  ASSERT_TRUE(p.parse().has_value());
  EXPECT_EQ(p.pos(), 1u);
  EXPECT_EQ(p.expect_ident().value(), "more");
}

// Builds depth EXPORTs around STATS, then alternates the AS clauses starting with CSV. The first
// AS clause belongs to the innermost export.
std::string nested_export(std::size_t depth) {
  std::string q;
  for (std::size_t i = 0; i < depth; ++i) q += "EXPORT ";
  q += "STATS";
  for (std::size_t i = 0; i < depth; ++i) q += i % 2 ? " AS JSON" : " AS CSV";
  return q;
}

TEST(Parser, ExportNestingIsBounded) {
  const auto deepest = parse(nested_export(kMaxExportDepth));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().full_text();
  // Innermost first: CSV, JSON, CSV, ... from the statement outwards.
  const Statement* s = &*deepest;
  // Walking from the outermost export, level counts down. The innermost, level 1, is CSV, and each
  // level up alternates, matching the construction order.
  for (std::size_t level = kMaxExportDepth; level > 0; --level) {
    const auto* e = std::get_if<S::Export>(&s->node);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->json, (level - 1) % 2 == 1);
    s = e->inner.get();
  }
  EXPECT_TRUE(std::holds_alternative<S::Stats>(s->node));

  // The limit message names 16 levels and is reported for one level too many.
  const std::string too_deep = "EXPORT nested more than 16 levels deep";
  EXPECT_EQ(parse(nested_export(kMaxExportDepth + 1)).error().full_text(), too_deep);
  std::string huge;
  for (int i = 0; i < 200000; ++i) huge += "EXPORT ";
  // 200000 bare EXPORTs hit the depth limit before the missing statement is noticed, so the error
  // is the depth message, not "empty query".
  EXPECT_EQ(parse(huge).error().full_text(), too_deep);
}

TEST(Parser, LongQueriesEndCleanly) {
  std::string words = "STATS";
  // Only STATS is parsed; the 100000 trailing words are left unread.
  for (int i = 0; i < 100000; ++i) words += " w" + std::to_string(i) + ",";
  EXPECT_TRUE(std::holds_alternative<S::Stats>(parse(words).value().node));

  std::string filters = "COMPARE p BETWEEN a:1 AND a:2 WHERE f:0";
  // Filters f:0 through f:4999 are kept in query order, so the last one is f:4999.
  for (int i = 1; i < 5000; ++i) filters += " AND f:" + std::to_string(i);
  const auto s = parse(filters);
  ASSERT_TRUE(s.has_value());
  const auto& c = std::get<S::Compare>(s->node);
  ASSERT_EQ(c.filters.size(), 5000u);
  EXPECT_EQ(c.filters.back(), ref("f", "4999"));
}

}  // namespace
}  // namespace vorn::sql
