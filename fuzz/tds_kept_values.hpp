#pragma once

// A tds::ValueSink that keeps a row's values as a tds::Row would hold them, so
// that the checks compare a sink's reading with the other readers'.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tds/value.hpp"

namespace tds_test {

// A row's values as the sink is given them, kept as a Row would hold them.
struct KeptValues final : tds::ValueSink {
  std::vector<tds::Value> values;
  template <class T>
  void keep(T value) {
    values.emplace_back(std::in_place_type<T>, std::move(value));
  }
  void null() override { values.emplace_back(); }
  void put(bool v) override { keep(v); }
  void put(std::uint8_t v) override { keep(v); }
  void put(std::int16_t v) override { keep(v); }
  void put(std::int32_t v) override { keep(v); }
  void put(std::int64_t v) override { keep(v); }
  void put(float v) override { keep(v); }
  void put(double v) override { keep(v); }
  void put(const tds::Decimal& v) override { keep(v); }
  void put(const tds::Money& v) override { keep(v); }
  void put(const tds::Date& v) override { keep(v); }
  void put(const tds::Time& v) override { keep(v); }
  void put(const tds::DateTime& v) override { keep(v); }
  void put(const tds::DateTimeOffset& v) override { keep(v); }
  void put(const tds::Guid& v) override { keep(v); }
  void bytes(std::span<const std::uint8_t> v) override { keep(tds::Bytes(v.begin(), v.end())); }
  void text(std::string_view v) override { keep(std::string(v)); }
};

}  // namespace tds_test
