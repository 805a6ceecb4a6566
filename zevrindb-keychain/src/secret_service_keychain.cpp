// The keychain layer over the Secret Service (libsecret). Lookups go through
// secret_service_search_sync, never the simple lookup, which silently picks
// the first of several matches: duplicates are reported as ambiguous so that
// the caller decides which value survives.

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "keychain_attributes.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/utf8_check.hpp"
#include "zevrindb/keychain/keychain.hpp"

namespace zevrindb::os_keychain {

namespace {

namespace logging = core::logging;
constexpr std::string_view kLogTarget = "zevrindb_desktop::keychain::secret_service";

const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "com.zevrin.zevrindb.KeychainItem";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

bool service_unreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_DBUS_ERROR;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

// The program opens locked rather than moving secrets elsewhere on its own;
// the hint says how to choose the file store deliberately.
void hint_once(std::string_view description) {
  static std::once_flag once;
  std::call_once(once, [&] {
    logging::warn(kLogTarget,
                  "No Secret Service answered, so the secrets stay locked. Set ZEVRINDB_KEYCHAIN=file to keep them "
                  "in a file in the data directory instead, protected only by its file mode",
                  {logging::quoted_field("error", description)});
  });
}

KeychainFailure failure_from(GErrorPtr error) {
  if (g_dbus_error_is_remote_error(error.get())) g_dbus_error_strip_remote_error(error.get());
  std::string description = error->message != nullptr ? error->message : "unknown error";
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) return KeychainFailure::not_found();
  if (error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_UNKNOWN_OBJECT || error->code == G_DBUS_ERROR_UNKNOWN_METHOD)) {
    return KeychainFailure::not_found();  // the item went away since it was listed
  }
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return KeychainFailure::no_storage_access(std::move(description));
  }
  if (service_unreachable(error.get())) {
    hint_once(description);
    return KeychainFailure::no_storage_access(std::move(description));
  }
  return KeychainFailure::platform(std::move(description));
}

KeychainResult<GObjectPtr<SecretService>> connect() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  if (service == nullptr) return std::unexpected(failure_from(GErrorPtr(raw)));
  return GObjectPtr<SecretService>(service);
}

SecretValuePtr make_value(std::string_view bytes) {
  const char* type = core::is_valid_utf8(bytes) ? "text/plain" : "application/octet-stream";
  return SecretValuePtr(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), type));
}

KeychainResult<core::SecretString> read_item(SecretItem* item) {
  SecretValuePtr value(secret_item_get_secret(item));
  if (!value) {
    GError* raw = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &raw)) return std::unexpected(failure_from(GErrorPtr(raw)));
    value.reset(secret_item_get_secret(item));
  }
  // A collection that stayed locked (the unlock prompt was refused) lists
  // its items without their secrets.
  if (!value) return std::unexpected(KeychainFailure::no_storage_access("the item's collection is locked"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return core::SecretString(std::string_view(bytes, length));
}

KeychainResult<void> delete_item(SecretItem* item) {
  GError* raw = nullptr;
  if (!secret_item_delete_sync(item, nullptr, &raw)) return std::unexpected(failure_from(GErrorPtr(raw)));
  return {};
}

class SecretServiceItem final : public KeychainItem {
 public:
  explicit SecretServiceItem(GObjectPtr<SecretItem> item) : item_(std::move(item)) {}

  KeychainResult<core::SecretString> read() override { return read_item(item_.get()); }
  KeychainResult<void> remove() override { return delete_item(item_.get()); }
  std::string describe() const override { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(item_.get())); }

 private:
  GObjectPtr<SecretItem> item_;
};

struct Search {
  GObjectPtr<SecretService> service;
  std::vector<GObjectPtr<SecretItem>> items;  // oldest first
};

// `account` empty: every item of the service.
KeychainResult<Search> find_items(std::string_view service_name, std::string_view account, SecretSearchFlags flags) {
  auto service = connect();
  if (!service) return std::unexpected(std::move(service.error()));
  const std::string service_text(service_name);
  const std::string account_text(account);
  AttributesPtr attributes(account.empty() ? secret_attributes_build(schema(), "service", service_text.c_str(), nullptr)
                                           : secret_attributes_build(schema(), "service", service_text.c_str(),
                                                                     "account", account_text.c_str(), nullptr));
  GError* raw = nullptr;
  GList* found = secret_service_search_sync(service->get(), schema(), attributes.get(), flags, nullptr, &raw);
  if (raw != nullptr) {
    g_list_free_full(found, g_object_unref);
    return std::unexpected(failure_from(GErrorPtr(raw)));
  }
  Search result{std::move(*service), {}};
  for (GList* node = found; node != nullptr; node = node->next) {
    result.items.emplace_back(static_cast<SecretItem*>(node->data));
  }
  g_list_free(found);
  // The service's own order is unspecified and changes between calls. Oldest
  // first makes "the first item" of a duplicate set the original one; items
  // of the same second go by object path, shorter first, which is creation
  // order for numbered paths such as gnome-keyring's.
  std::sort(result.items.begin(), result.items.end(), [](const auto& a, const auto& b) {
    const auto key = [](SecretItem* item) {
      const std::string_view path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
      return std::tuple(secret_item_get_created(item), path.size(), path);
    };
    return key(a.get()) < key(b.get());
  });
  return result;
}

