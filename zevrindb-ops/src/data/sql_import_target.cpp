/*
 * Decides which statements of an SQL script may be run against one chosen table, and rewrites the
 * accepted INSERTs to name it. Each statement is split off, cut into lexer segments, turned into
 * tokens and walked by a reader that accepts a small grammar and refuses at the first token
 * outside it. This is repeated for the lexer settings that could matter to the statement, and the
 * readings must agree. Accepted statements and refusals are gathered side by side, so one refusal
 * does not stop the rest of the script from being checked.
 */
#include "zevrindb/ops/data/sql_import_target.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::data {

namespace {

using core::DatabaseType;
using core::Segment;

// Every setting that possible_dependence is asked about. The answer decides which passes
// plan_sql_import may skip, so a setting on which lexer passes can differ has to be named here
// too.
constexpr core::LexDependence kEverySetting{.backslash_in_single_quotes = true,
                                            .backslash_in_double_quotes = true,
                                            .nested_comments = true,
                                            .escape_strings = true,
                                            .cr_ends_line_comment = true};

constexpr std::string_view kWhatIsImported =
    "an SQL import runs only INSERT ... VALUES with literal values, and UPDATE or DELETE of the chosen table";

// The texts are views, so a token is usable only as long as the statement it was cut from. The
// offsets count from the start of the trimmed statement, and plan_sql_import later cuts and
// replaces by them. End stands for a separator and also for the place past the last token.
struct Token {
  enum class Kind : std::uint8_t { Word, Name, Number, String, Punct, End, Other };
  Kind kind = Kind::Other;
  std::string_view text;  // as written
  std::string_view name;  // a quoted name's inner text
  std::size_t begin = 0;  // offsets in the statement
  std::size_t end = 0;
};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as letters, so a name written in UTF-8 stays one word instead of
// breaking into single bytes.
bool is_word_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool is_word_byte(unsigned char c) { return is_word_start(c) || is_digit(c) || c == '$'; }
bool is_hex_digit(unsigned char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Gives the offset just past the number that starts at i. A sign in front is not part of it: -5
// becomes the operator "-" and the number 5, which term() joins again.
std::size_t number_end(std::string_view text, std::size_t i) {
  // Reading past the end gives a zero byte, which matches none of the tests below, so the
  // lookahead needs no bounds checks of its own.
  const auto at = [&](std::size_t k) -> unsigned char { return k < text.size() ? text[k] : '\0'; };
  // The prefix counts only with a hex digit after it: 0x1F is one number, while 0x alone gives the
  // number 0 and leaves x as a word.
  if (at(i) == '0' && (at(i + 1) | 0x20) == 'x' && is_hex_digit(at(i + 2))) {
    i += 2;
    while (is_hex_digit(at(i))) ++i;
    return i;
  }
  while (is_digit(at(i))) ++i;
  if (at(i) == '.') {
    ++i;
    while (is_digit(at(i))) ++i;
  }
  // The exponent is taken only when a digit follows the optional sign. In 12.5e-3 all seven bytes
  // are taken; in 12e+ the number ends after 12, and e and + become tokens of their own.
  if ((at(i) | 0x20) == 'e') {
    std::size_t k = i + 1;
    if (at(k) == '+' || at(k) == '-') ++k;
    if (is_digit(at(k))) {
      while (is_digit(at(k))) ++k;
      i = k;
    }
  }
  return i;
}

// The words, numbers and operators of a stretch between the lexer's tokens.
void plain_tokens(std::string_view text, std::size_t base, std::vector<Token>& out) {
  // Tested before the single characters, so that "<=" is one operator and not "<" followed by "=".
  // The colon, the bar and the exclamation mark are not accepted alone, so outside these pairs
  // they become Other.
  static constexpr std::array<std::string_view, 6> kPairs = {"::", "||", "<=", ">=", "<>", "!="};
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_blank(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    Token::Kind kind = Token::Kind::Punct;
    if (is_word_start(c)) {
      while (i < text.size() && is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
      kind = Token::Kind::Word;
    } else if (is_digit(c) || (c == '.' && i + 1 < text.size() && is_digit(static_cast<unsigned char>(text[i + 1])))) {
      i = number_end(text, i);
      kind = Token::Kind::Number;
    } else if (std::ranges::any_of(kPairs, [&](std::string_view pair) { return text.substr(i).starts_with(pair); })) {
      i += 2;
    } else {
      ++i;
      // A byte outside this list becomes Other, a kind that no rule of StatementReader accepts, so
      // an unknown character leads to a refusal rather than being skipped.
      if (std::string_view("(),.+-*/=<>%").find(static_cast<char>(c)) == std::string_view::npos) {
        kind = Token::Kind::Other;
      }
    }
    out.push_back(Token{kind, text.substr(start, i - start), {}, base + start, base + i});
  }
}

std::vector<Token> tokens_of(std::string_view statement, std::span<const Segment> segments) {
  std::vector<Token> out;
  for (const Segment& segment : segments) {
    // The subtraction is valid only because the segments are views into this same statement;
    // copies of the text would have no meaningful offset.
    const auto base = static_cast<std::size_t>(segment.text.data() - statement.data());
    const std::size_t end = base + segment.text.size();
    switch (segment.kind) {
      case Segment::Kind::Plain:
        plain_tokens(segment.text, base, out);
        break;
      case Segment::Kind::Comment:
        break;
      case Segment::Kind::StringLiteral:
        out.push_back(Token{Token::Kind::String, segment.text, {}, base, end});
        break;
      case Segment::Kind::QuotedName:
        out.push_back(Token{Token::Kind::Name, segment.text, segment.name, base, end});
        break;
      case Segment::Kind::Separator:
        out.push_back(Token{Token::Kind::End, segment.text, {}, base, end});
        break;
      case Segment::Kind::GluedNumber:
        out.push_back(Token{Token::Kind::Other, segment.text, {}, base, end});
        break;
    }
  }
  return out;
}

// One part of a table name as written.
struct NamePart {
  std::string_view text;  // a word, or a quoted name's inner text
  bool quoted = false;
};

// Whether two parts name the same object, by the dialect's folding of unquoted names.
bool same_part(const NamePart& a, const NamePart& b, DatabaseType database) {
  switch (database) {
    case DatabaseType::Sqlite:
    case DatabaseType::Mssql:
      return same_ignoring_case(a.text, b.text);
    case DatabaseType::Mysql:
      return a.text == b.text;
    default:
      break;
  }
  if (a.quoted && b.quoted) return a.text == b.text;
  if (!a.quoted && !b.quoted) return same_ignoring_case(a.text, b.text);
  // One unquoted: it stands for its folded form (lower case, upper on Oracle).
  const NamePart& word = a.quoted ? b : a;
  const NamePart& name = a.quoted ? a : b;
  const bool upper = database == DatabaseType::Oracle;
  return std::ranges::equal(word.text, name.text, [upper](char w, char n) {
    const char folded = upper ? ((w >= 'a' && w <= 'z') ? static_cast<char>(w - 'a' + 'A') : w) : ascii_lower(w);
    return folded == n;
  });
}

// The number of parts must match too: orders is not taken as shop.orders, even if the server would
// resolve it to that table.
bool same_name(std::span<const NamePart> a, std::span<const NamePart> b, DatabaseType database) {
  return a.size() == b.size() && std::ranges::equal(a, b, [database](const NamePart& x, const NamePart& y) {
           return same_part(x, y, database);
         });
}

// What one lexer pass reads in a statement.
struct Reading {
  enum class Kind : std::uint8_t { Insert, Change };
  Kind kind = Kind::Insert;
  std::vector<NamePart> target;  // INSERT's table as written
  std::size_t target_begin = 0;
  std::size_t target_end = 0;
  std::optional<std::size_t> separator;  // where the statement's closing ";" begins
  std::string refusal;                   // set when the statement is not taken
};

// A recursive descent over the tokens, with pos_ as the one piece of moving state. Each rule moves
// pos_ past what it accepts. As pos_ is not reset, an instance serves for one read(), and the
// statement, tokens and table must outlive it.
class StatementReader {
 public:
  StatementReader(std::string_view statement, std::span<const Token> tokens, const SqlImportTable& table)
      : statement_(statement), tokens_(tokens), table_(table) {}

  Reading read() {
    const Token& first = at(0);
    if (first.kind != Token::Kind::Word)
      return refuse(fmt::format("this statement is not imported: {}", kWhatIsImported));
    if (keyword(first, "insert")) return insert();
    if (keyword(first, "update") || keyword(first, "delete")) return change();
    std::string word(first.text);
    std::ranges::transform(word, word.begin(),
                           [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    return refuse(fmt::format("{} is not imported: {}", word, kWhatIsImported));
  }

 private:
  // Past the last token this gives an End token, so rules may look several tokens ahead without
  // checking the length.
  const Token& at(std::size_t i) const {
    static const Token kNone{Token::Kind::End, {}, {}, 0, 0};
    return i < tokens_.size() ? tokens_[i] : kNone;
  }
  const Token& here() const { return at(pos_); }
  // Tells the real end of the tokens from a ";", which is an End token as well; finished() needs
  // the difference.
  bool at_end() const { return pos_ >= tokens_.size(); }
  static bool keyword(const Token& token, std::string_view word) {
    return token.kind == Token::Kind::Word && same_ignoring_case(token.text, word);
  }
  static bool punct(const Token& token, std::string_view text) {
    return token.kind == Token::Kind::Punct && token.text == text;
  }
  static bool adjacent(const Token& a, const Token& b) { return a.end == b.begin; }

  Reading refuse(std::string why) const {
    Reading reading;
    reading.refusal = std::move(why);
    return reading;
  }
  // An End token gets its own wording, because the sentinel has no text to quote. Other tokens are
  // cut to 40 bytes, so a long literal does not fill the message.
  Reading refuse_token(const Token& token, std::string_view where) const {
    if (token.kind == Token::Kind::End) {
      return refuse(fmt::format("{} ends where more was expected: {}", where, kWhatIsImported));
    }
    constexpr std::size_t kShown = 40;
    std::string shown(token.text.substr(0, kShown));
    if (token.text.size() > kShown) shown += "...";
    return refuse(fmt::format("{} holds \"{}\": {}", where, shown, kWhatIsImported));
  }

  // A name part; MySQL reads a double-quoted one as a text under its default settings.
  std::optional<NamePart> name_part(const Token& token) const {
    if (token.kind == Token::Kind::Word) return NamePart{token.text, false};
    if (token.kind != Token::Kind::Name) return std::nullopt;
    if (table_.database == DatabaseType::Mysql && token.text.starts_with('"')) return std::nullopt;
    return NamePart{token.name, true};
  }

  // A table name of one or two parts at pos_.
  std::optional<std::vector<NamePart>> table_name() {
    std::vector<NamePart> parts;
    for (;;) {
      auto part = name_part(here());
      if (!part) return std::nullopt;
      parts.push_back(*part);
      ++pos_;
      if (!punct(here(), ".")) break;
      ++pos_;
    }
    // All parts are read before they are counted, so a.b.c is refused as a whole and not taken as
    // a.b with something left over. On success pos_ - 1 is the name's last token, from which the
    // callers take its end offset.
    if (parts.size() > 2) return std::nullopt;
    return parts;
  }

  // Whether the rest is at most the statement's ";".
  bool finished() {
    if (!at_end() && here().kind == Token::Kind::End) ++pos_;
    return at_end();
  }

  // The dialect's calls that stand for a literal in the export (a carriage
  // return, bytes): their arguments are literals too.
  bool literal_call() {
    const Token& word = here();
    if (word.kind != Token::Kind::Word || !punct(at(pos_ + 1), "(")) return false;
    const auto called = [&](std::string_view name, DatabaseType database) {
      return table_.database == database && same_ignoring_case(word.text, name);
    };
    if (called("empty_blob", DatabaseType::Oracle)) {
      if (!punct(at(pos_ + 2), ")")) return false;
      pos_ += 3;
      return true;
    }
    Token::Kind argument = Token::Kind::Number;
    if (called("hextoraw", DatabaseType::Oracle)) {
      argument = Token::Kind::String;
    } else if (!called("char", DatabaseType::Sqlite) && !called("chr", DatabaseType::Oracle) &&
               !called("nchar", DatabaseType::Mssql)) {
      return false;
    }
    if (at(pos_ + 2).kind != argument || !punct(at(pos_ + 3), ")")) return false;
    pos_ += 4;
    return true;
  }

  // A text literal, with the prefix or introducer it may have.
  bool text_literal() {
    const Token& token = here();
    if (token.kind == Token::Kind::String) {
      ++pos_;
    } else if (token.kind == Token::Kind::Word) {
      const Token& next = at(pos_ + 1);
      const bool prefix =
          token.text.size() == 1 && std::string_view("NnXxBbEe").find(token.text[0]) != std::string_view::npos;
      // The prefix must touch its quote: N'a' is one literal, while N 'a' is refused. The quote
      // must also be a single one, as the lexer may give a String token for other quoting too.
      if (prefix && next.kind == Token::Kind::String && adjacent(token, next) && next.text.starts_with('\'')) {
        pos_ += 2;
      } else if (table_.database == DatabaseType::Mysql && token.text.size() > 1 && token.text.starts_with('_') &&
                 token.text.find('$') == std::string_view::npos) {
        // A character set introducer: _utf8mb4 '...', _utf8mb4 X'...', _binary 0x...
        ++pos_;
        if (here().kind == Token::Kind::Number) {
          ++pos_;
          return true;
        }
        // Reads the literal after the introducer by the same rule, so _utf8mb4 X'41' passes: the
        // introducer is stepped over, then X and the text are taken as a prefixed literal. If that
        // fails, pos_ stays behind the introducer.
        return text_literal();
      } else {
        return false;
      }
    } else {
      return false;
    }
    const bool postgres = table_.database == DatabaseType::Postgres || table_.database == DatabaseType::Redshift;
    // The one cast that is accepted. Any other leaves "::" unread, and the caller refuses it
    // there.
    if (postgres && punct(here(), "::") && keyword(at(pos_ + 1), "bytea")) pos_ += 2;
    return true;
  }

  // One literal term at pos_.
  bool term() {
    const Token& token = here();
    if ((punct(token, "-") || punct(token, "+")) && at(pos_ + 1).kind == Token::Kind::Number) {
      pos_ += 2;
      return true;
    }
    if (token.kind == Token::Kind::Number) {
      ++pos_;
      return true;
    }
    if (keyword(token, "null") || keyword(token, "true") || keyword(token, "false") || keyword(token, "default")) {
      // With a parenthesis or a dot behind it the word is a call or part of a longer name, such as
      // default(a) or null.a, and no longer a literal.
      if (punct(at(pos_ + 1), "(") || punct(at(pos_ + 1), ".")) return false;
      ++pos_;
      return true;
    }
    return literal_call() || text_literal();
  }

  // A literal value: terms joined by the dialect's text operators.
  bool value() {
    if (!term()) return false;
    while (punct(here(), "||") || punct(here(), "+")) {
      ++pos_;
      if (!term()) return false;
    }
    return true;
  }

  // Checks the statement's shape and records where the table name stands; whether that table fits
  // the rest of the script is decided in plan_sql_import. Columns in the list are not compared
  // with the table's, so an unknown one is left to the server. An empty column list or an empty
  // row is refused, because each loop wants an item first.
  Reading insert() {
    ++pos_;
    if (!keyword(here(), "into")) return refuse_token(here(), "INSERT");
    ++pos_;
    Reading reading;
    reading.target_begin = here().begin;
    auto target = table_name();
    if (!target) return refuse_token(here(), "INSERT's table name");
    reading.target = std::move(*target);
    reading.target_end = at(pos_ - 1).end;
    if (punct(here(), "(")) {
      ++pos_;
      for (;;) {
        if (!name_part(here())) return refuse_token(here(), "INSERT's column list");
        ++pos_;
        if (punct(here(), ")")) break;
        if (!punct(here(), ",")) return refuse_token(here(), "INSERT's column list");
        ++pos_;
      }
      ++pos_;
    }
    if (!keyword(here(), "values")) return refuse_token(here(), "INSERT");
    ++pos_;
    for (;;) {
      if (!punct(here(), "(")) return refuse_token(here(), "VALUES");
      ++pos_;
      for (;;) {
        if (!value()) return refuse_token(here(), "VALUES");
        if (punct(here(), ")")) break;
        if (!punct(here(), ",")) return refuse_token(here(), "VALUES");
        ++pos_;
      }
      ++pos_;
      if (!punct(here(), ",")) break;
      ++pos_;
    }
    if (!finished()) return refuse_token(here(), "INSERT");
    return reading;
  }

  // The table's own column names count as quoted, that is, as exact names. On PostgreSQL a column
  // stored as Id is therefore matched by "Id" but not by an unquoted Id, which folds to id.
  bool is_column(const Token& token) const {
    auto part = name_part(token);
    if (!part) return false;
    return std::ranges::any_of(table_.columns, [&](const std::string& column) {
      return same_part(*part, NamePart{column, true}, table_.database);
    });
  }

  // UPDATE or DELETE of the chosen table, named as schema.table.
  Reading change() {
    const bool update = keyword(here(), "update");
    const std::string_view verb = update ? "UPDATE" : "DELETE";
    ++pos_;
    if (!update) {
      if (!keyword(here(), "from")) return refuse_token(here(), verb);
      ++pos_;
    }
    const std::size_t name_begin = here().begin;
    auto target = table_name();
    if (!target) return refuse_token(here(), fmt::format("{}'s table name", verb));
    // Always two parts, so a name without its schema fails on the count alone. Both are exact
    // names and are compared by the dialect's folding.
    const std::array<NamePart, 2> chosen = {NamePart{table_.schema, true}, NamePart{table_.table, true}};
    if (!same_name(*target, chosen, table_.database)) {
      const std::string_view written = statement_.substr(name_begin, at(pos_ - 1).end - name_begin);
      return refuse(fmt::format("{} names {}, not the chosen table {}: UPDATE and DELETE must name it as schema.table",
                                verb, written, table_.quoted));
    }
    if (update) {
      if (!keyword(here(), "set")) return refuse_token(here(), verb);
      ++pos_;
    } else if (keyword(here(), "where")) {
      ++pos_;
    }
    // SET and WHERE: the table's columns, literals, operators and a few words; no calls, no other names.
    static constexpr std::array<std::string_view, 11> kWords = {"and",     "or",     "not",   "is",   "in",     "like",
                                                                "between", "escape", "where", "null", "default"};
    static constexpr std::array<std::string_view, 14> kOperators = {
        "(", ")", ",", "=", "<", ">", "<=", ">=", "<>", "!=", "+", "-", "||", "*"};
    // This checks the vocabulary and not the grammar: misplaced operators pass here and fail on
    // the server. In WHERE id IN (1, 2) the loop takes the column, the word, the parenthesis, two
    // literals with their comma, and the closing parenthesis. A subquery stops at SELECT, which is
    // not among the words, unless a column has that name.
    while (!at_end() && here().kind != Token::Kind::End) {
      const Token& token = here();
      // A column's name directly before a parenthesis or a dot is a call or a qualifier, so it
      // does not pass as a column.
      if (is_column(token) && !punct(at(pos_ + 1), "(") && !punct(at(pos_ + 1), ".")) {
        ++pos_;
      } else if (token.kind == Token::Kind::Word &&
                 std::ranges::any_of(kWords, [&](std::string_view word) { return keyword(token, word); }) &&
                 (!punct(at(pos_ + 1), "(") || keyword(token, "in"))) {
        ++pos_;
      } else if (token.kind == Token::Kind::Punct &&
                 std::ranges::any_of(kOperators, [&](std::string_view op) { return token.text == op; })) {
        ++pos_;
      } else if (!term()) {
        // Names the token where the term began, since term() may have moved pos_ before it failed.
        return refuse_token(token, verb);
      }
    }
    if (!finished()) return refuse_token(here(), verb);
    Reading reading;
    reading.kind = Reading::Kind::Change;
    return reading;
  }

  std::string_view statement_;
  std::span<const Token> tokens_;
  const SqlImportTable& table_;
  std::size_t pos_ = 0;
};

}  // namespace

// A statement is planned only if each distinct lexer pass accepts it and all agree on its kind,
// its target and its end. Otherwise the server's settings could give it another meaning than the
// one checked here. lex_passes must yield at least one pass, because the first reading is used
// without a further check.
SqlImportPlan plan_sql_import(std::string_view script, const SqlImportTable& table) {
  const std::vector<core::LexOptions> passes = query::safety::lex_passes(table.rules);
  SqlImportPlan plan;
  std::optional<std::vector<NamePart>> exported;  // the script's first INSERT target
  std::string exported_text;
  std::size_t number = 0;
  for (const std::string_view piece : query::safety::statements_for_execution(script, table.rules)) {
    // Counted before empty pieces are skipped, so the numbers in messages follow the position in
    // the split script.
    ++number;
    const std::string_view statement = core::trim_white_space(piece);
    if (statement.empty()) continue;
    std::optional<Reading> read;
    std::string refusal;
    // A pass that agrees with one already read on every setting whose
    // telling bytes the statement holds (a backslash, a second comment
    // opener, ...) meets the same segments: reading it again finds nothing new.
    const core::LexDependence possible = core::possible_dependence(statement, kEverySetting);
    std::vector<const core::LexOptions*> read_with;
    for (const core::LexOptions& pass : passes) {
      if (std::ranges::any_of(read_with, [&](const core::LexOptions* done) { return possible.same_cut(*done, pass); }))
        continue;
      read_with.push_back(&pass);
      const std::vector<Segment> segments = core::Scanner::scan(statement, table.rules, pass);
      const std::vector<Token> tokens = tokens_of(statement, segments);
      Reading reading = StatementReader(statement, tokens, table).read();
      if (!reading.refusal.empty()) {
        refusal = std::move(reading.refusal);
        break;
      }
      // read() has already made sure that a separator can only be the last token, so looking at
      // that one is enough.
      if (!tokens.empty() && tokens.back().kind == Token::Kind::End) reading.separator = tokens.back().begin;
      if (read && (read->kind != reading.kind || read->target_begin != reading.target_begin ||
                   read->target_end != reading.target_end || read->separator != reading.separator)) {
        refusal = "it reads differently under different server settings (backslashes, quotes or comments)";
        break;
      }
      if (!read) read = std::move(reading);
    }
    if (!refusal.empty()) {
      plan.refusals.push_back(fmt::format("Statement {}: {}", number, refusal));
      continue;
    }
    // What runs ends before the closing ";": statements are sent joined by separators of the writer's own.
    std::string text(read->separator ? core::trim_white_space(statement.substr(0, *read->separator)) : statement);
    // The first INSERT that passes the reading fixes the table the script is about, and later ones
    // must name the same one. A refused INSERT does not fix it, as the loop has moved on before
    // this point.
    if (read->kind == Reading::Kind::Insert) {
      const std::string_view written = statement.substr(read->target_begin, read->target_end - read->target_begin);
      if (!exported) {
        exported = read->target;
        exported_text = written;
      } else if (!same_name(*exported, read->target, table.database)) {
        plan.refusals.push_back(
            fmt::format("Statement {}: INSERT into {}, another table than the script's first INSERT names ({})", number,
                        written, exported_text));
        continue;
      }
      // The offsets hold for text as well, since it was cut only at its end. In INSERT INTO old.t
      // (a) VALUES (1); the name covers bytes 12 to 17 and the separator is at 32, so 32 bytes are
      // kept and those five replaced.
      text.replace(read->target_begin, read->target_end - read->target_begin, table.quoted);
    }
    plan.statements.push_back(SqlImportStatement{number, std::move(text)});
  }
  return plan;
}

}  // namespace zevrindb::ops::data
