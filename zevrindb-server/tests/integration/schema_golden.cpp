/*
 * Serves the expected schema answers from one table and makes a live answer comparable with them.
 * The table's entries come from the included .inc file and are built on first use;
 * normalised_catalogue then replaces whatever differs between runs.
 */
#include "integration/schema_golden.hpp"

#include <utility>

namespace zevrindb::server::testing {

const std::vector<Golden>& goldens() {
  static const std::vector<Golden> all = {
#include "integration/schema_routes_golden.inc"
  };
  return all;
}

std::string golden_body(const std::string& target, Kind kind) {
  for (const Golden& golden : goldens()) {
    if (golden.target != target) continue;
    const auto found = golden.body.find(kind);
    return found == golden.body.end() ? std::string() : found->second;
  }
  return {};
}

std::string normalised_catalogue(std::string body, const FixtureDatabases& db) {
  for (const std::string key : {"\"row_count_estimate\":", "\"size_bytes\":"}) {
    // Only digits directly after the key are replaced: "size_bytes":8192 becomes "size_bytes":#,
    // while null stays and still has to match.
    for (std::size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
      const std::size_t digits = at + key.size();
      std::size_t end = digits;
      while (end < body.size() && body[end] >= '0' && body[end] <= '9') ++end;
      if (end > digits) body.replace(digits, end - digits, "#");
    }
  }
  for (const auto& [name, placeholder] :
       {std::pair{db.schema(), std::string("{schema}")}, std::pair{db.other_schema(), std::string("{other}")}}) {
    // An empty name would be found at every position, and the loop below would insert placeholders
    // without end.
    if (name.empty()) continue;
    // The search goes on behind the inserted placeholder, so its own text is never matched again.
    for (std::size_t at = body.find(name); at != std::string::npos; at = body.find(name, at + placeholder.size())) {
      body.replace(at, name.size(), placeholder);
    }
  }
  return body;
}

}  // namespace zevrindb::server::testing
