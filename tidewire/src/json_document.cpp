#include "tidewire/json_document.hpp"

#include <nlohmann/json.hpp>

namespace tidewire {

JsonDocument::JsonDocument() : value_(std::make_unique<nlohmann::ordered_json>()) {}
JsonDocument::JsonDocument(nlohmann::ordered_json value)
    : value_(std::make_unique<nlohmann::ordered_json>(std::move(value))) {}
JsonDocument::JsonDocument(const JsonDocument& other) : value_(std::make_unique<nlohmann::ordered_json>(other.get())) {}
JsonDocument::JsonDocument(JsonDocument&& other) noexcept : value_(std::move(other.value_)) {}
JsonDocument& JsonDocument::operator=(const JsonDocument& other) {
  if (this != &other) value_ = std::make_unique<nlohmann::ordered_json>(other.get());
  return *this;
}
JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
  value_ = std::move(other.value_);
  return *this;
}
JsonDocument::~JsonDocument() = default;

// A moved-from document reads as null rather than failing.
const nlohmann::ordered_json& JsonDocument::get() const {
  static const nlohmann::ordered_json null_value;
  return value_ ? *value_ : null_value;
}

nlohmann::ordered_json& JsonDocument::get() {
  if (!value_) value_ = std::make_unique<nlohmann::ordered_json>();
  return *value_;
}

bool operator==(const JsonDocument& a, const JsonDocument& b) { return a.get() == b.get(); }

}  // namespace tidewire
