/*
 * Writes the audit entries in the order given, followed by a count taken from the same vector, so
 * an empty vector gives an empty array and 0.
 */
#include "routes/entry_list.hpp"

#include <string>

#include "routes/answers.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::server::routes {

Response entry_list_answer(const std::vector<core::AuditEntry>& entries) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("entries");
  w.begin_array();
  for (const auto& entry : entries) core::write_json(w, entry);
  w.end_array();
  w.key("count");
  w.unsigned_integer(entries.size());
  w.end_object();
  return data_answer(out);
}

}  // namespace zevrindb::server::routes
