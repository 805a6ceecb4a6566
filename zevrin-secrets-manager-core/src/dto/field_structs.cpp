#include "zevrin_secrets_manager_core/dto/field_structs.hpp"

namespace zevrin_secrets_manager_core::dto {

SecretJson ZevrinField::to_json() const {
  SecretJson object = SecretJson::object();
  object["type"] = SecretString(field_type);
  object["label"] = SecretString(label);
  object["value"] = value;
  object["required"] = required;
  object["privacyScreen"] = privacy_screen;
  return object;
}

}  // namespace zevrin_secrets_manager_core::dto
