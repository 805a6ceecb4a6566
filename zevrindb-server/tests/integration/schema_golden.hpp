#pragma once

// The schema routes' answers on each database kind, as the front-end reads
// them; the MCP schema tools answer the same records.

#include <map>
#include <string>
#include <vector>

#include "integration/fixture_databases.hpp"

namespace zevrindb::server::testing {

// These pin key order, `size_bytes` left out when unknown and
// `referenced_schema` always present.
struct Golden {
  std::string target;  // relative to the fixture schema
  std::map<Kind, std::string> body;
};

const std::vector<Golden>& goldens();
// The golden body of `target` on `kind`; empty when it has none.
std::string golden_body(const std::string& target, Kind kind);

// The answer's text with the per-process names put back as placeholders
// and the catalogue's statistics (which the server keeps) shown as #.
std::string normalised_catalogue(std::string body, const FixtureDatabases& db);

}  // namespace zevrindb::server::testing
