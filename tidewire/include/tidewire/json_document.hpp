#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace tidewire {

// A JSON value held by a row value. Copies are deep; the full JSON header is
// needed only where the document is read or built.
class JsonDocument {
 public:
  JsonDocument();  // JSON null
  explicit JsonDocument(nlohmann::ordered_json value);
  JsonDocument(const JsonDocument& other);
  JsonDocument(JsonDocument&& other) noexcept;
  JsonDocument& operator=(const JsonDocument& other);
  JsonDocument& operator=(JsonDocument&& other) noexcept;
  ~JsonDocument();

  const nlohmann::ordered_json& get() const;
  nlohmann::ordered_json& get();

  friend bool operator==(const JsonDocument& a, const JsonDocument& b);

 private:
  std::unique_ptr<nlohmann::ordered_json> value_;
};

}  // namespace tidewire
