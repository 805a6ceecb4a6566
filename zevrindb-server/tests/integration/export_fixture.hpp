#pragma once

// The export's fixture table: texts that CSV must quote or guard and SQL must
// escape, with one value of every other kind, on each database kind. The
// import reads its CSV back into a copy.

#include <string>
#include <string_view>
#include <vector>

#include "integration/fixture_databases.hpp"

namespace zevrindb::server::testing {

// The label of row i + 1.
extern const std::vector<std::string> kExportTexts;

// Creates `name` (in the fixture schema) with the columns id, label, big,
// real_value, flag, at, doc and raw, and one row per text; rows 1 and 2 hold
// values in the other columns. `specials`: PostgreSQL's NaN and -Infinity and
// SQLite's infinity in real_value too.
void create_export_cases(const FixtureDatabases& db, const std::string& name, bool specials);

// A text literal for the test's own inserts (MariaDB reads backslashes as escapes).
std::string text_literal(Kind kind, const std::string& text);

}  // namespace zevrindb::server::testing
