#pragma once

// A reader of JSON text that checks it and splits objects and arrays into the
// spans of their values without building a document, so a large answer is
// read in place: its texts are views of the answer unless they hold escapes.
// It accepts exactly the JSON that nlohmann::json::parse accepts; callers fall
// back to that parser (and its errors) whenever a scan says no.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zevrin_secrets_manager_core/dto/secret_json.hpp"

namespace zevrin_secrets_manager_core::dto::detail {

struct ScannedElement;

// One member of an object span: its name and its value's span.
struct ScannedMember {
  std::string name;
  std::string_view value;
  std::string decoded;                                  // a text's content when it holds escapes
  mutable std::optional<nlohmann::json> parsed;         // the value as a document, made on request
  std::optional<std::vector<ScannedElement>> elements;  // an array read with its object

  bool is_text() const { return value.front() == '"'; }
  std::string_view text() const;
};

// `text` as a document of decrypted data, read as SecretJson::parse reads it;
// none for any text the scan does not take (the parser then says why).
std::optional<SecretJson> secret_document(std::string_view text);
// The members of the object that `text` is, read as secret_document reads
// them (a name given twice keeps its last value); none for any other text.
std::optional<SecretJsonMap> secret_members(std::string_view text);

// What a record takes from its data text besides the members, read without
// building them: the texts "title" and "type" and, in "fields", the "value"
// span of the first field typed "password" (each from the last member of
// its name, as the members keep them). None for any text the scan does not
// take as an object; `text` is already checked as UTF-8.
struct RecordHeads {
  std::optional<std::string> title;
  std::optional<std::string> type;
  std::optional<std::string_view> password_values;
};
std::optional<RecordHeads> record_heads(std::string_view text);
// The first element of a checked JSON span when the span is an array and the
// element a text.
std::optional<SecretString> first_text(std::string_view values);

// The members of a JSON object, in their order; a name given twice is found
// at its last place, as the document parser keeps it.
class ScannedObject {
 public:
  // The object that `text` is, with only white space around it; none for any
  // other text.
  // An array member called `array_name` has its elements read in the same
  // pass (see take_elements).
  static std::optional<ScannedObject> document(std::string_view text, std::string_view array_name = {});
  // The elements of the last member called `name` when it is an array read
  // with the document; none otherwise.
  std::optional<std::vector<ScannedElement>> take_elements(std::string_view name);

  const ScannedMember* find(std::string_view name) const;
  // The member's text; none when it is missing or not a text.
  std::optional<std::string_view> text(std::string_view name) const;
  // The member's value as a document; null when it is missing.
  const nlohmann::json* value(std::string_view name) const;
  const std::vector<ScannedMember>& members() const { return members_; }

  // Reads the object opening at `p`; past its end, or null when it is not one.
  const char* scan(const char* p, const char* end, int depth, std::string_view array_name = {});

 private:
  std::vector<ScannedMember> members_;
};

// An element of a scanned array: its span, and its members when it is an object.
struct ScannedElement {
  std::string_view value;
  std::optional<ScannedObject> object;
};

}  // namespace zevrin_secrets_manager_core::dto::detail
