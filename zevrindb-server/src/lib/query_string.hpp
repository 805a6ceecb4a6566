#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrindb::server {

struct QueryPair {
  std::string key;
  std::string value;
};

// The form-encoded pairs of a query string: percent escapes decoded and "+"
// read as a space; empty pieces skipped. Fails on a malformed escape and on
// text that is not UTF-8 once decoded.
std::expected<std::vector<QueryPair>, std::string> decode_query_pairs(std::string_view query);

// Percent-decodes what it can and keeps anything malformed as written; never fails.
std::string decode_percent_lenient(std::string_view text);

// The form-encoded pairs as a map that never fails: escapes decoded where
// well-formed, "+" read as a space, bytes that are not UTF-8 replaced by
// U+FFFD, a key without "=" given the empty value, a repeated key its last.
std::map<std::string, std::string> read_form_lenient(std::string_view query);

// The query as a key-to-value map; a repeated key keeps its last value.
std::expected<std::map<std::string, std::string>, std::string> read_query_map(std::optional<std::string_view> query);

// Typed readers of one query value; each returns why the text does not fit.
std::optional<std::string> parse_query_value(std::string_view text, std::string& out);
std::optional<std::string> parse_query_value(std::string_view text, std::uint32_t& out);
std::optional<std::string> parse_query_value(std::string_view text, std::uint64_t& out);
std::optional<std::string> parse_query_value(std::string_view text, bool& out);
template <typename T>
std::optional<std::string> parse_query_value(std::string_view text, std::optional<T>& out) {
  return parse_query_value(text, out.emplace());
}

}  // namespace zevrindb::server
