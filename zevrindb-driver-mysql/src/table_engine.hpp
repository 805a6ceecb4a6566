#pragma once

#include <string_view>

#include "connection.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::driver_mysql {

// NotSupported when the table exists and its engine cannot roll back; a
// missing table is left to the statements that name it.
core::DbResult<void> check_engine(MysqlConnection& conn, std::string_view schema, std::string_view table);

}  // namespace zevrindb::driver_mysql
