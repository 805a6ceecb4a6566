/*
 * Gives MssqlAuthMode its JSON spellings.
 */
#include "zevrindb/core/entities/connection/mssql_options.hpp"

#include "entities/connection/option_enum.hpp"

namespace zevrindb::core {

namespace {

// The reader casts the matched index to the enum, so this order must equal the enumerator order.
// Unlike the writer, the reader also accepts the one-key object form.
constexpr auto kAuthModes =
    json::enum_spellings<MssqlAuthMode>("MssqlAuthMode", "sql_server", "aad_token", "aad_password", "windows");

}  // namespace

std::string_view wire_form(MssqlAuthMode mode) noexcept { return kAuthModes[mode]; }

void write_json(json::Writer& w, MssqlAuthMode mode) { json::write_enum(w, mode, kAuthModes); }
void read_json(json::Reader& r, MssqlAuthMode& mode) { connection_detail::read_option_enum(r, mode, kAuthModes); }

}  // namespace zevrindb::core
