#include "zevrindb/core/entities/connection/ssl_mode.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kSslModes = json::enum_spellings<SslMode>("SslMode", "disable", "prefer", "require");

}  // namespace

std::string_view wire_form(SslMode mode) noexcept { return kSslModes[mode]; }

void write_json(json::Writer& w, SslMode mode) { json::write_enum(w, mode, kSslModes); }
void read_json(json::Reader& r, SslMode& mode) { json::read_enum(r, mode, kSslModes); }

}  // namespace zevrindb::core
