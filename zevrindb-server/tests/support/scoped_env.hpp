#pragma once

#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::server::testing {

using zevrindb::testing::ScopedEnv;

}  // namespace zevrindb::server::testing
