/*
 * Hands out one registered spdlog logger per target name, sharing the default logger's sinks.
 */
#include "log.hpp"

#include <mutex>
#include <string>

#include <spdlog/spdlog.h>

namespace zevrin_secrets_manager_core {

std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
  static std::mutex mutex;
  // Held over look-up and registration together: spdlog throws when a name is registered twice.
  std::lock_guard lock(mutex);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto fallback = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>(name, fallback->sinks().begin(), fallback->sinks().end());
  logger->set_level(fallback->level());
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace zevrin_secrets_manager_core
