#pragma once

// The real drivers the engine's server tests run over: PostgreSQL and
// MariaDB of scripts/test, and a SQLite file. A driver that cannot be opened
// throws, naming why.

#include <filesystem>
#include <memory>

#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::ops::testing {

std::shared_ptr<const core::DatabaseDriver> open_test_postgres();
std::shared_ptr<const core::DatabaseDriver> open_test_mariadb();
std::shared_ptr<const core::DatabaseDriver> open_test_sqlite_file(const std::filesystem::path& path);

}  // namespace zevrindb::ops::testing
