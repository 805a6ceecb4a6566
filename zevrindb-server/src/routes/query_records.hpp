#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zevrindb::server::routes {

// The query strings of the audit, export, graph and vault-folder routes.
struct AuditQuery {
  std::uint64_t limit = 100;
};

// Also the JSON body of POST /api/export, which its handler reads itself.
struct ExportRequest {
  std::string schema;
  std::string table;
  std::string format;
  std::uint32_t max_rows = 10000;
  // The file goes to the download stash and the answer names it, instead of
  // being the answer: the page's download then never carries it.
  bool stash = false;
  // The stashed file's name when the page names it; the export's own otherwise.
  std::string file_name;
};

struct GraphParams {
  std::optional<std::uint64_t> limit;
};

struct ListFoldersQuery {
  std::string vault_id;
};

}  // namespace zevrindb::server::routes
