#pragma once

#include <string>

#include "zevrin_secrets_manager_core/dto/secret_json.hpp"

namespace zevrin_secrets_manager_core::dto {

// A field to be written into a record's data.
struct ZevrinField {
  std::string field_type;
  std::string label;
  SecretJson value = SecretJson::array();
  bool required = false;
  bool privacy_screen = false;

  // {"type", "label", "value", "required", "privacyScreen"}, all five always
  // written, in this order.
  SecretJson to_json() const;
};

}  // namespace zevrin_secrets_manager_core::dto
