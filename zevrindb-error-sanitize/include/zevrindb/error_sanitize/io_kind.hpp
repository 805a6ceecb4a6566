#pragma once

#include "zevrindb/base/io_kind.hpp"

namespace zevrindb::error_sanitize {

using base::describe;
using base::io_kind_from_errno;
using base::IoKind;

}  // namespace zevrindb::error_sanitize
