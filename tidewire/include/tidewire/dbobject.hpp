#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tidewire/bytes.hpp"
#include "tidewire/constants.hpp"
#include "tidewire/row.hpp"

namespace tidewire {

// An object or collection value. Attribute names are kept in capitals, so
// `set` and `get` ignore case; names starting with "_" are the client's own
// bookkeeping ("_raw_data", "_type_oid", "_element_type", ...).
struct DbObject {
  std::string type_name;
  std::map<std::string, Value> values;
  std::vector<Value> elements;
  bool is_collection = false;

  DbObject() = default;
  explicit DbObject(std::string name) : type_name(std::move(name)) {}

  void set(std::string_view name, Value value);
  const Value* get(std::string_view name) const;

  bool operator==(const DbObject&) const = default;
};

struct DbObjectAttr {
  std::string name;
  std::optional<OracleType> oracle_type;

  bool operator==(const DbObjectAttr&) const = default;
};

// The type of a collection, as the object image codec needs it.
struct DbObjectType {
  static constexpr std::uint8_t kIndexByTable = 0;
  static constexpr std::uint8_t kNestedTable = 1;
  static constexpr std::uint8_t kVarray = 2;

  std::string schema;
  std::string name;
  std::optional<std::string> package_name;
  std::vector<DbObjectAttr> attributes;
  std::optional<Bytes> oid;
  bool is_collection = false;
  std::uint8_t collection_kind = kIndexByTable;
  std::optional<OracleType> element_type;  // absent reads as Varchar

  static DbObjectType collection(std::string schema, std::string name, std::uint8_t kind,
                                 std::optional<OracleType> element_type);

  bool operator==(const DbObjectType&) const = default;
};

}  // namespace tidewire
