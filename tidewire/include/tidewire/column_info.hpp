#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tidewire/constants.hpp"

namespace tidewire {

// One column of a describe.
struct ColumnInfo {
  std::string name;
  OracleType oracle_type = OracleType::Varchar;
  std::uint32_t data_size = 0;
  std::uint32_t buffer_size = 0;
  std::int16_t precision = 0;
  std::int16_t scale = 0;
  bool nullable = true;
  std::uint8_t csfrm = 0;  // character set form
  std::optional<std::string> type_schema;
  std::optional<std::string> type_name;
  std::optional<std::string> domain_schema;
  std::optional<std::string> domain_name;
  bool is_json = false;
  bool is_oson = false;
  std::optional<std::uint32_t> vector_dimensions;
  std::optional<std::uint8_t> vector_format;
  std::optional<OracleType> element_type;

  bool operator==(const ColumnInfo&) const = default;
};

}  // namespace tidewire
