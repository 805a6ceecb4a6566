#pragma once

// A printable record of every answer that the SQL lexer, the classifier and
// the credential redaction give for one text: statements and their views,
// segments, labels, read-only answers, execution pieces and the redaction.
// Two builds of the same answers print the same record byte for byte.
//
// The functions themselves are in describe.inc, compiled once per
// implementation namespace (see describe_current.hpp); this header holds what
// does not depend on the implementation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrindb::fuzz::describing {

// The dialect switches as plain values, so that one input can be read by
// builds whose SqlLexicalRules are distinct types.
struct RuleBits {
  bool hash_comments = false;
  bool dash_comment_needs_space = false;
  bool executable_comments = false;
  bool dollar_quotes = false;
  bool q_quotes = false;
  bool bracket_identifiers = false;
  bool backtick_identifiers = false;
  bool with_write_scan = false;
  bool exponent_without_digits = false;
  bool execute_without_terminator = false;
  bool backslash_escapes_possible = false;
  std::uint8_t nested_comments = 0;  // LexChoice
  std::uint8_t escape_strings = 0;   // LexChoice
};

struct OptionBits {
  std::uint8_t backslash = 0;  // BackslashMode
  bool nested_comments = false;
  bool escape_strings = false;
  bool cr_ends_line_comment = true;
};

// Full: every pass with its segments and every statement's views and answers.
// Summary: the dialect's answers and the first pass's statements, for a
// golden file small enough to read.
enum class Detail : std::uint8_t { Full, Summary };

inline constexpr const char* kDialectNames[] = {"postgres", "redshift", "mysql", "sqlite",
                                                "mssql",    "oracle",   "default"};
inline constexpr std::size_t kDialectCount = 7;

inline void put_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('"');
}

inline std::string quote_text(std::string_view text) {
  std::string out;
  put_quoted(out, text);
  return out;
}

inline std::string optional_text(const std::optional<std::string>& value) {
  return value ? quote_text(*value) : std::string("none");
}

inline std::string optional_text(const std::optional<std::string_view>& value) {
  return value ? quote_text(*value) : std::string("none");
}

inline std::string list_text(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    put_quoted(out, values[i]);
  }
  return out + "]";
}

// Where a slice stands in the text: "offset+length", or its bytes when it is
// not a slice of the text.
inline std::string range_text(std::string_view part, std::string_view whole) {
  if (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size()) {
    return std::to_string(part.data() - whole.data()) + "+" + std::to_string(part.size());
  }
  return "copy " + quote_text(part);
}

}  // namespace zevrindb::fuzz::describing

namespace zevrindb::fuzz::describing {

// The split fuzz target's reading of its input: three leading bytes pick the
// rules and one set of options (as checks.hpp's decode_split_input).
struct CustomInput {
  RuleBits rules;
  OptionBits options;
  std::string_view text;
};

inline CustomInput decode_custom(std::string_view data) {
  CustomInput input{};
  auto byte = [&](std::size_t i) -> std::uint8_t { return i < data.size() ? static_cast<std::uint8_t>(data[i]) : 0; };
  const std::uint8_t b0 = byte(0);
  const std::uint8_t b1 = byte(1);
  const std::uint8_t b2 = byte(2);
  auto bit = [](std::uint8_t value, int n) { return ((value >> n) & 1) != 0; };
  RuleBits& r = input.rules;
  r.hash_comments = bit(b0, 0);
  r.dash_comment_needs_space = bit(b0, 1);
  r.executable_comments = bit(b0, 2);
  r.dollar_quotes = bit(b0, 3);
  r.q_quotes = bit(b0, 4);
  r.bracket_identifiers = bit(b0, 5);
  r.backtick_identifiers = bit(b0, 6);
  r.with_write_scan = bit(b0, 7);
  r.exponent_without_digits = bit(b1, 0);
  r.execute_without_terminator = bit(b1, 1);
  r.backslash_escapes_possible = bit(b1, 2);
  r.nested_comments = static_cast<std::uint8_t>(b2 % 3);
  r.escape_strings = static_cast<std::uint8_t>((b2 / 3) % 3);
  input.options.backslash = static_cast<std::uint8_t>(((b1 >> 3) & 3) % 3);
  input.options.nested_comments = bit(b1, 5);
  input.options.escape_strings = bit(b1, 6);
  input.options.cr_ends_line_comment = bit(b1, 7);
  input.text = data.substr(data.size() < 3 ? data.size() : 3);
  return input;
}

}  // namespace zevrindb::fuzz::describing
