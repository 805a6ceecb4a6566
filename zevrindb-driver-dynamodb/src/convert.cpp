/*
 * Converts tagged attribute values to JSON and to grid cells. Both routes first take the single
 * tag and payload out of the attribute, then branch on the tag; the cell route handles simple
 * types itself and passes the rest to the JSON route, which recurses through maps and lists.
 * Numbers arrive as text, so both compare the parsed double with that text, through a normalized
 * decimal form, before they settle for the double.
 */
#include "zevrindb/driver_dynamodb/convert.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "decimal_integer.hpp"
#include "zevrindb/core/base64.hpp"

namespace zevrindb::driver_dynamodb {

namespace json = core::json;
using core::CellValue;

namespace {

// The whole text read as a double (infinite when beyond the range).
std::optional<double> read_double(std::string_view text) {
  // Empty text must be refused here: strtod would stop at its start, which is also its end, and
  // the result would pass as 0. Leading white space is refused because strtod skips it.
  if (text.empty() || text.front() == ' ' || text.front() == '\t' || text.front() == '\n') return std::nullopt;
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  // strtod also reads "inf", "nan" and hexadecimal forms, which are no DynamoDB numbers.
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  }
  return value;
}

// A decimal number as sign, significant digits and the power of ten of the
// first digit, so that two spellings of one value compare equal.
struct Decimal {
  // Together the fields mean 0.digits times ten to the power `exponent`: 120.50 is digits "1205"
  // with exponent 3, and 0.00120 is "12" with exponent -2.
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  long exponent = 0;
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// Gathers the digits without the point, remembers where the point stood, then strips zeros at both
// ends and adjusts the exponent. "12e2" and "1200" both end as "12" with exponent 4. Text that is
// not a plain decimal number gives nullopt.
std::optional<Decimal> decimal_of(std::string_view text) {
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  long point = -1;
  long count = 0;
  for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      if (point >= 0) return std::nullopt;
      point = count;
      continue;
    }
    d.digits.push_back(text[i]);
    ++count;
  }
  // Without a point, the number is read as if one followed its last digit.
  if (point < 0) point = count;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::string_view rest = text.substr(i + 1);
    // from_chars takes no leading plus, yet to_chars writes one, as in "1e+20".
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), exponent);
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    i = text.size();
  }
  if (i != text.size() || d.digits.empty()) return std::nullopt;
  const auto first = d.digits.find_first_not_of('0');
  // Zero has one form whatever its sign, point or exponent, so "-0" equals "0.00".
  if (first == std::string::npos) return Decimal{};
  const auto last = d.digits.find_last_not_of('0');
  d.exponent = point - static_cast<long>(first) + exponent;
  d.digits = d.digits.substr(first, last - first + 1);
  return d;
}

// True when the double's shortest spelling is the same number as `text`.
bool double_keeps_value(double value, std::string_view text) {
  // Compares the shortest spelling, not the exact binary value: 0.1 passes although no double
  // equals it exactly, while 9007199254740993 fails because it reads back as 9007199254740992.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  const auto shortest = decimal_of(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
  const auto sent = decimal_of(text);
  return shortest && sent && *shortest == *sent;
}

json::JsonValue number_json(std::string_view text) {
  const auto value = read_double(text);
  // Text that is no number, or is too large for a double, is kept as a JSON string.
  if (!value || !std::isfinite(*value)) return json::JsonValue(text);
  if (!double_keeps_value(*value, text)) {
    if (auto exact = json::JsonValue::number_from_text(text)) return std::move(*exact);
  }
  return json::JsonValue::floating(*value);
}

json::JsonValue binary_json(const json::JsonValue& value) {
  if (!value.is_string()) return json::JsonValue("Unknown");
  // The wire carries base64 already; read and write it again for one padded form.
  if (core::base64::decode(value.as_string())) return value;
  // Unpadded text such as "QQ" is decoded and written again as "QQ==". Text that neither form can
  // read is returned unchanged.
  if (auto bytes =
          core::base64::decode(value.as_string(), core::base64::Alphabet::Standard, core::base64::Padding::Forbidden)) {
    return json::JsonValue(core::base64::encode(bytes->expose_secret()));
  }
  return value;
}

