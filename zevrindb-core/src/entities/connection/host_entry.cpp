/*
 * Ties HostEntry to JSON through one shape used for both reading and writing.
 */
#include "zevrindb/core/entities/connection/host_entry.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

// A change here alters both directions at once. "host" must be present, while an entry without a
// port is written without that key.
constexpr auto kHostEntryShape = json::record("HostEntry",                               //
                                              json::required("host", &HostEntry::host),  //
                                              json::skip_if_absent("port", &HostEntry::port));

}  // namespace

void write_json(json::Writer& w, const HostEntry& entry) { json::write_record(w, entry, kHostEntryShape); }
void read_json(json::Reader& r, HostEntry& entry) { json::read_record(r, entry, kHostEntryShape); }

}  // namespace zevrindb::core
