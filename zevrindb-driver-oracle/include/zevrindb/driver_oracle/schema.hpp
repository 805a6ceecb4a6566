#pragma once

// Catalogue reads of thick mode, run as the work of the driver's blocking
// bridge on the one client session.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/driver_oracle/oci/client.hpp"

namespace zevrindb::driver_oracle::schema {

// Column 0 of the single row `sql` answers with `binds`; a missing row is an
// error, a NULL none.
oci::ClientResult<std::optional<std::string>> single_text(oci::Connection& conn, std::string_view sql,
                                                         const std::vector<std::string>& binds);

// The CREATE VIEW text of a view, none when it has no stored text or the read
// fails in any way.
std::optional<std::string> get_view_definition(oci::Connection& conn, std::string_view schema, std::string_view view);

}  // namespace zevrindb::driver_oracle::schema
