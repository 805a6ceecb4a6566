#include "zevrindb/driver_mysql/bind_value.hpp"

#include <charconv>
#include <limits>

#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::driver_mysql {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An optional sign and digits: an integer when it fits, else the exact decimal.
BindValue integer_value(std::string_view text) {
  const bool negative = text.front() == '-';
  const std::string_view unsigned_part = (text.front() == '-' || text.front() == '+') ? text.substr(1) : text;
  if (negative) {
    std::int64_t value = 0;
    std::string signed_text(1, '-');
    signed_text.append(unsigned_part);
    const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (ec == std::errc() && end == signed_text.data() + signed_text.size()) return BindValue::integer(value);
    return BindValue::decimal(signed_text);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), value);
  if (ec == std::errc() && end == unsigned_part.data() + unsigned_part.size()) {
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return BindValue::integer(static_cast<std::int64_t>(value));
    }
    return BindValue::unsigned_integer(value);
  }
  return BindValue::decimal(std::string(unsigned_part));
}

std::optional<BindValue> hex_bytes(std::string_view text) {
  if (text.size() <= 2 || text.size() % 2 != 0) return std::nullopt;
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2 - 1);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    if (!is_hex_digit(text[i]) || !is_hex_digit(text[i + 1])) return std::nullopt;
    auto nibble = [](char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
    bytes += static_cast<char>((nibble(text[i]) << 4) | nibble(text[i + 1]));
  }
  return BindValue::bytes(std::move(bytes));
}

std::optional<BindValue> boolean_word(std::string_view text) {
  const std::string word = lower(trim(text));
  if (word == "1" || word == "t" || word == "y" || word == "true" || word == "yes") return BindValue::integer(1);
  if (word == "0" || word == "f" || word == "n" || word == "false" || word == "no") return BindValue::integer(0);
  return std::nullopt;
}

}  // namespace

const std::string& BindValue::as_string() const {
  switch (value_.index()) {
    case 4:
      return std::get<4>(value_);
    case 5:
      return std::get<5>(value_);
    default:
      return std::get<6>(value_);
  }
}

std::optional<BindValue> number_value(std::string_view text) {
  // [+-] (digits [. digits] | . digits) [(e|E) [+-] digits], the whole text.
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t mantissa = at;
  std::size_t digits = 0;
  while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  bool fraction = false;
  if (at < text.size() && text[at] == '.') {
    fraction = true;
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  }
  if (digits == 0) return std::nullopt;
  bool exponent = false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    exponent = true;
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!all_digits(text.substr(at))) return std::nullopt;
    at = text.size();
  }
  if (at != text.size()) return std::nullopt;
  const std::string_view unsigned_text = text.substr(text.front() == '+' ? 1 : 0);
  if (exponent) {
    double value = 0;
    const auto [end, ec] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
    if (ec != std::errc() || end != unsigned_text.data() + unsigned_text.size()) return std::nullopt;
    return BindValue::floating(value);
  }
  if (!fraction && all_digits(text.substr(mantissa))) return integer_value(text);
  return BindValue::decimal(std::string(unsigned_text));
}

BindValue row_value(const core::json::JsonValue& value) {
  using Kind = core::json::JsonValue::Kind;
  switch (value.kind()) {
    case Kind::Null:
      return BindValue();
    case Kind::Bool:
      return BindValue::integer(value.as_bool() ? 1 : 0);
    case Kind::Number:
      return number_value(value.number_text()).value_or(BindValue::text(std::string(value.number_text())));
    case Kind::String:
      return BindValue::text(value.as_string());
    case Kind::Array:
    case Kind::Object:
      return BindValue::text(core::json::to_compact(value));
  }
  return BindValue();
}

BindValue key_value(const core::CellValue& cell) {
  return cell.visit([](const auto& v) -> BindValue {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::monostate>)
      return BindValue();
    else if constexpr (std::is_same_v<T, bool>)
      return BindValue::integer(v ? 1 : 0);
    else if constexpr (std::is_same_v<T, std::int64_t>)
      return BindValue::integer(v);
    else if constexpr (std::is_same_v<T, double>)
      return BindValue::floating(v);
    else if constexpr (std::is_same_v<T, std::string_view>)
      return BindValue::text(std::string(v));
    else if constexpr (std::is_same_v<T, core::json::JsonValue>)
      return BindValue::text(core::json::to_compact(v));
    else
      return BindValue::bytes(std::string(v.begin(), v.end()));
  });
}

BindValue filter_value(ColumnClass column_class, const core::json::JsonValue& value) {
  using Kind = core::json::JsonValue::Kind;
  switch (value.kind()) {
    case Kind::Null:
    case Kind::Array:
    case Kind::Object:
      return BindValue();
    case Kind::Bool:
      return BindValue::integer(value.as_bool() ? 1 : 0);
    case Kind::Number:
      return row_value(value);
    case Kind::String:
      break;
  }
  const std::string& text = value.as_string();
  switch (column_class) {
    case ColumnClass::Integer: {
      const std::string_view trimmed = trim(text);
      const std::string_view digits =
          (!trimmed.empty() && (trimmed.front() == '+' || trimmed.front() == '-')) ? trimmed.substr(1) : trimmed;
      if (all_digits(digits)) return integer_value(trimmed);
      break;
    }
    case ColumnClass::Numeric:
      if (auto number = number_value(trim(text))) return *number;
      break;
    case ColumnClass::Boolean:
      if (auto word = boolean_word(text)) return *word;
      break;
    case ColumnClass::Binary:
      if (auto bytes = hex_bytes(text)) return *bytes;
      break;
    case ColumnClass::Text:
    case ColumnClass::Other:
      break;
  }
  return BindValue::text(text);
}

}  // namespace zevrindb::driver_mysql
