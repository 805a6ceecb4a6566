#pragma once

#include "zevrin_secrets_manager_core/constants.hpp"

namespace zevrin_secrets_manager_core::testing {

// Stands other deployment values (a local stand-in service's hosts, keys and
// label) in for the compiled-in ones while the object lives. Only test programs
// link this; a program build has no way to replace the values.
class ScopedDeploymentValues {
 public:
  explicit ScopedDeploymentValues(constants::DeploymentValues values);
  ~ScopedDeploymentValues();
  ScopedDeploymentValues(const ScopedDeploymentValues&) = delete;
  ScopedDeploymentValues& operator=(const ScopedDeploymentValues&) = delete;
};

}  // namespace zevrin_secrets_manager_core::testing
