#pragma once

#include <spdlog/spdlog.h>

namespace tds::detail {

// The client logs under its own target; the host program decides where it goes.
inline std::shared_ptr<spdlog::logger> logger() {
  if (auto named = spdlog::get("tds")) return named;
  return spdlog::default_logger();
}

template <typename... Args>
void log_debug(spdlog::format_string_t<Args...> format, Args&&... args) {
  logger()->debug(format, std::forward<Args>(args)...);
}

template <typename... Args>
void log_warn(spdlog::format_string_t<Args...> format, Args&&... args) {
  logger()->warn(format, std::forward<Args>(args)...);
}

}  // namespace tds::detail
