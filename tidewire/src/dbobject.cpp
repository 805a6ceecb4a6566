#include "tidewire/dbobject.hpp"

#include "tidewire/utf8.hpp"

namespace tidewire {

void DbObject::set(std::string_view name, Value value) {
  values.insert_or_assign(unicode_upper(name), std::move(value));
}

const Value* DbObject::get(std::string_view name) const {
  const auto it = values.find(unicode_upper(name));
  return it == values.end() ? nullptr : &it->second;
}

DbObjectType DbObjectType::collection(std::string schema, std::string name, std::uint8_t kind,
                                      std::optional<OracleType> element_type) {
  DbObjectType type;
  type.schema = std::move(schema);
  type.name = std::move(name);
  type.is_collection = true;
  type.collection_kind = kind;
  type.element_type = element_type;
  return type;
}

}  // namespace tidewire
