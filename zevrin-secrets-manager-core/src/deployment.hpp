#pragma once

#include <optional>

#include "zevrin_secrets_manager_core/constants.hpp"

namespace zevrin_secrets_manager_core::constants::detail {

// Defined only by the test-support library, never by a program build: when it
// is linked in, it may stand other deployment values in for the compiled-in ones.
[[gnu::weak]] std::optional<DeploymentValues> deployment_override();

// The values in force: the override when one is linked in and set, else the
// compiled-in ones.
DeploymentValues current_deployment_values();

}  // namespace zevrin_secrets_manager_core::constants::detail
