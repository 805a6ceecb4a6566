/*
 * Holds one process-wide set of replacement deployment values behind a mutex: a
 * ScopedDeploymentValues fills it on construction and empties it on destruction, and
 * deployment_override reads it.
 */
#include "zevrin_secrets_manager_core/testing/deployment_values.hpp"

#include <mutex>
#include <optional>

#include "deployment.hpp"

namespace zevrin_secrets_manager_core {
namespace {

std::mutex& override_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<constants::DeploymentValues>& override_values() {
  static std::optional<constants::DeploymentValues> values;
  return values;
}

}  // namespace

namespace constants::detail {

// The strong definition that the core library's weak reference resolves to.
std::optional<DeploymentValues> deployment_override() {
  // The copy is made before the lock is released, so it stays whole if a scope ends meanwhile.
  std::lock_guard lock(override_mutex());
  return override_values();
}

}  // namespace constants::detail

namespace testing {

ScopedDeploymentValues::ScopedDeploymentValues(constants::DeploymentValues values) {
  std::lock_guard lock(override_mutex());
  override_values() = std::move(values);
}

ScopedDeploymentValues::~ScopedDeploymentValues() {
  std::lock_guard lock(override_mutex());
  // Empties the slot instead of putting back an earlier value, so scopes must not be nested.
  override_values().reset();
}

}  // namespace testing
}  // namespace zevrin_secrets_manager_core
