#include "query_string.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <boost/url/parse_query.hpp>

#include "text.hpp"
#include "zevrindb/core/unicode.hpp"

namespace zevrindb::server {
namespace {

template <typename Unsigned>
std::optional<std::string> parse_unsigned(std::string_view text, Unsigned& out) {
  // One leading "+" is accepted, as for every unsigned number setting.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return "expected an unsigned integer, found an empty value";
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return "number too large";
  if (ec != std::errc() || end != text.data() + text.size()) return "expected an unsigned integer";
  if (value > std::numeric_limits<Unsigned>::max()) return "number too large";
  out = static_cast<Unsigned>(value);
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<std::vector<QueryPair>, std::string> decode_query_pairs(std::string_view query) {
  auto params = boost::urls::parse_query(query);
  if (!params) return std::unexpected(std::string("invalid percent-encoding in query string"));
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  std::vector<QueryPair> pairs;
  for (const auto param : *params) {
    if (param.key.empty() && !param.has_value) continue;
    QueryPair pair{param.key.decode(form), param.has_value ? param.value.decode(form) : std::string()};
    if (!is_valid_utf8(pair.key) || !is_valid_utf8(pair.value)) {
      return std::unexpected(std::string("query string is not valid UTF-8 after percent-decoding"));
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

std::string decode_percent_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::map<std::string, std::string> read_form_lenient(std::string_view query) {
  const auto form_text = [](std::string_view piece) {
    std::string spaced(piece);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return core::lossy_utf8(decode_percent_lenient(spaced));
  };
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    std::string value = equals == std::string_view::npos ? std::string() : form_text(pair.substr(equals + 1));
    out.insert_or_assign(form_text(pair.substr(0, equals)), std::move(value));
  }
  return out;
}

std::expected<std::map<std::string, std::string>, std::string> read_query_map(std::optional<std::string_view> query) {
  std::map<std::string, std::string> out;
  if (!query) return out;
  auto pairs = decode_query_pairs(*query);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  for (auto& pair : *pairs) out.insert_or_assign(std::move(pair.key), std::move(pair.value));
  return out;
}

std::optional<std::string> parse_query_value(std::string_view text, std::string& out) {
  out = std::string(text);
  return std::nullopt;
}

std::optional<std::string> parse_query_value(std::string_view text, std::uint32_t& out) {
  return parse_unsigned(text, out);
}

std::optional<std::string> parse_query_value(std::string_view text, std::uint64_t& out) {
  return parse_unsigned(text, out);
}

std::optional<std::string> parse_query_value(std::string_view text, bool& out) {
  if (text == "true") {
    out = true;
  } else if (text == "false") {
    out = false;
  } else {
    return "expected `true` or `false`";
  }
  return std::nullopt;
}

}  // namespace zevrindb::server
