/*
 * Computes how many bytes a JSON text takes without building it. Each call adds the length of its
 * own piece to count_, while layout_ remembers whether a comma is due before the next value.
 * Commas are the only separators counted ahead of a value, so the figure is for text without added
 * whitespace.
 */
#include "zevrindb/core/json/json_len.hpp"

#include <cmath>

#include "json/text_format.hpp"

namespace zevrindb::core::json_len {

namespace {

std::uint64_t digits(std::uint64_t value) noexcept {
  std::uint64_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

}  // namespace

void Counter::before_value() {
  if (json::detail::next_separator(layout_) == json::detail::Separator::Comma) ++count_;
}

// A brace takes one byte just as a bracket does, so objects reuse the array code.
void Counter::begin_object() { begin_array(); }
void Counter::end_object() { end_array(); }

void Counter::begin_array() {
  before_value();
  ++count_;
  layout_.opened = true;
  layout_.need_comma = false;
}

void Counter::end_array() {
  layout_.opened = false;
  ++count_;
  // The closed container is now a finished value of its parent, so a sibling after it needs a
  // comma.
  layout_.need_comma = true;
}

void Counter::key(std::string_view name) {
  before_value();
  // The extra 1 is the colon. Setting after_key marks the next value as belonging to this key, not
  // as a new element.
  count_ += json::detail::escaped_length(name) + 1;
  layout_.after_key = true;
}

void Counter::null() {
  before_value();
  count_ += 4;
  layout_.need_comma = true;
}

void Counter::boolean(bool value) {
  before_value();
  count_ += value ? 4 : 5;
  layout_.need_comma = true;
}

void Counter::integer(std::int64_t value) {
  before_value();
  // The magnitude of INT64_MIN does not fit an int64; it does fit a uint64.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The minus sign takes a byte of its own: -305 counts 3 digits plus 1.
  count_ += digits(magnitude) + (value < 0 ? 1 : 0);
  layout_.need_comma = true;
}

void Counter::unsigned_integer(std::uint64_t value) {
  before_value();
  count_ += digits(value);
  layout_.need_comma = true;
}

void Counter::floating(double value) {
  // null() handles its own separator, so this return has to come before before_value, or a comma
  // could be counted twice.
  if (!std::isfinite(value)) return null();
  before_value();
  char buf[json::detail::kMaxDoubleLength];
  count_ += json::detail::format_finite_double(value, buf);
  layout_.need_comma = true;
}

void Counter::number_text(std::string_view text) {
  before_value();
  count_ += text.size();
  layout_.need_comma = true;
}

void Counter::string(std::string_view text) {
  before_value();
  count_ += json::detail::escaped_length(text);
  layout_.need_comma = true;
}

void Counter::compact_json(std::string_view text) {
  before_value();
  count_ += text.size();
  layout_.need_comma = true;
}

}  // namespace zevrindb::core::json_len
