#pragma once

// The statement-safety answers for key-value connections (PartiQL statements
// and the driver's internal describe commands). Pure functions: no state, no
// failure, any thread. Kept free of <expected> for the fuzz builds.

#include <string>
#include <string_view>
#include <vector>

namespace zevrindb_frozen::ops::query::safety {

// The label views of the text's statements, cut under fixed lexer settings
// (no dialect switches, no backslash escapes), joined by "; ".
std::string kv_normalized(std::string_view text);

// Labels: "DELETE_WITHOUT_WHERE", "DROP", "NON_READ_ONLY".
struct KvDangerDetector {
  static std::vector<std::string> analyze(std::string_view text);
  static bool is_read_only(std::string_view text);
};

}  // namespace zevrindb_frozen::ops::query::safety
