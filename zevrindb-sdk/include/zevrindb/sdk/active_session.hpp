#pragma once

// What the engine keeps per open session, under the session token: the
// `ActiveSession` (the driver and the state that statements share) and the
// `SessionSecrets` (what reconnecting, database switching and Entra lending
// need, password included). Every handle is shared: an operation in flight
// keeps what it cloned alive after teardown removed the entry.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/entities/connection/advanced_options.hpp"
#include "zevrindb/core/entities/connection/host_entry.hpp"
#include "zevrindb/core/entities/connection/ssl_mode.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/sdk/async_mutex.hpp"
#include "zevrindb/sdk/async_rw_lock.hpp"

namespace zevrindb::ops::query {
class QueryHistory;
}
namespace zevrindb::ops::ai {
class SchemaContextCache;
}
namespace zevrindb::ops::schema {
class CatalogueCache;
}

namespace zevrindb::sdk {

// The session's one pinned server session: empty until the first statement.
// `session` is read and written only while `mutex` is held.
struct PinnedSessionSlot {
  AsyncMutex mutex;
  std::shared_ptr<const core::DbSession> session;
};

// The schema the user chose for the session; held only to copy or replace.
struct CurrentSchema {
  mutable std::shared_mutex mutex;
  std::optional<std::string> name;

  std::optional<std::string> get() const {
    std::shared_lock lock(mutex);
    return name;
  }
  void set(std::optional<std::string> value) {
    std::unique_lock lock(mutex);
    name = std::move(value);
  }
};

struct ActiveSession {
  core::json::JsonValue info;  // an object; ten keys at connect, more added later
  std::shared_ptr<const core::DatabaseDriver> driver;
  std::shared_ptr<ops::query::QueryHistory> history;
  std::shared_ptr<ops::ai::SchemaContextCache> schema_cache;
  std::shared_ptr<ops::schema::CatalogueCache> catalogue;  // autocomplete's names
  std::shared_ptr<PinnedSessionSlot> pinned_session = std::make_shared<PinnedSessionSlot>();
  std::shared_ptr<CurrentSchema> current_schema = std::make_shared<CurrentSchema>();
  std::shared_ptr<std::atomic<bool>> pin_dirty = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> schema_pending = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> database_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Statement runs read; teardown and database switching write.
  std::shared_ptr<AsyncRwLock> execution_guard = std::make_shared<AsyncRwLock>();
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
};

// Clones of the handles a statement run needs, taken in one map lookup.
struct SessionHandles {
  std::shared_ptr<const core::DatabaseDriver> driver;
  std::shared_ptr<PinnedSessionSlot> pinned_session;
  std::shared_ptr<CurrentSchema> current_schema;
  std::shared_ptr<std::atomic<bool>> pin_dirty;
  std::shared_ptr<std::atomic<bool>> schema_pending;
  // Also cloned here so that a statement run takes it for reading without a
  // second lookup, which could find a replaced session.
  std::shared_ptr<AsyncRwLock> execution_guard;
};

// Armed just before a statement goes to the pinned session. Destroyed armed
// (the statement's task was dropped half-way), it marks the pinned session
// for replacement; `disarm` ends it without touching the flag.
class PinDirtyOnDrop {
 public:
  explicit PinDirtyOnDrop(std::shared_ptr<std::atomic<bool>> pin_dirty) noexcept
      : pin_dirty_(std::move(pin_dirty)), armed_(true) {}
  PinDirtyOnDrop(PinDirtyOnDrop&& other) noexcept
      : pin_dirty_(std::move(other.pin_dirty_)), armed_(std::exchange(other.armed_, false)) {}
  PinDirtyOnDrop& operator=(PinDirtyOnDrop&&) = delete;
  PinDirtyOnDrop(const PinDirtyOnDrop&) = delete;
  PinDirtyOnDrop& operator=(const PinDirtyOnDrop&) = delete;
  ~PinDirtyOnDrop() {
    if (armed_ && pin_dirty_) pin_dirty_->store(true);
  }

  static void disarm(PinDirtyOnDrop guard) noexcept { guard.armed_ = false; }

 private:
  std::shared_ptr<std::atomic<bool>> pin_dirty_;
  bool armed_;
};

// The per-session record filled at connect from the caller's record (never
// the driver's rewritten one). Copies wipe their password when released.
struct SessionSecrets {
  std::string host;
  std::optional<std::uint16_t> port;  // none: the kind's default
  std::string username;
  core::SecretString password;  // an access token for aad_token and for borrowers
  std::optional<std::vector<core::HostEntry>> hosts;
  std::optional<core::AdvancedOptions> advanced_options;
  core::SslMode ssl_mode = core::SslMode::prefer;
  core::DatabaseType database_type = core::DatabaseType::Postgres;
  bool read_only = false;       // the driver came from the read-only factory path
  bool entra_borrowed = false;  // the password is a token borrowed from a lender
  // Set when the session may lend its token: the instant it was opened.
  std::optional<std::chrono::steady_clock::time_point> entra_lend_since;

  // A SQL Server record whose host equals `target_host` ignoring ASCII case
  // and whose port equals `target_port`, an absent port counting as 1433.
  bool is_mssql_server(std::string_view target_host, std::optional<std::uint16_t> target_port) const;
  // (host, port) of a lender; none for any other session.
  std::optional<std::pair<std::string, std::optional<std::uint16_t>>> lendable_server() const;
};

}  // namespace zevrindb::sdk
