/*
 * Turns request payloads into JSON text and checks that a payload is one of the six concrete types
 * defined for requests. Each to_json() starts from header(), adds its own members and prints the
 * object either on one line through compact() or spread over lines through indented() and
 * format_json(). Text that the JSON library refuses to write comes back as a ZSMRError instead of
 * an exception. The payloads are only read while printing; the two setters change them beforehand.
 */
#include "zevrin_secrets_manager_core/dto/payload.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "log.hpp"
#include "zevrin_secrets_manager_core/json_error.hpp"

namespace zevrin_secrets_manager_core::dto::payload {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kTarget = "zevrin_secrets_manager_core::dto::payload";

// The ordered JSON type prints members in the order they were added, so these two come first in
// every payload and the order of the assignments in each to_json() is the order in the text.
Json header(const Payload& payload) {
  Json object = Json::object();
  object["clientVersion"] = payload.client_version;
  object["clientId"] = payload.client_id;
  return object;
}

// An empty optional becomes an explicit null, so the member still appears in the text, as in
// "publicKey": null.
template <typename T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// dump() throws on a string that is not valid UTF-8, which is the case caught here. `type` serves
// only to name the payload in the message.
std::expected<std::string, ZSMRError> compact(const Json& object, std::string_view type) {
  try {
    return object.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(custom_error::serialization_error(
        fmt::format("Error serializing {} to JSON: {}", type, custom_error::json_error_text(error))));
  }
}

// On failure the text written so far is dropped with `out`, and the caller sees only the error.
std::expected<std::string, ZSMRError> indented(const Json& object) {
  std::string out;
  if (auto written = format_json(object, out, 0); !written) return std::unexpected(written.error());
  return out;
}

std::string type_name(const std::type_index& type) {
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so it has to be released with free and not
  // delete. A non-zero status falls back to the mangled name.
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                        &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

// Rust-like debug form of the logged lists: ["a", "b"], Some([...]), None.
std::string debug_list(const std::vector<std::string>& list) {
  std::vector<std::string> quoted;
  quoted.reserve(list.size());
  for (const auto& item : list) quoted.push_back(custom_error::debug_quoted(item));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

}  // namespace

std::string_view to_string(UpdateTransactionType type) noexcept {
  switch (type) {
    case UpdateTransactionType::General:
      return "general";
    case UpdateTransactionType::Rotation:
      return "rotation";
    case UpdateTransactionType::None:
      break;
  }
  // Reached for None and for a value outside the enum. A payload whose transaction_type is set to
  // None therefore still writes the member, as "transactionType": "".
  return "";
}

// Passing an empty optional clears the filter, which to_json() then writes as null. A name other
// than these two changes nothing.
void GetPayload::set_optional_field(std::string_view name, std::optional<std::vector<std::string>> value) {
  if (name == "records_filter") {
    requested_records = std::move(value);
  } else if (name == "folders_filter") {
    requested_folders = std::move(value);
  }
}

std::expected<std::string, ZSMRError> GetPayload::to_json() const {
  Json object = header(*this);
  object["publicKey"] = optional_value(public_key);
  object["requestedRecords"] = optional_value(requested_records);
  object["requestedFolders"] = optional_value(requested_folders);
  object["requestLinks"] = optional_value(request_links);
  return indented(object);
}

std::expected<std::string, ZSMRError> CreatePayload::to_json() const {
  Json object = header(*this);
  object["recordUid"] = record_uid;
  object["recordKey"] = record_key;
  object["folderUid"] = folder_uid;
  object["folderKey"] = folder_key;
  object["data"] = data;
  // Left out entirely when unset, unlike the optional members of GetPayload, which are written as
  // null.
  if (sub_folder_uid) object["subFolderUid"] = *sub_folder_uid;
  return compact(object, "CreatePayload");
}

std::expected<std::string, ZSMRError> DeletePayload::to_json() const {
  Json object = header(*this);
  object["recordUids"] = record_uids;
  return compact(object, "DeletePayload");
}

void UpdatePayload::set_links_to_remove(std::vector<std::string> links) {
  auto logger = target_logger(kTarget);
  logger->debug("set_links_to_remove called with {} links: {}", links.size(), debug_list(links));
  // An empty list is stored as unset, so to_json() leaves out "links2Remove" rather than writing
  // []. The list is logged above because the move below empties it.
  if (links.empty()) {
    links2_remove.reset();
  } else {
    links2_remove = std::move(links);
  }
  logger->debug("  -> links2_remove is now: {}",
                links2_remove ? fmt::format("Some({})", debug_list(*links2_remove)) : std::string("None"));
}

std::expected<std::string, ZSMRError> UpdatePayload::to_json() const {
  Json object = header(*this);
  object["recordUid"] = record_uid;
  object["revision"] = revision;
  object["data"] = data;
  if (transaction_type) object["transactionType"] = std::string(to_string(*transaction_type));
  if (links2_remove) object["links2Remove"] = *links2_remove;
  return compact(object, "UpdatePayload");
}

std::expected<std::string, ZSMRError> FileUploadPayload::to_json() const {
  Json object = header(*this);
  object["fileRecordUid"] = file_record_uid;
  object["fileRecordKey"] = file_record_key;
  object["fileRecordData"] = file_record_data;
  object["ownerRecordUid"] = owner_record_uid;
  object["ownerRecordData"] = owner_record_data;
  object["linkKey"] = link_key;
  object["fileSize"] = file_size;
  return compact(object, "FileUploadPayload");
}

std::expected<std::string, ZSMRError> CreateFolderPayload::to_json() const {
  Json object = header(*this);
  object["folderUid"] = folder_uid;
  object["sharedFolderUid"] = shared_folder_uid;
  object["sharedFolderKey"] = shared_folder_key;
  object["data"] = data;
  object["parentUid"] = parent_uid;
  return indented(object);
}

// Compares type ids for equality, so a new payload type has to be added to this list before it
// passes.
std::expected<void, ZSMRError> validate_payload(const Payload& payload) {
  const std::type_index type = payload.type_id();
  for (const std::type_index known :
       {std::type_index(typeid(GetPayload)), std::type_index(typeid(CreatePayload)),
        std::type_index(typeid(DeletePayload)), std::type_index(typeid(UpdatePayload)),
        std::type_index(typeid(FileUploadPayload)), std::type_index(typeid(CreateFolderPayload))}) {
    if (type == known) return {};
  }
  return std::unexpected(ZSMRError(ZSMRErrorKind::InvalidPayloadError, "Unknown payload type: " + type_name(type)));
}

// Appends `value` to `out` without indenting its first line, since the caller has already placed
// it after a key or an indent. At level 0, {"a":[1]} gives "{", then "a": [ after 4 spaces, 1
// after 8, "]" after 4 and "}" after none. An empty array or object still takes two lines, where
// dump(4) would print [] or {}. After an error `out` keeps the part already written.
std::expected<void, ZSMRError> format_json(const nlohmann::ordered_json& value, std::string& out, std::size_t level) {
  const std::string closing(4 * level, ' ');
  const std::string inner(4 * (level + 1), ' ');
  auto text = [&](const std::string& s) -> std::expected<void, ZSMRError> {
    try {
      // Wrapping the string in a JSON value borrows the library's quoting and escaping, for keys
      // as well as for values.
      out += Json(s).dump();
      return {};
    } catch (const nlohmann::json::exception& error) {
      return std::unexpected(custom_error::from_json_error(error));
    }
  };

  if (value.is_string()) return text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    out += "[\n";
    for (std::size_t i = 0; i < value.size(); ++i) {
      out += inner;
      if (auto written = format_json(value[i], out, level + 1); !written) return written;
      if (i + 1 < value.size()) out += ',';
      out += '\n';
    }
    out += closing;
    out += ']';
    return {};
  }
  if (value.is_object()) {
    out += "{\n";
    std::size_t index = 0;
    for (const auto& [key, member] : value.items()) {
      out += inner;
      if (auto written = text(key); !written) return written;
      out += ": ";
      if (auto written = format_json(member, out, level + 1); !written) return written;
      // items() gives no position, so the members are counted to leave the comma off the last one.
      if (++index < value.size()) out += ',';
      out += '\n';
    }
    out += closing;
    out += '}';
    return {};
  }
  // null, booleans and numbers
  out += value.dump();
  return {};
}

}  // namespace zevrin_secrets_manager_core::dto::payload