constexpr auto kReadFlags =
    static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
constexpr auto kChangeFlags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
constexpr auto kProbeFlags = SECRET_SEARCH_ALL;

KeychainFailure ambiguous(std::vector<GObjectPtr<SecretItem>> items) {
  std::vector<std::shared_ptr<KeychainItem>> listed;
  listed.reserve(items.size());
  for (auto& item : items) listed.push_back(std::make_shared<SecretServiceItem>(std::move(item)));
  return KeychainFailure::ambiguous(std::move(listed));
}

// Serialises the look-then-create of `add` within the process.
std::mutex& add_mutex() {
  static std::mutex mutex;
  return mutex;
}

class SecretServiceEntry final : public KeychainEntry {
 public:
  SecretServiceEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  KeychainResult<core::SecretString> read() override {
    auto found = find_items(service_, account_, kReadFlags);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->items.empty()) return std::unexpected(KeychainFailure::not_found());
    if (found->items.size() > 1) return std::unexpected(ambiguous(std::move(found->items)));
    return read_item(found->items.front().get());
  }

  KeychainResult<void> write(std::string_view bytes) override {
    auto found = find_items(service_, account_, kChangeFlags);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->items.size() > 1) return std::unexpected(ambiguous(std::move(found->items)));
    const SecretValuePtr value = make_value(bytes);
    GError* raw = nullptr;
    const bool done = found->items.empty()
                          ? create(found->service.get(), value.get(), &raw)
                          : secret_item_set_secret_sync(found->items.front().get(), value.get(), nullptr, &raw);
    if (!done) return std::unexpected(failure_from(GErrorPtr(raw)));
    return {};
  }

  KeychainResult<void> add(std::string_view bytes) override {
    const std::lock_guard lock(add_mutex());
    auto found = find_items(service_, account_, kProbeFlags);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!found->items.empty()) return std::unexpected(KeychainFailure::already_exists());
    const SecretValuePtr value = make_value(bytes);
    GError* raw = nullptr;
    if (!create(found->service.get(), value.get(), &raw)) return std::unexpected(failure_from(GErrorPtr(raw)));
    return {};
  }

  KeychainResult<void> remove() override {
    auto found = find_items(service_, account_, kChangeFlags);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->items.empty()) return std::unexpected(KeychainFailure::not_found());
    if (found->items.size() > 1) return std::unexpected(ambiguous(std::move(found->items)));
    return delete_item(found->items.front().get());
  }

  KeychainResult<bool> exists() override {
    auto found = find_items(service_, account_, kProbeFlags);
    if (!found) return std::unexpected(std::move(found.error()));
    return !found->items.empty();
  }

 private:
  bool create(SecretService* service, SecretValue* value, GError** error) const {
    AttributesPtr attributes(
        secret_attributes_build(schema(), "service", service_.c_str(), "account", account_.c_str(), nullptr));
    const std::string label = fmt::format("{} ({})", account_, service_);
    return secret_service_store_sync(service, schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                     value, nullptr, error);
  }

  std::string service_;
  std::string account_;
};

class SecretServiceKeychain final : public KeychainAccess {
 public:
  KeychainResult<std::unique_ptr<KeychainEntry>> open(std::string_view service, std::string_view account) override {
    if (auto invalid = check_attributes(service, account)) return std::unexpected(std::move(*invalid));
    return std::make_unique<SecretServiceEntry>(std::string(service), std::string(account));
  }

  KeychainResult<std::size_t> remove_service(std::string_view service) override {
    if (service.empty()) return std::unexpected(KeychainFailure::invalid_attribute("service", "cannot be empty"));
    auto found = find_items(service, {}, kChangeFlags);
    if (!found) return std::unexpected(std::move(found.error()));
    // Deletes what it can; the first failure is the answer.
    std::size_t removed = 0;
    std::optional<KeychainFailure> first_failure;
    for (const auto& item : found->items) {
      auto done = delete_item(item.get());
      if (done) {
        ++removed;
      } else if (done.error().kind() != KeychainFailure::Kind::NotFound && !first_failure) {
        first_failure = std::move(done.error());
      }
    }
    if (first_failure) return std::unexpected(std::move(*first_failure));
    return removed;
  }
};

}  // namespace

std::shared_ptr<KeychainAccess> make_secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

std::optional<std::string> secret_service_missing() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  if (service != nullptr) {
    g_object_unref(service);
    return std::nullopt;
  }
  GErrorPtr error(raw);
  // A locked collection or a refused call means a service answered.
  if (!error || !service_unreachable(error.get())) return std::nullopt;
  if (g_dbus_error_is_remote_error(error.get())) g_dbus_error_strip_remote_error(error.get());
  return std::string(error->message != nullptr ? error->message : "no answer");
}

}  // namespace zevrindb::os_keychain
