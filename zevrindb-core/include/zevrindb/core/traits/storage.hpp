#pragma once

// A store of byte documents under text keys; the settings repository keeps
// its profile and workspace documents in one. Implementations are shared by
// many tasks and threads at once, and their operations may resume on another
// thread than the one that started them.
//
// Keys are '/'-separated paths chosen by the callers (a namespace followed by
// "/profile.json"). Callers pass prefixes that end with "/": the filesystem
// back end matches whole path segments and the others compare bytes, and for
// such prefixes both give the same keys.
//
// Failures of the medium are reported as ZevrinDbError (Internal for the
// back ends of this system). Reading an absent key is not a failure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"

namespace zevrindb::core {

// Stored and returned unchanged.
using StorageBytes = std::vector<std::uint8_t>;

class StorageBackend {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<std::expected<T, ZevrinDbError>>;

  virtual ~StorageBackend() = default;

  // None when nothing is stored under the key.
  virtual Result<std::optional<StorageBytes>> read(std::string key) = 0;
  // Replaces whatever was stored under the key.
  virtual Result<void> write(std::string key, StorageBytes data) = 0;
  // Whether deleting an absent key fails is each back end's choice.
  virtual Result<void> delete_(std::string key) = 0;
  // The keys that begin with the prefix, in no particular order.
  virtual Result<std::vector<std::string>> list(std::string prefix) = 0;

  // Default: `list`, then one `delete_` after another in list order. The
  // first failing delete ends it with that error: the keys before it stay
  // deleted, the rest stay in place (no retry, no rollback). Takes no lock, so
  // a key written after the listing survives.
  virtual Result<void> delete_prefix(std::string prefix);
  // Default: `read` and drop the bytes; a back end that can answer more
  // cheaply overrides it.
  virtual Result<bool> exists(std::string key);
  // The settings repository calls it once a flush has written its documents,
  // also after one that failed part-way. Default: nothing; a back end whose
  // writes leave a replaced copy in place removes such copies here.
  virtual Result<void> end_flush();

  // A fixed short name ("filesystem", "s3", "memory", "zsm"); the settings
  // repository picks its flush interval from it.
  virtual std::string_view backend_name() const = 0;
  // Where the data lives, for a person to read.
  virtual std::string backend_location() const = 0;
};

}  // namespace zevrindb::core
