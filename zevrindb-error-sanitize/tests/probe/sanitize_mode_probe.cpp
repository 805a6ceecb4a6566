// Prints the sanitised text of one database error under the process-wide
// mode, changes ZEVRINDB_RAW_ERRORS, and prints it again: the second line must
// not follow the change.
#include <cstdio>
#include <cstdlib>

#include "zevrindb/error_sanitize/sql_sanitize.hpp"

int main() {
  using namespace zevrindb::error_sanitize;
  const SqlError error = SqlError::database_error({"relation \"t\" does not exist", "42P01", std::nullopt}, "libpq");
  std::printf("%s\n", sanitize_sql_error(error, SanitizeMode::from_env()).c_str());
  const char* flipped = SanitizeMode::from_env() == SanitizeMode::Raw ? "0" : "1";
  ::setenv("ZEVRINDB_RAW_ERRORS", flipped, 1);
  std::printf("%s\n", sanitize_sql_error(error, SanitizeMode::from_env()).c_str());
  return 0;
}
