#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zevrin_secrets_manager_core/config_keys.hpp"
#include "zevrin_secrets_manager_core/custom_error.hpp"

namespace zevrin_secrets_manager_core::storage {

using config_keys::ConfigKeys;
using config_keys::ConfigMap;

// A client's configuration store.
class KeyValueStorage {
 public:
  virtual ~KeyValueStorage() = default;

  virtual std::expected<ConfigMap, ZSMRError> read_storage() const = 0;
  virtual std::expected<bool, ZSMRError> save_storage(ConfigMap map) = 0;
  virtual std::expected<std::optional<std::string>, ZSMRError> get(ConfigKeys key) const = 0;
  // The whole map after the change.
  virtual std::expected<ConfigMap, ZSMRError> set(ConfigKeys key, std::string value) = 0;
  virtual std::expected<ConfigMap, ZSMRError> delete_key(ConfigKeys key) = 0;
  virtual std::expected<void, ZSMRError> create_config_file_if_missing() = 0;
};

// A configuration held in memory, built from a configuration text. Values are
// wiped when the store goes away.
class InMemoryKeyValueStorage final : public KeyValueStorage {
 public:
  InMemoryKeyValueStorage() = default;
  explicit InMemoryKeyValueStorage(ConfigMap map) : map_(std::move(map)) {}
  InMemoryKeyValueStorage(const InMemoryKeyValueStorage&) = default;
  InMemoryKeyValueStorage(InMemoryKeyValueStorage&&) noexcept = default;
  InMemoryKeyValueStorage& operator=(const InMemoryKeyValueStorage&) = default;
  InMemoryKeyValueStorage& operator=(InMemoryKeyValueStorage&&) noexcept = default;
  ~InMemoryKeyValueStorage() override;

  // The configuration JSON as plain text, or in standard base64 with or
  // without padding. No text, or an empty one, gives an empty store.
  static std::expected<InMemoryKeyValueStorage, ZSMRError> create(std::optional<std::string_view> config);
  // Configuration JSON text to a map; the first offending member is reported.
  static std::expected<ConfigMap, ZSMRError> json_to_dict(std::string_view text);

  std::expected<ConfigMap, ZSMRError> read_storage() const override { return map_; }
  std::expected<bool, ZSMRError> save_storage(ConfigMap map) override;
  std::expected<std::optional<std::string>, ZSMRError> get(ConfigKeys key) const override;
  std::expected<ConfigMap, ZSMRError> set(ConfigKeys key, std::string value) override;
  std::expected<ConfigMap, ZSMRError> delete_key(ConfigKeys key) override;
  std::expected<void, ZSMRError> create_config_file_if_missing() override { return {}; }

 private:
  ConfigMap map_;
};

// A configuration kept in a JSON file, read again on every operation. The file
// holds the client's private key: it is created with mode 0600, its folders
// with 0700, and it is replaced through a temporary file and a rename so that
// a failed save leaves the previous content.
class FileKeyValueStorage final : public KeyValueStorage {
 public:
  // Without a path: ZSM_CONFIG_FILE, else "client-config.json". Touches no file.
  explicit FileKeyValueStorage(std::optional<std::string> path = std::nullopt);

  const std::string& path() const noexcept { return path_; }

  std::expected<ConfigMap, ZSMRError> read_storage() const override;
  std::expected<bool, ZSMRError> save_storage(ConfigMap map) override;
  std::expected<std::optional<std::string>, ZSMRError> get(ConfigKeys key) const override;
  std::expected<ConfigMap, ZSMRError> set(ConfigKeys key, std::string value) override;
  std::expected<ConfigMap, ZSMRError> delete_key(ConfigKeys key) override;
  std::expected<void, ZSMRError> create_config_file_if_missing() override;

 private:
  std::expected<void, ZSMRError> ensure_file() const;
  std::expected<ConfigMap, ZSMRError> change(ConfigKeys key, std::optional<std::string> value);

  std::string path_;
};

// The store a client holds: a file store, an in-memory store, or none. Copies
// are independent.
class KvStoreType {
 public:
  KvStoreType() = default;                                                  // none
  KvStoreType(FileKeyValueStorage store) : store_(std::move(store)) {}      // NOLINT: implicit by design
  KvStoreType(InMemoryKeyValueStorage store) : store_(std::move(store)) {}  // NOLINT: implicit by design

  static KvStoreType none() { return {}; }

  bool is_none() const noexcept { return std::holds_alternative<std::monostate>(store_); }
  const FileKeyValueStorage* file() const noexcept { return std::get_if<FileKeyValueStorage>(&store_); }
  const InMemoryKeyValueStorage* in_memory() const noexcept { return std::get_if<InMemoryKeyValueStorage>(&store_); }

  // Nothing, without error, when there is no store.
  std::expected<std::optional<std::string>, ZSMRError> get(ConfigKeys key) const;
  std::expected<ConfigMap, ZSMRError> set(ConfigKeys key, std::string value);
  std::expected<ConfigMap, ZSMRError> delete_key(ConfigKeys key);
  // The whole map; an empty map when there is no store.
  std::expected<ConfigMap, ZSMRError> read_storage() const;

 private:
  KeyValueStorage* store();
  const KeyValueStorage* store() const;

  std::variant<std::monostate, FileKeyValueStorage, InMemoryKeyValueStorage> store_;
};

}  // namespace zevrin_secrets_manager_core::storage
