/*
 * Parses one statement from a token list through a cursor. peek and take return a shared Eof token
 * once the list runs out, so lookahead never goes out of range. The expect_ helpers consume one
 * token and fail with a message naming it. parse first counts EXPORT prefixes, then dispatches on
 * the first remaining token to read one simple statement. It then reads one AS clause per prefix
 * and wraps the statement in an export at each level. The free parse function tokenizes the text
 * first.
 */
#include "sql/parser.h"

#include <string>
#include <utility>

namespace vorn::sql {
namespace {

// The Eof token is static, so references returned by peek and take remain valid.
const Token kEof = Token::of(TokenKind::Eof);

constexpr std::string_view kStatementStarts =
    "COMPARE, EXPLAIN, TRACK, SHOW, RANK, MI, CMI, CORRELATIONS, PAIRWISE, NEAREST, EXPORT, STATS, "
    "SCHEMA, or DIMENSIONS";

}  // namespace

const Token& Parser::peek() const {
  return pos_ < tokens_.size() ? tokens_[pos_] : kEof;
}

// pos_ keeps advancing past the end, so further reads keep yielding Eof.
const Token& Parser::take() {
  const Token& t = peek();
  ++pos_;
  return t;
}

// The offending token is consumed even when the check fails.
Result<std::string> Parser::expect_ident() {
  const Token& t = take();
  if (!t.is(TokenKind::Ident)) {
    return fail(ErrorCode::Query, "expected identifier, got " + t.display());
  }
  return t.text;
}

Status Parser::expect_token(const Token& expected) {
  const Token& t = take();
  if (t != expected) {
    return fail(ErrorCode::Query, "expected " + expected.display() + ", got " + t.display());
  }
  return {};
}

Result<DimRef> Parser::expect_dim_ref() {
  const Token& t = take();
  if (!t.is(TokenKind::DimRef)) {
    return fail(ErrorCode::Query, "expected dimension:value, got " + t.display());
  }
  return DimRef{t.text, t.value};
}

Result<std::vector<DimRef>> Parser::parse_where_clause() {
  std::vector<DimRef> filters;
  if (!peek().is(TokenKind::Where)) return filters;
  take();
  VORN_ASSIGN_OR_RETURN(DimRef first, expect_dim_ref());
  filters.push_back(std::move(first));
  while (peek().is(TokenKind::And)) {
    take();
    VORN_ASSIGN_OR_RETURN(DimRef more, expect_dim_ref());
    filters.push_back(std::move(more));
  }
  return filters;
}

// EXPORT wraps a whole statement, so its rule is recursive; the EXPORT prefixes are counted
// first and their AS clauses read innermost first after the wrapped statement, which gives the
// same statement and the same first failure as recursing would, without using the call stack.
Result<Statement> Parser::parse() {
  std::size_t depth = 0;
  // For example, EXPORT EXPORT SHOW ... AS CSV AS JSON yields a JSON export of a CSV export: the
  // first AS read belongs to the innermost level.
  while (peek().is(TokenKind::Export)) {
    take();
    // The 17th consecutive EXPORT fails before any statement is read.
    if (++depth > kMaxExportDepth) {
      return fail(ErrorCode::Query,
                  "EXPORT nested more than " + std::to_string(kMaxExportDepth) + " levels deep");
    }
  }
  VORN_ASSIGN_OR_RETURN(Statement statement, parse_simple(take()));
  for (; depth > 0; --depth) {
    VORN_TRY(expect_token(Token::of(TokenKind::As)));
    const Token& format = take();
    if (!format.is(TokenKind::Csv) && !format.is(TokenKind::Json)) {
      return fail(ErrorCode::Query, "expected CSV or JSON after AS, got " + format.display());
    }
    Statement::Export exp{std::make_unique<Statement>(std::move(statement)),
                          format.is(TokenKind::Json)};
    statement = Statement{std::move(exp)};
  }
  return statement;
}

Result<Statement> Parser::parse_simple(const Token& first) {
  using K = TokenKind;
  // Reads {LIMIT n | <word> ident} in any order, later values winning (CORRELATIONS, NEAREST).
  auto limit_loop = [this](TokenKind word, std::uint64_t& limit,
                           std::optional<std::string>& text) -> Status {
    while (true) {
      while (peek().is(K::Limit)) {
        take();
        if (!peek().is(K::Number)) return fail(ErrorCode::Query, "expected number after LIMIT");
        limit = take().number;
      }
      // The loop ends at the first token that is neither LIMIT nor the given word.
      if (!peek().is(word)) return {};
      take();
      VORN_ASSIGN_OR_RETURN(text, expect_ident());
    }
  };

  switch (first.kind) {
    case K::Compare: {
      VORN_ASSIGN_OR_RETURN(std::string variable, expect_ident());
      if (peek().is(K::Between)) {
        take();
        VORN_ASSIGN_OR_RETURN(DimRef left, expect_dim_ref());
        VORN_TRY(expect_token(Token::of(K::And)));
        VORN_ASSIGN_OR_RETURN(DimRef right, expect_dim_ref());
        VORN_ASSIGN_OR_RETURN(auto filters, parse_where_clause());
        return Statement{Statement::Compare{std::move(variable), std::move(left), std::move(right),
                                            std::move(filters)}};
      }
      if (peek().is(K::Across)) {
        take();
        VORN_ASSIGN_OR_RETURN(std::string dimension, expect_ident());
        VORN_ASSIGN_OR_RETURN(auto filters, parse_where_clause());
        return Statement{Statement::CompareAcross{std::move(variable), std::move(dimension),
                                                  std::move(filters)}};
      }
      return fail(ErrorCode::Query,
                  "expected BETWEEN or ACROSS after variable, got " + peek().display());
    }
    case K::Explain: {
      VORN_ASSIGN_OR_RETURN(DimRef left, expect_dim_ref());
      VORN_TRY(expect_token(Token::of(K::Vs)));
      VORN_ASSIGN_OR_RETURN(DimRef right, expect_dim_ref());
      return Statement{Statement::Explain{std::move(left), std::move(right)}};
    }
    case K::Track: {
      Statement::Track track;
      VORN_ASSIGN_OR_RETURN(track.variable, expect_ident());
      VORN_TRY(expect_token(Token::of(K::From)));
      VORN_ASSIGN_OR_RETURN(track.reference, expect_dim_ref());
      if (peek().is(K::Granularity)) {
        take();
        VORN_ASSIGN_OR_RETURN(track.granularity, expect_ident());
      }
      return Statement{std::move(track)};
    }
    case K::Show: {
      Statement::Show show;
      VORN_ASSIGN_OR_RETURN(show.variable, expect_ident());
      VORN_TRY(expect_token(Token::of(K::At)));
      VORN_ASSIGN_OR_RETURN(show.reference, expect_dim_ref());
      VORN_ASSIGN_OR_RETURN(show.filters, parse_where_clause());
      // Only one of TOP and BOTTOM is read; a second one is left unread.
      if (peek().is(K::Top)) {
        take();
        if (!peek().is(K::Number)) return fail(ErrorCode::Query, "expected number after TOP");
        show.top = take().number;
      } else if (peek().is(K::Bottom)) {
        take();
        if (!peek().is(K::Number)) return fail(ErrorCode::Query, "expected number after BOTTOM");
        show.bottom = take().number;
      }
      return Statement{std::move(show)};
    }
    case K::Rank: {
      Statement::Rank rank;
      VORN_ASSIGN_OR_RETURN(rank.variable, expect_ident());
      VORN_TRY(expect_token(Token::of(K::By)));
      VORN_TRY(expect_token(Token::of(K::Entropy)));
      VORN_TRY(expect_token(Token::of(K::Over)));
      VORN_ASSIGN_OR_RETURN(rank.dimension, expect_ident());
      VORN_ASSIGN_OR_RETURN(rank.filters, parse_where_clause());
      return Statement{std::move(rank)};
    }
    case K::Mi:
    case K::Cmi: {
      VORN_ASSIGN_OR_RETURN(std::string var_a, expect_ident());
      // The comma between the two variables is optional.
      if (peek().is(K::Comma)) take();
      VORN_ASSIGN_OR_RETURN(std::string var_b, expect_ident());
      if (first.is(K::Mi)) {
        VORN_TRY(expect_token(Token::of(K::At)));
        VORN_ASSIGN_OR_RETURN(DimRef reference, expect_dim_ref());
        return Statement{Statement::Mi{std::move(var_a), std::move(var_b), std::move(reference)}};
      }
      VORN_TRY(expect_token(Token::of(K::Given)));
      VORN_ASSIGN_OR_RETURN(std::string given, expect_ident());
      return Statement{Statement::Cmi{std::move(var_a), std::move(var_b), std::move(given)}};
    }
    case K::Correlations: {
      Statement::Correlations corr;
      VORN_TRY(limit_loop(K::Over, corr.limit, corr.over));
      return Statement{std::move(corr)};
    }
    case K::Pairwise: {
      Statement::Pairwise pairwise;
      VORN_ASSIGN_OR_RETURN(pairwise.dimension, expect_ident());
      VORN_TRY(expect_token(Token::of(K::On)));
      VORN_ASSIGN_OR_RETURN(pairwise.variable, expect_ident());
      if (peek().is(K::Using)) {
        take();
        VORN_ASSIGN_OR_RETURN(pairwise.metric, expect_ident());
      }
      return Statement{std::move(pairwise)};
    }
    case K::Nearest: {
      Statement::Nearest nearest;
      // A leading identifier marks the optional variable, which must then be followed by AT.
      if (peek().is(K::Ident)) {
        VORN_ASSIGN_OR_RETURN(nearest.variable, expect_ident());
        VORN_TRY(expect_token(Token::of(K::At)));
      }
      VORN_ASSIGN_OR_RETURN(nearest.reference, expect_dim_ref());
      VORN_TRY(expect_token(Token::of(K::On)));
      VORN_ASSIGN_OR_RETURN(nearest.dimension, expect_ident());
      std::optional<std::string> metric;
      VORN_TRY(limit_loop(K::Using, nearest.limit, metric));
      if (metric) nearest.metric = std::move(*metric);
      return Statement{std::move(nearest)};
    }
    case K::Stats:
      return Statement{Statement::Stats{}};
    case K::Schema:
      return Statement{Statement::Schema{}};
    case K::Dimensions: {
      Statement::Dimensions dims;
      // The name is optional and is taken only when an identifier follows.
      if (peek().is(K::Ident)) dims.name = take().text;
      return Statement{std::move(dims)};
    }
    case K::Eof:
      return fail(ErrorCode::Query, "empty query");
    default:
      return fail(ErrorCode::Query, "unexpected token " + first.display() + "; expected " +
                                        std::string(kStatementStarts));
  }
}

Result<Statement> parse(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(std::vector<Token> tokens, tokenize(text));
  return Parser(std::move(tokens)).parse();
}

}  // namespace vorn::sql
