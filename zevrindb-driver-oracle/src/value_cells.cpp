/*
 * Converts what the Oracle wire client returns into the core's columns, rows and cells, and reads
 * counts, statement kinds and version banners from text. rows_from handles NUMBER text itself and
 * leaves the other values to value_to_cell. Both use exact_i64, so a number becomes an integer
 * cell only when nothing is lost; otherwise its decimal text is kept. num_at_cell is the looser
 * reader, which accepts fractions and clamps large values. The functions share no state.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "tidewire/dbobject.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/types.hpp"
#include "hex_text.hpp"

namespace zevrindb::driver_oracle {

namespace {

// Accepts plain whole numbers that fit 64 bits and refuses the rest instead of rounding: "+5"
// gives 5, while "1.0", "1e3" and "9223372036854775808" give nothing. The plus sign is removed
// first because from_chars does not take one.
std::optional<std::int64_t> exact_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  const std::string_view digits = text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t saturate(double value) {
  if (std::isnan(value)) return 0;
  // As a double this bound rounds up to 2^63, one past the largest int64, hence >= and not >.
  // Casting a double outside the integer's range is undefined, so both ends are clamped before the
  // cast and NaN becomes 0.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// The year signed and padded to four characters, a minus sign counting as one.
std::string date_text(std::int32_t year, int month, int day, int hour, int minute, int second) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, hour, minute, second);
}

// TIMESTAMP WITH TIME ZONE fields travel normalised to UTC; the text shows
// the wall time at the value's own offset.
tidewire::OracleTimestamp at_own_offset(tidewire::OracleTimestamp t) {
  // With a zero offset UTC and wall time are the same, so nothing needs shifting.
  if (t.tz_hour_offset == 0 && t.tz_minute_offset == 0) return t;
  using namespace std::chrono;
  const year_month_day date{year{t.year} / month{t.month} / day{t.day}};
  // An impossible date such as 30 February has no defined day number, so it is shown as it came.
  if (!date.ok()) return t;
  // Hour and minute offsets are added with their own signs. At +05:30, 23:30 UTC becomes 23 h plus
  // 30 + 300 + 30 minutes, which is 29:00 and so 05:00 on the next day. Seconds and microseconds
  // stay as they are, because offsets are whole minutes.
  const auto utc = sys_days{date} + hours{t.hour} + minutes{t.minute + t.tz_hour_offset * 60 + t.tz_minute_offset};
  // floor keeps the time of day from going negative before 1970: 22:00 on 31 December 1969 is -2
  // h, which floors to day -1 with 22 h left, where a truncating cast would give day 0 and -2 h.
  const auto local_day = floor<days>(utc);
  const year_month_day local{local_day};
  const hh_mm_ss time{utc - local_day};
  t.year = static_cast<int>(local.year());
  t.month = static_cast<std::uint8_t>(static_cast<unsigned>(local.month()));
  t.day = static_cast<std::uint8_t>(static_cast<unsigned>(local.day()));
  t.hour = static_cast<std::uint8_t>(time.hours().count());
  t.minute = static_cast<std::uint8_t>(time.minutes().count());
  return t;
}

std::string timestamp_text(const tidewire::OracleTimestamp& value) {
  const tidewire::OracleTimestamp t = at_own_offset(value);
  std::string out = date_text(t.year, t.month, t.day, t.hour, t.minute, t.second);
  out += fmt::format(".{:06}", t.microsecond);
  if (t.tz_hour_offset != 0 || t.tz_minute_offset != 0) {
    // The sign is worked out apart from the digits, since an offset of 0 h and -30 min has no
    // negative hour to show it and must still read -00:30. A zero offset adds no suffix.
    const bool negative = t.tz_hour_offset < 0 || (t.tz_hour_offset == 0 && t.tz_minute_offset < 0);
    out += fmt::format("{}{:02}:{:02}", negative ? '-' : '+', std::abs(t.tz_hour_offset), std::abs(t.tz_minute_offset));
  }
  return out;
}

std::string upper_type_name(tidewire::OracleType type) {
  std::string name(tidewire::oracle_type_name(type));
  // The lambda takes unsigned char because toupper is undefined for negative char values.
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

// Returns a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Chooses by kind and then dereferences get_if without a null check, so each case must ask for
// exactly the type its kind holds.
core::CellValue value_to_cell(const tidewire::Value& value) {
  using Kind = tidewire::ValueKind;
  switch (value.kind()) {
    case Kind::Null:
      return core::CellValue::null();
    case Kind::String:
      return core::CellValue::text(*value.get_if<std::string>());
    case Kind::Bytes:
      return core::CellValue::text(hex_text(*value.get_if<tidewire::Bytes>()));
    case Kind::Integer:
      return core::CellValue::integer(*value.get_if<std::int64_t>());
    case Kind::Float:
      return core::CellValue::floating(*value.get_if<double>());
    case Kind::Number: {
      const std::string& text = value.get_if<tidewire::OracleNumber>()->value;
      // Whole numbers that fit become integers; 1.5 or a 30-digit value stays text, because a
      // double could round it.
      if (auto whole = exact_i64(text)) return core::CellValue::integer(*whole);
      return core::CellValue::text(text);
    }
    case Kind::Date: {
      const auto& d = *value.get_if<tidewire::OracleDate>();
      return core::CellValue::text(date_text(d.year, d.month, d.day, d.hour, d.minute, d.second));
    }
    case Kind::Timestamp:
      return core::CellValue::text(timestamp_text(*value.get_if<tidewire::OracleTimestamp>()));
    case Kind::Boolean:
      return core::CellValue::boolean(*value.get_if<bool>());
    case Kind::Lob:
      return core::CellValue::text("<LOB>");
    case Kind::Json: {
      // The client's JSON document is dumped and parsed again to become the core's own JSON type.
      // If the core parser refuses the dump, the cell shows it as text.
      auto parsed = core::json::parse(value.get_if<tidewire::JsonDocument>()->get().dump());
      if (parsed) return core::CellValue::json(std::move(*parsed));
      return core::CellValue::text(value.get_if<tidewire::JsonDocument>()->get().dump());
    }
    case Kind::RowId: {
      const auto& r = *value.get_if<tidewire::RowId>();
      return core::CellValue::text(
          fmt::format("RowId(RowId {{ rba: {}, partition_id: {}, block_num: {}, slot_num: {} }})", r.rba,
                      r.partition_id, r.block_num, r.slot_num));
    }
    case Kind::Vector:
    case Kind::Cursor:
    case Kind::Collection: {
      std::ostringstream rendering;
      rendering << value;
      std::string text = rendering.str();
      const std::string_view kind = tidewire::value_kind_name(value.kind());
      // The kind name is put in front only when the rendering does not already start with it, so
      // it is not doubled.
      if (text.rfind(kind, 0) != 0) text = fmt::format("{}({})", kind, text);
      return core::CellValue::text(std::move(text));
    }
  }
  // Reached only by a kind with no case above. With no default label, a compiler can still warn
  // when an enumerator is not handled.
  return core::CellValue::null();
}

// Tries a native integer, then exact whole-number text, then a floating-point reading cut toward
// zero: " 12.9 " gives 12 and "1e3" gives 1000. The exact step comes before the double so that
// large whole numbers keep every digit. Trailing characters, as in "12x", give nothing.
std::optional<std::int64_t> num_at_cell(const tidewire::Value& value) {
  if (auto whole = value.as_i64()) return whole;
  const auto* text = value.get_if<std::string>();
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = trim(*text);
  if (auto whole = exact_i64(trimmed)) return whole;
  double number = 0;
  const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
  if (trimmed.empty() || end != trimmed.data() + trimmed.size()) return std::nullopt;
  // from_chars leaves number unset here, so the sign in the text picks the end: 1e400 gives the
  // int64 maximum and -1e400 the minimum.
  if (ec == std::errc::result_out_of_range) {
    return trimmed.front() == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  if (ec != std::errc()) return std::nullopt;
  return saturate(number);
}

// Only name and type come from the result's metadata; the last three fields get the same fixed
// values for each column.
std::vector<core::Column> columns_from(const std::vector<tidewire::ColumnInfo>& columns) {
  std::vector<core::Column> out;
  out.reserve(columns.size());
  for (const auto& c : columns)
    out.push_back(core::Column{c.name, upper_type_name(c.oracle_type), true, std::nullopt, false});
  return out;
}

std::vector<core::Row> rows_from(const std::vector<tidewire::Row>& rows,
                                 const std::vector<tidewire::ColumnInfo>& columns) {
  std::vector<core::Row> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    core::Row cells;
    cells.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // Each output row has exactly one cell per column: a short row is filled up with nulls, and
      // values beyond the last column are dropped.
      if (i >= row.values.size()) {
        cells.push_back(core::CellValue::null());
        continue;
      }
      const tidewire::Value& value = row.values[i];
      // The wire client hands NUMBER columns over as their decimal text.
      if (const auto* text = value.get_if<std::string>();
          text != nullptr && columns[i].oracle_type == tidewire::OracleType::Number) {
        // The column type decides: "7" becomes an integer in a NUMBER column but stays text in a
        // character column. "7.25" is not whole, so it falls through to value_to_cell and stays
        // text.
        if (auto whole = exact_i64(*text)) {
          cells.push_back(core::CellValue::integer(*whole));
          continue;
        }
      }
      cells.push_back(value_to_cell(value));
    }
    out.push_back(std::move(cells));
  }
  return out;
}

// The text must arrive trimmed, since a leading blank would hide BEGIN and a trailing one would
// hide END;. The endings catch statements such as CREATE PROCEDURE, which start with another word
// but close with a block.
bool is_plsql_block(std::string_view trimmed_sql) {
  const std::string upper = core::unicode_upper(trimmed_sql);
  const auto starts = [&](std::string_view p) { return upper.rfind(p, 0) == 0; };
  const auto ends = [&](std::string_view s) { return upper.size() >= s.size() && upper.ends_with(s); };
  return starts("BEGIN") || starts("DECLARE") || ends("END;") || ends("END ;");
}

// Turns "Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production" into "Oracle
// Database 19c Enterprise (19.0.0.0.0)". The version is the first word after "Release "; without
// one, the product stands alone.
std::string server_version_from_banner(std::string_view banner) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::optional<std::string> version;
  if (const auto at = banner.find("Release "); at != std::string_view::npos) {
    std::string_view rest = banner.substr(at + 8);
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    if (end > 0) version = std::string(rest.substr(0, end));
  }
  std::string_view product = banner;
  // "Edition" is looked for first because it stands before "Release" in such a banner. If neither
  // word is found, the whole banner is the product.
  if (const auto at = banner.find("Edition"); at != std::string_view::npos) {
    product = banner.substr(0, at);
  } else if (const auto release = banner.find("Release"); release != std::string_view::npos) {
    product = banner.substr(0, release);
  }
  product = trim(product);
  return version ? fmt::format("{} ({})", product, *version) : std::string(product);
}

}  // namespace zevrindb::driver_oracle
