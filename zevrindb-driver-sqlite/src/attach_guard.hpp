#pragma once

// Holds ATTACH, and VACUUM INTO (which SQLite runs as an ATTACH), to the
// rule that keeps connections out of the system folders and from creating
// files outside the user's own folders.

struct sqlite3;

namespace zevrindb::driver_sqlite {

class SqliteConnection;

void install_attach_guard(SqliteConnection& conn);
// The last failure on `db` is a denial of the guard.
bool is_guard_denial(sqlite3* db);

}  // namespace zevrindb::driver_sqlite
