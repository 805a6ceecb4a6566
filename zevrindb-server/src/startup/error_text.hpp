#pragma once

#include <string>

#include "zevrindb/core/error.hpp"

namespace zevrindb::server {

// An error as a log line shows it. The API text of an internal error hides
// its detail ("Internal error"); a log line needs it to say what failed.
inline std::string log_text(const core::ZevrinDbError& error) {
  if (const auto* internal = error.get_if<core::errors::Internal>()) return "Internal error: " + internal->message;
  return error.message();
}

}  // namespace zevrindb::server
