#pragma once

#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::desktop::testing {

using zevrindb::testing::run_sync;

}  // namespace zevrindb::desktop::testing
