#pragma once

// A printable record of every answer that the SQL lexer, the classifier and
// the credential redaction give for one text: statements and their views,
// segments, labels, read-only answers, execution pieces and the redaction.
// Two builds of the same answers print the same record byte for byte.
//
// The functions themselves are in describe.inc, compiled inside a namespace
// that names the implementation (see describe_current.hpp; while the lexer
// was made fast, a frozen copy of the old one was described the same way and
// compared by a differential fuzz target). This header holds what does not
// depend on the implementation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrindb::fuzz::describing {

// Full: every pass with its segments and every statement's views and answers.
// Summary: the dialect's answers and the first pass's statements, for a
// golden file small enough to read.
enum class Detail : std::uint8_t { Full, Summary };

// postgres, redshift, mysql, sqlite, mssql, oracle, default (as the safety
// fuzz target's first byte picks them).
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
