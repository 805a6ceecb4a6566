#pragma once

#include <memory>
#include <ostream>
#include <string_view>

#include <gtest/gtest.h>

#include "startup_world.hpp"

namespace zevrindb::desktop::testing {

class StartupTest : public ::testing::TestWithParam<StartupBackend> {
 protected:
  // A fresh installation whose keychain items live under a service of its own.
  std::unique_ptr<StartupWorld> world(std::string_view suffix = "main") const;
};

inline void PrintTo(const StartupBackend& backend, std::ostream* os) { *os << backend.name; }

inline std::string startup_backend_name(const ::testing::TestParamInfo<StartupBackend>& info) {
  return info.param.name;
}

}  // namespace zevrindb::desktop::testing
