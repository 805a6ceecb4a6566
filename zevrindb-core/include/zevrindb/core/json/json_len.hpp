#pragma once

// The byte length of a value's compact JSON text, without producing the text:
// callers keep pages of rows and documents within a byte budget before copying
// them. The counter follows the compact writer's escaping and number
// formatting exactly and allocates nothing.

#include <cstdint>

#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::json_len {

// A writer that adds up the bytes each piece of compact text would take.
class Counter final : public json::Writer {
 public:
  std::uint64_t count() const noexcept { return count_; }

  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void floating(double value) override;
  void number_text(std::string_view text) override;
  void string(std::string_view text) override;
  void compact_json(std::string_view text) override;

 private:
  void before_value();

  std::uint64_t count_ = 0;
  json::TextWriter::Layout layout_;
};

template <json::JsonWritable T>
std::uint64_t json_len(const T& value) {
  Counter counter;
  write_json(counter, value);
  return counter.count();
}

}  // namespace zevrindb::core::json_len
