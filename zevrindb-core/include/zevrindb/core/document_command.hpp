#pragma once

// Kept free of <expected>: the document safety classifier that reads this
// record is also compiled by clang for the fuzz targets.

#include <set>
#include <string>
#include <vector>

namespace zevrindb::core {

// A document-database command parsed from statement text. Drivers hand it,
// unchanged, from `DatabaseDriver::document_command` to the document safety
// classifier; the MongoDB driver builds it.
struct DocumentCommand {
  std::string name;                // the command or method name as written
  std::vector<std::string> chain;  // calls chained after a shell method, in order; empty for a JSON command
  std::set<std::string> keys;      // every key of the command's documents at any depth, as written
  bool json_command = false;       // a JSON command document rather than shell syntax
  bool delete_without_filter = false;
  bool update_without_filter = false;

  friend bool operator==(const DocumentCommand&, const DocumentCommand&) = default;
};

}  // namespace zevrindb::core
