/*
 * Keeps one opaque blob of bytes between runs in a file, or in a buffer for as long as the object
 * lives. ZSMCache looks at which alternative its variant holds and passes file work on to
 * FileCache; when it holds neither, saving and reading both return an error, so a caller can't
 * mistake a missing cache for an empty one. System errors become save or retrieve errors according
 * to the direction that failed.
 */
#include "zevrin_secrets_manager_core/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/files.hpp"

namespace zevrin_secrets_manager_core::cache {
namespace {

ZSMRError save_error(std::error_code error) {
  return {ZSMRErrorKind::CacheSaveError, custom_error::io_error_text(error)};
}

ZSMRError retrieve_error(std::error_code error) {
  return {ZSMRErrorKind::CacheRetrieveError, custom_error::io_error_text(error)};
}

}  // namespace

std::expected<void, ZSMRError> FileCache::save_cached_value(ByteView data) const {
  // O_TRUNC drops the old value at open, so a shorter new value leaves no tail of the old one
  // behind.
  files::Fd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(save_error(files::last_error()));
  // An older file may have been created more widely readable.
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(save_error(files::last_error()));
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (auto written = files::write_all(fd.get(), bytes); !written) return std::unexpected(save_error(written.error()));
  // Closed by hand because a delayed write error may show up only here, and a destructor could not
  // report it.
  if (auto closed = fd.close(); !closed) return std::unexpected(save_error(closed.error()));
  return {};
}

std::expected<SecretBytes, ZSMRError> FileCache::get_cached_value() const {
  files::Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(retrieve_error(files::last_error()));
  auto content = files::read_all(fd.get());
  if (!content) return std::unexpected(retrieve_error(content.error()));
  return std::move(*content);
}

std::expected<void, ZSMRError> ZSMCache::save_cached_value(ByteView data) {
  if (auto* file = std::get_if<FileCache>(&mode_)) return file->save_cached_value(data);
  if (auto* memory = std::get_if<Memory>(&mode_)) {
    // Wiped before the assignment, which may free the old storage or leave old bytes beyond a
    // shorter value. `data` must therefore not point into this buffer.
    secure_wipe(memory->buffer.data(), memory->buffer.size());
    memory->buffer.assign(data.begin(), data.end());
    return {};
  }
  return std::unexpected(ZSMRError(ZSMRErrorKind::CacheSaveError, "No cache available for saving data."));
}

std::expected<SecretBytes, ZSMRError> ZSMCache::get_cached_value() const {
  if (const auto* file = std::get_if<FileCache>(&mode_)) return file->get_cached_value();
  if (const auto* memory = std::get_if<Memory>(&mode_)) return memory->buffer;
  return std::unexpected(ZSMRError(ZSMRErrorKind::CacheRetrieveError, "No cache available for retrieving data."));
}

}  // namespace zevrin_secrets_manager_core::cache
