#pragma once

// The keychain access layer: items addressed by (service, account), holding
// bytes. Two back ends: the Secret Service (libsecret) and one JSON file in
// the data directory. Every call blocks until the medium answers; callers on
// an asynchronous run time use a blocking-pool thread.
//
// A read, write or delete reports success, not found, ambiguous (more than one
// item matches: the failure carries the matching items, oldest first, each of
// which can be read and deleted on its own) or another failure with a text.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::os_keychain {

class KeychainItem;

class KeychainFailure {
 public:
  enum class Kind {
    NotFound,
    Ambiguous,
    PlatformFailure,  // the medium answered with an error
    NoStorageAccess,  // the medium could not be reached
    BadEncoding,      // the stored password is not UTF-8 text
    InvalidAttribute,
    AlreadyExists,  // an add found an item in place
  };

  static KeychainFailure not_found();
  static KeychainFailure ambiguous(std::vector<std::shared_ptr<KeychainItem>> items);
  static KeychainFailure platform(std::string description);
  static KeychainFailure no_storage_access(std::string description);
  static KeychainFailure bad_encoding();
  static KeychainFailure invalid_attribute(std::string attribute, std::string reason);
  static KeychainFailure already_exists();

  Kind kind() const noexcept { return kind_; }
  // The matching items of an ambiguous report; empty otherwise.
  const std::vector<std::shared_ptr<KeychainItem>>& items() const noexcept { return items_; }
  // The layer's text of the failure ("Data is not UTF-8 encoded", ...).
  std::string text() const;

 private:
  KeychainFailure(Kind kind, std::string first = {}, std::string second = {})
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

  Kind kind_;
  std::string first_;
  std::string second_;
  std::vector<std::shared_ptr<KeychainItem>> items_;
};

template <typename T>
using KeychainResult = std::expected<T, KeychainFailure>;

// One item of an ambiguous report.
class KeychainItem {
 public:
  virtual ~KeychainItem() = default;
  virtual KeychainResult<core::SecretString> read() = 0;
  virtual KeychainResult<void> remove() = 0;
  // Names the item in failure texts (never its content).
  virtual std::string describe() const = 0;
};

// The item of one (service, account) pair.
class KeychainEntry {
 public:
  virtual ~KeychainEntry() = default;
  virtual KeychainResult<core::SecretString> read() = 0;
  // Creates the item or replaces its bytes.
  virtual KeychainResult<void> write(std::string_view bytes) = 0;
  // Creates the item; AlreadyExists when one is in place, which stays untouched.
  virtual KeychainResult<void> add(std::string_view bytes) = 0;
  virtual KeychainResult<void> remove() = 0;
  // Whether an item is in place, without reading its bytes or asking to unlock.
  virtual KeychainResult<bool> exists() = 0;
};

class KeychainAccess {
 public:
  virtual ~KeychainAccess() = default;
  // Fails with InvalidAttribute for an empty service ("service") or account ("user").
  virtual KeychainResult<std::unique_ptr<KeychainEntry>> open(std::string_view service, std::string_view account) = 0;
  // Deletes every item of `service` and answers how many went.
  virtual KeychainResult<std::size_t> remove_service(std::string_view service) = 0;
};

// Deletes the items of an ambiguous report in order. Not found passes; the
// first other failure ends the walk and leaves the later items in place.
KeychainResult<void> remove_items(const std::vector<std::shared_ptr<KeychainItem>>& items);

// The back end ZEVRINDB_KEYCHAIN chooses. Nothing falls back on its own.
enum class KeychainChoice { SecretService, File };

// "secret-service" or "file"; unset or empty means the Secret Service. The
// error names the setting and the accepted values.
std::expected<KeychainChoice, std::string> parse_keychain_choice(const std::optional<std::string>& value);

// The chosen back end; the file one keeps its document under `data_dir`.
std::shared_ptr<KeychainAccess> make_keychain(KeychainChoice choice, const std::filesystem::path& data_dir);

// The Secret Service of the session bus. When none answers it logs, once per
// process, a hint naming ZEVRINDB_KEYCHAIN.
std::shared_ptr<KeychainAccess> make_secret_service_keychain();

// Asks the session bus for a Secret Service now: the reason none answered, or
// nothing when one did (its collection may still be locked).
std::optional<std::string> secret_service_missing();

// One JSON document, `file_keychain_path(data_dir)`: mode 0600 in a folder of
// mode 0700, replaced through a temporary file and a rename. Items are unique
// per (service, account), so it never reports ambiguity.
std::shared_ptr<KeychainAccess> make_file_keychain(std::filesystem::path data_dir);
std::filesystem::path file_keychain_path(const std::filesystem::path& data_dir);

}  // namespace zevrindb::os_keychain
