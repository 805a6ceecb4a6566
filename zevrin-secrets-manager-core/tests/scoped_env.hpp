#pragma once

#include "zevrindb/testing/scoped_env.hpp"

namespace zsm_test {

using zevrindb::testing::ScopedEnv;

}  // namespace zsm_test
