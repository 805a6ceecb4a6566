/*
 * Accepts each audit entry, drops it unread and reports success without ever suspending.
 */
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> NoopAuditLog::log(core::AuditEntry) {
  co_return std::expected<void, core::ZevrinDbError>();
}

}  // namespace zevrindb::sdk
