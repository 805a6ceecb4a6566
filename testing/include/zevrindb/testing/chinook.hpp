#pragma once

// Chinook from the shared corpora (../shared/corpora/chinook beside the
// checkout), loaded under a name of the caller's own so that test programs
// and benchmarks running at once never meet in one database.

#include <filesystem>
#include <string_view>

#include "zevrindb/core/entities/connection/connection_info.hpp"

namespace zevrindb::testing {

// The corpus folder; throws, saying where it looked, when it is missing.
std::filesystem::path chinook_dir();

// Makes Chinook as database `name` on the server of `server` (PostgreSQL or
// MariaDB; its `database` is not used) through the database's own client,
// dropping a database of that name first. Throws with the client's output
// when the load fails.
void load_chinook(const core::ConnectionInfo& server, std::string_view name);

// A writable copy of the corpus's SQLite file at `file`, replacing one there.
void copy_chinook_sqlite(const std::filesystem::path& file);

}  // namespace zevrindb::testing
