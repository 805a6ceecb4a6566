#pragma once

#include <expected>
#include <string>
#include <variant>

#include "zevrin_secrets_manager_core/bytes.hpp"
#include "zevrin_secrets_manager_core/custom_error.hpp"

namespace zevrin_secrets_manager_core::cache {

// The last answer to a record fetch kept in a file. The entry holds the
// transmission key with the encrypted answer, so the file is created with mode
// 0600.
class FileCache {
 public:
  explicit FileCache(std::string path) : path_(std::move(path)) {}

  const std::string& path() const noexcept { return path_; }

  // Replaces the file's content with `data`.
  std::expected<void, ZSMRError> save_cached_value(ByteView data) const;
  std::expected<SecretBytes, ZSMRError> get_cached_value() const;

 private:
  std::string path_;
};

// The response cache of a client: a file, a buffer in memory, or none.
class ZSMCache {
 public:
  struct Memory {
    SecretBytes buffer;
  };

  ZSMCache() = default;  // none
  static ZSMCache none() { return {}; }
  static ZSMCache file(std::string path) { return ZSMCache(FileCache(std::move(path))); }
  static ZSMCache memory() { return ZSMCache(Memory{}); }

  bool is_none() const noexcept { return std::holds_alternative<std::monostate>(mode_); }
  const FileCache* file_cache() const noexcept { return std::get_if<FileCache>(&mode_); }
  bool is_memory() const noexcept { return std::holds_alternative<Memory>(mode_); }

  std::expected<void, ZSMRError> save_cached_value(ByteView data);
  std::expected<SecretBytes, ZSMRError> get_cached_value() const;

 private:
  explicit ZSMCache(FileCache file) : mode_(std::move(file)) {}
  explicit ZSMCache(Memory memory) : mode_(std::move(memory)) {}

  std::variant<std::monostate, FileCache, Memory> mode_;
};

}  // namespace zevrin_secrets_manager_core::cache