// A payload that is no array gives an empty array, not the "Unknown" text used for other
// mismatched payloads.
template <typename F>
json::JsonValue array_of(const json::JsonValue& value, F&& each) {
  json::JsonArray out;
  if (value.is_array()) {
    out.reserve(value.as_array().size());
    for (const json::JsonValue& element : value.as_array()) out.push_back(each(element));
  }
  return json::JsonValue(std::move(out));
}

// The single member of an attribute value: its type and payload.
const json::JsonObject::Member* typed(const json::JsonValue& attribute) {
  // An object with no member or with several has no clear type and gives null. The pointer goes
  // into `attribute`.
  if (!attribute.is_object() || attribute.as_object().size() != 1) return nullptr;
  return &*attribute.as_object().begin();
}

}  // namespace

// A mismatch between tag and payload yields the string "Unknown" in that place, so one odd value
// does not fail the whole item. The payload of NULL is not looked at.
json::JsonValue attr_to_json(const json::JsonValue& attribute) {
  const auto* member = typed(attribute);
  if (member == nullptr) return json::JsonValue("Unknown");
  const std::string& type = member->first;
  const json::JsonValue& value = member->second;
  if (type == "S") return value.is_string() ? value : json::JsonValue("Unknown");
  if (type == "N") return value.is_string() ? number_json(value.as_string()) : json::JsonValue("Unknown");
  if (type == "BOOL") return value.is_bool() ? value : json::JsonValue("Unknown");
  if (type == "NULL") return json::JsonValue();
  if (type == "B") return binary_json(value);
  if (type == "M") return value.is_object() ? item_to_json(value.as_object()) : json::JsonValue("Unknown");
  if (type == "L") return array_of(value, [](const json::JsonValue& e) { return attr_to_json(e); });
  if (type == "SS") return array_of(value, [](const json::JsonValue& e) { return e; });
  if (type == "NS") {
    return array_of(value, [](const json::JsonValue& e) {
      return e.is_string() ? number_json(e.as_string()) : json::JsonValue("Unknown");
    });
  }
  if (type == "BS") return array_of(value, [](const json::JsonValue& e) { return binary_json(e); });
  return json::JsonValue("Unknown");
}

CellValue attr_to_cell(const json::JsonValue& attribute) {
  const auto* member = typed(attribute);
  if (member != nullptr) {
    const std::string& type = member->first;
    const json::JsonValue& value = member->second;
    if (type == "S" && value.is_string()) return CellValue::text(value.as_string());
    if (type == "BOOL" && value.is_bool()) return CellValue::boolean(value.as_bool());
    if (type == "NULL") return CellValue::null();
    if (type == "N" && value.is_string()) {
      const std::string& text = value.as_string();
      // Whole numbers are tried first: 9007199254740993 fits 64 bits and stays an exact integer,
      // though a double would change it.
      if (auto whole = decimal_integer<std::int64_t>(text)) return CellValue::integer(*whole);
      const auto number = read_double(text);
      if (!number) return CellValue::text(text);
      // Infinite values skip the comparison, which would fail for them, and go on to the float
      // cell.
      if (std::isfinite(*number) && !double_keeps_value(*number, text)) return CellValue::text(text);
      return CellValue::floating(*number);
    }
  }
  // Takes binary, sets, lists and maps, and also malformed attributes, which show as the JSON
  // string "Unknown".
  return CellValue::json(attr_to_json(attribute));
}

json::JsonValue item_to_json(const json::JsonObject& item) {
  std::vector<json::JsonObject::Member> members;
  members.reserve(item.size());
  for (const auto& [name, value] : item) members.emplace_back(name, attr_to_json(value));
  // The names come from one object, so they are already distinct, as this constructor expects.
  return json::JsonValue(json::JsonObject::from_distinct_members(std::move(members)));
}

}  // namespace zevrindb::driver_dynamodb
