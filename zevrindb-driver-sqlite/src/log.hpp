#pragma once

#include <chrono>
#include <string_view>

namespace zevrindb::driver_sqlite {

inline constexpr std::string_view kLogTarget = "zevrindb_driver_sqlite";

// Statements slower than a second are logged at debug level, their text
// withheld when it may carry a credential.
void log_if_slow(const char* sql, std::chrono::steady_clock::duration elapsed);

}  // namespace zevrindb::driver_sqlite
