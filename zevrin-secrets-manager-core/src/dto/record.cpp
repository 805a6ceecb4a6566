// Records: construction from a record object, field look-ups and edits.

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "dto/json_read.hpp"
#include "dto/json_scan.hpp"
#include "log.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/json_error.hpp"

namespace zevrin_secrets_manager_core::dto {
namespace {

using core::trim_unicode;
using crypto::CryptoUtils;
using detail::kDtoTarget;

constexpr std::string_view kFields = "fields";
constexpr std::string_view kCustom = "custom";
constexpr std::string_view kFileRef = "fileRef";

ZSMRError record_data_error(std::string message) { return {ZSMRErrorKind::RecordDataError, std::move(message)}; }

// Folds only A to Z, whatever the locale; bytes outside ASCII must match exactly. The size check
// comes first because std::equal with one end iterator would otherwise read past a shorter `b`.
bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Borrows the characters, so the view must not outlive `text` or a change to it.
std::string_view view(const SecretString& text) { return {text.data(), text.size()}; }

// The comparison is exact, case included. An element in which text_of finds no "type" does not
// match.
bool has_type(const SecretJson& element, std::string_view type) {
  const auto* found = detail::text_of(element, "type");
  return found != nullptr && view(*found) == type;
}

// Member look-ups over each form of a record object: a parsed answer's
// element or the answer's text (both read in place) or a map of its members.
std::optional<std::string_view> text_in(const JsonMap& object, std::string_view name) {
  const auto* text = detail::text_member(object, name);
  return text != nullptr ? std::optional<std::string_view>(*text) : std::nullopt;
}
std::optional<std::string_view> text_in(const nlohmann::json& object, std::string_view name) {
  const auto* text = detail::text_of(object, name);
  return text != nullptr ? std::optional<std::string_view>(*text) : std::nullopt;
}
std::optional<std::string_view> text_in(const detail::ScannedObject& object, std::string_view name) {
  return object.text(name);
}

const nlohmann::json* member_in(const JsonMap& object, std::string_view name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &found->second;
}
const nlohmann::json* member_in(const nlohmann::json& object, std::string_view name) {
  // find() on a value that is not an object gives end(), so such a value reads as having no
  // members.
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}
const nlohmann::json* member_in(const detail::ScannedObject& object, std::string_view name) {
  return object.value(name);
}

}  // namespace

// One body for the three forms of record object; only the text_in and member_in overloads differ.
// The order matters: the uid is needed for the error messages, the record key opens the data and
// later the files. A bad key or bad data ends the whole record with an error, while a bad file is
// only logged and left out.
template <typename Object>
std::expected<Record, ZSMRError> Record::from_object(const Object& record_object, ByteView wrapping_key,
                                                     std::optional<std::string> folder_uid) {
  // Looked up only when something is logged: the look-up takes a lock and a
  // fetch builds a record per element.
  const auto logger = [] { return target_logger(kDtoTarget); };
  Record record;
  if (const auto uid = text_in(record_object, "recordUid")) record.uid = trim_unicode(*uid);

  if (const auto wrapped = text_in(record_object, "recordKey")) {
    const std::string_view trimmed = trim_unicode(*wrapped);
    // A blank "recordKey" is not an error: no key is unwrapped, and the data below is read only if
    // record_key is not empty.
    if (!trimmed.empty()) {
      auto bytes = utils::base64_to_public_bytes(trimmed);
      if (!bytes) return std::unexpected(bytes.error());
      auto key = CryptoUtils::decrypt_aes(*bytes, wrapping_key);
      if (!key) {
        auto message =
            fmt::format("Error decrypting record key: {} - Record UID: {}", key.error().display(), record.uid);
        logger()->error("{}", message);
        return std::unexpected(custom_error::crypto_error(std::move(message)));
      }
      record.record_key = std::move(*key);
    }
  } else {
    // Without a "recordKey" text the wrapping key is itself the record's key, so the data and
    // files are decrypted with it directly.
    record.record_key = to_secret_bytes(wrapping_key);
  }

  if (const auto data = text_in(record_object, "data"); data && !record.record_key.empty()) {
    auto bytes = utils::base64_to_public_bytes(*data);
    if (!bytes) return std::unexpected(bytes.error());
    auto plaintext = CryptoUtils::decrypt_record_envelope(*bytes, record.record_key);
    if (!plaintext) {
      auto message =
          fmt::format("Error decrypting record data: {} - Record UID: {}", plaintext.error().display(), record.uid);
      logger()->error("{}", message);
      return std::unexpected(custom_error::crypto_error(std::move(message)));
    }
    // The members are built when first asked for; what the record needs of
    // them now is read in place.
    if (auto heads = detail::record_heads(view(*plaintext))) {
      // A member missing from the data leaves the record's field at its starting value.
      if (heads->title) record.title = trim_unicode(*heads->title);
      if (heads->type) record.record_type = std::move(*heads->type);
      // The type must be settled before this test, as only "login" records take a password here.
      // password_values is a span inside `plaintext`, so it has to be read before `plaintext` is
      // moved into raw_json.
      if (record.record_type == "login" && heads->password_values) {
        record.password = detail::first_text(*heads->password_values);
      }
    } else {
      // Reached when the scan does not take the text. The full parser then decides: malformed text
      // ends in its exception, and valid JSON that is no object, such as [1], gets an error of its
      // own.
      try {
        auto parsed = SecretJson::parse(*plaintext);
        if (!parsed.is_object()) {
          return std::unexpected(
              ZSMRError(ZSMRErrorKind::DeserializationError,
                        fmt::format("Record data is not a JSON object - Record UID: {}", record.uid)));
        }
        SecretJsonMap members;
        for (auto& [name, value] : parsed.template get_ref<SecretJson::object_t&>()) members[name] = std::move(value);
        // raw_json is filled only after this branch, so the members have to be set here for
        // record_dict() and derive_password() below to find them.
        record.dict_.set(std::move(members));
      } catch (const nlohmann::json::exception& error) {
        return std::unexpected(custom_error::from_json_error(error));
      }
      const auto& members = record.record_dict();
      if (const auto* title = detail::text_member(members, "title")) record.title = trim_unicode(view(*title));
      if (const auto* type = detail::text_member(members, "type")) record.record_type = view(*type);
      if (record.record_type == "login") record.derive_password();
    }
    // Moved last because the spans in `heads` point into `plaintext`, and moving a short string
    // would leave them dangling.
    record.raw_json = std::move(*plaintext);
  }

  // The folder's uid and key are set together or not at all. Trimming is used only for the blank
  // test: " abc " is stored with its spaces.
  if (folder_uid && !trim_unicode(*folder_uid).empty()) {
    record.folder_uid = std::move(*folder_uid);
    record.folder_key = to_secret_bytes(wrapping_key);
  }
  if (const auto inner = text_in(record_object, "innerFolderUid")) {
    record.inner_folder_uid = std::string(trim_unicode(*inner));
  }
  // Here and below, a member of another JSON type is passed over, not reported, and the field
  // keeps its starting value.
  if (const auto* found = member_in(record_object, "revision"); found != nullptr && found->is_number()) {
    record.revision = detail::saturating_int(*found);
  }
  if (const auto* found = member_in(record_object, "isEditable"); found != nullptr && found->is_boolean()) {
    record.is_editable = found->template get<bool>();
  }
  if (const auto* found = member_in(record_object, "files"); found != nullptr && found->is_array()) {
    for (const auto& element : *found) {
      if (!element.is_object()) continue;
      // Files are opened with the record's own key, not the wrapping key, so this has to follow
      // the key step above.
      auto file = ZevrinFile::new_from_json(json_object_to_map(element), record.record_key);
      if (!file) {
        logger()->error("Error loading file: {}", file.error().display());
        continue;
      }
      record.files.push_back(std::move(*file));
    }
  }
  if (const auto* found = member_in(record_object, "links"); found != nullptr && found->is_array()) {
    for (const auto& element : *found) {
      if (element.is_object()) record.links.push_back(json_object_to_map(element));
    }
  }
  return record;
}

// from_object is a template defined in this source, so these three overloads are the way in for
// other code, one for each form of record object.
std::expected<Record, ZSMRError> Record::new_from_json(const JsonMap& record_object, ByteView wrapping_key,
                                                       std::optional<std::string> folder_uid) {
  return from_object(record_object, wrapping_key, std::move(folder_uid));
}

std::expected<Record, ZSMRError> Record::new_from_json(const nlohmann::json& record_object, ByteView wrapping_key,
                                                       std::optional<std::string> folder_uid) {
  return from_object(record_object, wrapping_key, std::move(folder_uid));
}

std::expected<Record, ZSMRError> Record::new_from_json(const detail::ScannedObject& record_object,
                                                       ByteView wrapping_key, std::optional<std::string> folder_uid) {
  return from_object(record_object, wrapping_key, std::move(folder_uid));
}

// Only the first field typed "password" counts. If its value is missing, an empty list or does not
// start with a text, the password keeps what it had and later password fields are not tried: with
// values [] and then ["x"], "x" is not taken.
void Record::derive_password() {
  const auto& members = record_dict();
  const auto fields = members.find(kFields);
  if (fields == members.end() || !fields->second.is_array()) return;
  for (const auto& element : fields->second) {
    if (!has_type(element, "password")) continue;
    const auto value = element.find("value");
    if (value != element.end() && value->is_array() && !value->empty() && value->front().is_string()) {
      password = value->front().get_ref<const SecretString&>();
    }
    return;
  }
}

// The first element in array order that matches by label (exact) or by type (ASCII case ignored)
// wins: "LOGIN" finds type "login" but not label "Login". The reference points into the record's
// members and dies when the section's array grows, as in insert_field. Edits made through it reach
// raw_json and the password only after update().
std::expected<std::reference_wrapper<SecretJson>, ZSMRError> Record::find_field(std::string_view section,
                                                                                std::string_view name) {
  auto& members = record_dict_mut();
  const auto found = members.find(section);
  if (found == members.end() || !found->second.is_array()) {
    return std::unexpected(record_data_error(
        fmt::format("Cannot find {} field {} in record", section == kFields ? "standard" : "custom", name)));
  }
  for (auto& element : found->second) {
    if (!element.is_object()) continue;
    const auto* label = detail::text_of(element, "label");
    const auto* type = detail::text_of(element, "type");
    if ((label != nullptr && view(*label) == name) || (type != nullptr && iequals_ascii(view(*type), name))) {
      return std::ref(element);
    }
  }
  return std::unexpected(record_data_error(fmt::format("Field {} not found in record", name)));
}

std::expected<std::reference_wrapper<SecretJson>, ZSMRError> Record::get_standard_field_mut(std::string_view name) {
  return find_field(kFields, name);
}

std::expected<std::reference_wrapper<SecretJson>, ZSMRError> Record::get_custom_field_mut(std::string_view name) {
  return find_field(kCustom, name);
}

// Unlike find_field, this matches on the type alone, with case, and wants a value list that is not
// empty.
bool Record::field_exists(std::string_view section, std::string_view field_type) const {
  if (section != kFields && section != kCustom) return false;
  const auto& members = record_dict();
  const auto found = members.find(section);
  if (found == members.end() || !found->second.is_array()) return false;
  for (const auto& element : found->second) {
    const auto* type = detail::text_of(element, "type");
    if (type == nullptr) return false;
    if (view(*type) != field_type) continue;
    const auto value = element.find("value");
    if (value == element.end() || !value->is_array()) return false;
    // An empty list does not settle the answer, since a later field of the same type may hold a
    // value: [] followed by ["a"] gives true.
    if (!value->empty()) return true;
  }
  return false;
}

// Appends to the members only; raw_json keeps its text until update() runs. The push may move the
// array's elements, so references from find_field must not be used afterwards.
std::expected<void, ZSMRError> Record::insert_field(std::string_view section, SecretJsonMap field) {
  if (section != kFields && section != kCustom) {
    return std::unexpected(record_data_error(fmt::format("Unknown field section '{}'", section)));
  }
  auto& members = record_dict_mut();
  auto found = members.find(section);
  // A missing section starts as an empty array, so the first custom field needs no preparation. A
  // section that exists in another form is refused below and left as it was.
  if (found == members.end()) found = members.emplace(SecretString(section), SecretJson::array()).first;
  if (!found->second.is_array()) {
    return std::unexpected(record_data_error(fmt::format("Section '{}' is not an array", section)));
  }
  SecretJson object = SecretJson::object();
  for (auto& [name, value] : field) object[name] = std::move(value);
  found->second.push_back(std::move(object));
  return {};
}

// Replaces the whole value list with one holding just `value`: "a" is stored as ["a"], and an
// array ["a","b"] as [["a","b"]]. The closing update() carries the change into raw_json.
std::expected<void, ZSMRError> Record::set_custom_field_value_mut(std::string_view name, SecretJson value) {
  auto field = get_custom_field_mut(name);
  if (!field) return std::unexpected(field.error());
  SecretJson values = SecretJson::array();
  values.push_back(std::move(value));
  field->get()["value"] = std::move(values);
  return update();
}

// Copies the members because the record stays in use. Gives none when dump() throws, for instance
// on text that is not valid UTF-8, and leaves it to the caller to keep or report.
std::optional<SecretString> Record::write_dict() const {
  try {
    SecretJson object = SecretJson::object();
    for (const auto& [name, value] : record_dict()) object[name] = value;
    return object.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Brings members, password and raw_json into line after an edit. The title goes into the members
// first so that write_dict() prints the current one.
std::expected<void, ZSMRError> Record::update() {
  auto& members = record_dict_mut();
  members[SecretString("title")] = SecretString(title);
  // The record type goes under "record_type"; "type" keeps the stored value.
  members[SecretString("record_type")] = SecretString(record_type);
  // Runs for every record type here, whereas from_object derives a password only for "login"
  // records.
  derive_password();
  auto written = write_dict();
  if (!written) return std::unexpected(custom_error::serialization_error("Failed to serialize record_dict"));
  // Replaced only after a successful write: on failure raw_json keeps its former text although the
  // members already hold the new title and type.
  raw_json = std::move(*written);
  return {};
}

namespace detail {

// Joins the values of all fileRef fields into one field at the place of the first. With login,
// fileRef [a], url, fileRef [b,c] the first is at 1 and the result is login, fileRef [a,b,c], url,
// with fields 2 and values 3. Repeated values are kept, and the joined field carries only "type"
// and "value".
FileRefMerge merge_file_refs(SecretJson& fields, std::size_t min_count) {
  FileRefMerge merge;
  std::optional<std::size_t> first;
  SecretJson collected = SecretJson::array();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& element = fields[i];
    if (!element.is_object() || !has_type(element, kFileRef)) continue;
    ++merge.fields;
    if (!first) first = i;
    const auto value = element.find("value");
    if (value != element.end() && value->is_array()) {
      for (const auto& uid : *value) collected.push_back(uid);
    }
  }
  merge.values = collected.size();
  // The counts are filled in even when nothing is merged; up to here `fields` has only been read.
  if (merge.fields == 0 || merge.fields < min_count) return merge;
  // Elements before the first fileRef field are never fileRef fields, so its
  // position among the remaining fields is unchanged.
  SecretJson kept = SecretJson::array();
  for (auto& element : fields) {
    if (!has_type(element, kFileRef)) kept.push_back(std::move(element));
  }
  // When the fileRef fields hold no values at all, they are removed and none is put back, so
  // `changed` is true while `inserted` stays unset.
  if (!collected.empty()) {
    SecretJson merged = SecretJson::object();
    merged["type"] = SecretString(kFileRef);
    merged["value"] = std::move(collected);
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(*first), std::move(merged));
    merge.inserted = true;
  }
  // The kept elements were moved out of `fields`, so it has to be replaced before anyone reads it
  // again.
  fields = std::move(kept);
  merge.changed = true;
  return merge;
}

}  // namespace detail

void Record::consolidate_file_refs() {
  // Members not built from a text that cannot spell the type (no escapes)
  // have nothing to merge: a fetch does not build them for this.
  if (!dict_.built() && raw_view().find(kFileRef) == std::string_view::npos &&
      raw_view().find('\\') == std::string_view::npos) {
    return;
  }
  auto& members = record_dict_mut();
  const auto fields = members.find(kFields);
  if (fields == members.end() || !fields->second.is_array()) return;
  auto logger = target_logger(detail::kDtoTarget);
  // With a minimum of 2, a record holding a single fileRef field is left as it is, even when its
  // value is empty.
  const auto merge = detail::merge_file_refs(fields->second, 2);
  if (!merge.changed) return;
  logger->debug("Record '{}': Consolidating {} fileRef fields into one (total {} file UIDs)", title, merge.fields,
                merge.values);
  if (merge.inserted) {
    logger->debug("Record '{}': Consolidation complete - now has 1 fileRef field with {} UIDs", title, merge.values);
  }
  // If the write fails, raw_json keeps its former text while the members stay merged.
  if (auto written = write_dict()) raw_json = std::move(*written);
}

namespace detail {
namespace {

SecretJsonMap members_of(std::string_view text) {
  if (auto members = secret_members(text)) return std::move(*members);
  // With exceptions turned off, malformed text yields a discarded value, which is no object. Bad
  // text therefore ends as an empty map instead of a parse exception.
  auto parsed = SecretJson::parse(text, nullptr, false);
  SecretJsonMap members;
  if (!parsed.is_object()) return members;
  for (auto& [name, value] : parsed.get_ref<SecretJson::object_t&>()) members[name] = std::move(value);
  return members;
}

}  // namespace

// The source is locked because a const get() on another thread may be filling its members at this
// moment. The new object has its own mutex, which nobody else can hold yet.
LazyMembers::LazyMembers(const LazyMembers& other) {
  const std::scoped_lock guard(other.lock_);
  members_ = other.members_;
}

// A mutex cannot be moved, so only the members travel. No lock is taken: a move needs the source
// to itself.
LazyMembers::LazyMembers(LazyMembers&& other) noexcept : members_(std::move(other.members_)) {}

LazyMembers& LazyMembers::operator=(const LazyMembers& other) {
  if (this == &other) return *this;
  // The copy is made under the source's lock and assigned after its release, so no two of these
  // locks are ever held together and crossed assignments cannot deadlock. Writing members_ is
  // unlocked and needs sole use of this object.
  std::optional<SecretJsonMap> copy;
  {
    const std::scoped_lock guard(other.lock_);
    copy = other.members_;
  }
  members_ = std::move(copy);
  return *this;
}

LazyMembers& LazyMembers::operator=(LazyMembers&& other) noexcept {
  members_ = std::move(other.members_);
  return *this;
}

// Builds the members on the first call and returns the same ones later, whatever `text` is then.
// The lock keeps concurrent readers from building twice; the reference stays in use after it is
// released, so set() or an assignment must not run meanwhile.
const SecretJsonMap& LazyMembers::get(std::string_view text) const {
  const std::scoped_lock guard(lock_);
  if (!members_) members_ = members_of(text);
  return *members_;
}

// The lock covers only the building. Edits through the returned reference happen outside it and
// need sole use of the object.
SecretJsonMap& LazyMembers::get(std::string_view text) {
  const std::scoped_lock guard(lock_);
  if (!members_) members_ = members_of(text);
  return *members_;
}

// Takes no lock, so it needs sole use of the object. From here on get() returns these members and
// ignores its text.
void LazyMembers::set(SecretJsonMap members) { members_ = std::move(members); }

bool LazyMembers::built() const {
  const std::scoped_lock guard(lock_);
  return members_.has_value();
}

}  // namespace detail

}  // namespace zevrin_secrets_manager_core::dto
