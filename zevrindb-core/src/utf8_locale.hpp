#pragma once

#include "zevrindb/base/utf8.hpp"

namespace zevrindb::core::detail {

// C.UTF-8's character classes, made once for the process.
using base::utf8_locale;

}  // namespace zevrindb::core::detail
