#include "zevrindb/core/entities/mcp_responses.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {
namespace {

constexpr auto kStatusShape = json::record("McpActivityStatus",                                             //
                                           json::required("size_bytes", &McpActivityStatus::size_bytes),    //
                                           json::required("limit_bytes", &McpActivityStatus::limit_bytes),  //
                                           json::required("full", &McpActivityStatus::full),                //
                                           json::required("retention_days", &McpActivityStatus::retention_days));

constexpr auto kPreviewShape = json::record("McpPairingGrantPreview",                                       //
                                            json::required("settings", &McpPairingGrantPreview::settings),  //
                                            json::required("connections", &McpPairingGrantPreview::connections));

constexpr std::uint64_t kMebibyte = 1'048'576;

}  // namespace

McpActivityStatus McpActivityStatus::from(std::uint64_t size_bytes, std::uint32_t max_size_mb,
                                          std::uint32_t retention_days) {
  const std::uint64_t limit = std::uint64_t{max_size_mb} * kMebibyte;
  return McpActivityStatus{size_bytes, limit, size_bytes >= limit, retention_days};
}

void write_json(json::Writer& w, const McpActivityStatus& status) { json::write_record(w, status, kStatusShape); }

void write_json(json::Writer& w, const McpPairingGrantPreview& preview) {
  json::write_record(w, preview, kPreviewShape);
}

void write_json(json::Writer& w, const McpQueryOutcome& outcome) {
  if (const auto* result = std::get_if<ExecutionResult>(&outcome.value)) {
    write_json(w, *result);
    return;
  }
  w.begin_object();
  if (const auto* rows = std::get_if<McpRowsPage>(&outcome.value)) {
    w.key("columns");
    write_json(w, rows->columns);
    w.key("rows");
    write_json(w, rows->rows);
    write_page_members(w, rows->page);
  } else {
    const auto& documents = std::get<McpDocumentsPage>(outcome.value);
    w.key("documents");
    write_json(w, documents.documents);
    write_page_members(w, documents.page);
  }
  w.end_object();
}

}  // namespace zevrindb::core
