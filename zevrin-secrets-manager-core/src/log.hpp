#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace zevrin_secrets_manager_core {

// The logger of one target (a module path such as
// "zevrin_secrets_manager_core::helpers"); created on first use with the sinks
// and level of the default logger.
std::shared_ptr<spdlog::logger> target_logger(std::string_view target);

}  // namespace zevrin_secrets_manager_core
