#pragma once

// The statement-safety answers for document connections: danger labels and
// read-only, from the raw text or from the driver's parsed command. The two
// routes are separate rule sets and need not agree. Pure functions: no state,
// no failure, any thread. Kept free of <expected> for the fuzz builds.

#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/document_command.hpp"

namespace zevrindb::ops::query::safety {

// The text after its leading white space and "//" and "/* */" comments; an
// unclosed comment leaves nothing.
std::string_view skip_leading_js_comments(std::string_view text);

// Labels: "DROP_DATABASE", "DROP", "DELETE_WITHOUT_FILTER",
// "UPDATE_WITHOUT_FILTER", "REPLACE_COLLECTION", "SERVER_ADMIN",
// "USER_ADMIN", "NON_READ_ONLY"; each at most once, in rule order.
struct DocumentDangerDetector {
  static std::vector<std::string> analyze(std::string_view text);
  static std::vector<std::string> analyze_parsed(const core::DocumentCommand& command);
  static bool is_read_only(std::string_view text);
  static bool is_read_only_parsed(const core::DocumentCommand& command);
};

}  // namespace zevrindb::ops::query::safety
