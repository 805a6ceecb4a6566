#include "zevrindb/core/traits/driver_factory.hpp"

namespace zevrindb::core {

DbResult<std::unique_ptr<DatabaseDriver>> DriverFactory::create_read_only(const ConnectionInfo&) const {
  return std::unique_ptr<DatabaseDriver>();
}

}  // namespace zevrindb::core
