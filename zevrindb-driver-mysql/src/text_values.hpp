#pragma once

// Values of the text protocol, decoded into the forms the binary protocol
// gives (numbers and temporal values typed), so that both protocols lead to
// the same cells. A value that does not read as its type stays bytes.

#include <string_view>

#include "zevrindb/driver_mysql/types.hpp"

namespace zevrindb::driver_mysql {

FieldValue decode_text_value(const FieldMeta& meta, std::string_view text);

}  // namespace zevrindb::driver_mysql
