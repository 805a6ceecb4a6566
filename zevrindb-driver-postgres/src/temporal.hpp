#pragma once

// The date and time texts of PostgreSQL (DateStyle ISO) rewritten in the
// driver's cell forms. Each returns none when the text is not the plain form
// it expects (a five-digit year, "BC", "infinity", hour 24, ...), so the
// caller can show the server's text instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zevrindb::driver_postgres::temporal {

// A rewritten text, held in place: rows can hold millions of these, and each
// is short enough for a cell to keep inline, so none takes an allocation.
class Text {
 public:
  // The longest form: "+999999-12-31 23:59:59.123456789 UTC".
  static constexpr std::size_t kCapacity = 40;

  std::string_view view() const noexcept { return {bytes_.data(), size_}; }
  void push_back(char c) noexcept { bytes_[size_++] = c; }
  void append(const char* data, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; ++i) push_back(data[i]);
  }
  Text& operator+=(std::string_view more) noexcept {
    append(more.data(), more.size());
    return *this;
  }

 private:
  std::array<char, kCapacity> bytes_{};
  std::size_t size_ = 0;
};

// With `long_years`, a year past 9999 is read too and written with its sign
// ("+10000"); otherwise such a text gives none.

// YYYY-MM-DD.
std::optional<Text> date_text(std::string_view text, bool long_years = false);
// HH:MM:SS, then ".mmm", ".uuuuuu" or ".nnnnnnnnn" when the seconds have a
// fraction: the fewest of 3, 6 or 9 digits that hold it exactly.
std::optional<Text> time_text(std::string_view text);
// The date form, a blank and the time form; the fraction is kept.
std::optional<Text> timestamp_text(std::string_view text, bool long_years = false);
// The instant in UTC: date form, blank, time form, " UTC".
std::optional<Text> timestamptz_utc_text(std::string_view text, bool long_years = false);

}  // namespace zevrindb::driver_postgres::temporal
