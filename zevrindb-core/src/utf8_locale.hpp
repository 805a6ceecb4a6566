#pragma once

#include <locale.h>

namespace zevrindb::core::detail {

// C.UTF-8's character classes, made once for the process.
locale_t utf8_locale();

}  // namespace zevrindb::core::detail
