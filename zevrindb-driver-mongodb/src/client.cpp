#include "zevrindb/driver_mongodb/client.hpp"

#include <mutex>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::driver_mongodb {

namespace {

void to_logging_facade(mongoc_log_level_t, const char* domain, const char* message, void*) {
  namespace logging = core::logging;
  if (!logging::enabled(logging::Level::Debug, "zevrindb_driver_mongodb::libmongoc")) return;
  logging::debug("zevrindb_driver_mongodb::libmongoc", message ? message : "",
                 {logging::field("domain", domain ? domain : "")});
}

}  // namespace

void init_mongoc() {
  static std::once_flag once;
  std::call_once(once, [] {
    // First: initialising can warn already (no shared memory for its counters), and
    // the library's own handler would print that where the program prints its address.
    mongoc_log_set_handler(&to_logging_facade, nullptr);
    mongoc_init();
  });
}

ClientPool::ClientPool(mongoc_client_pool_t* pool, std::optional<StagedCa> ca) noexcept
    : pool_(pool), ca_(std::move(ca)) {}

ClientPool::~ClientPool() { mongoc_client_pool_destroy(pool_); }

}  // namespace zevrindb::driver_mongodb
