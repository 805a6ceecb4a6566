#pragma once

#include <cstdint>
#include <string_view>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// The TLS mode of a connection; each driver maps it onto its client's own
// settings. JSON: "disable", "prefer", "require", case-sensitive.
enum class SslMode : std::uint8_t {
  disable = 0,  // no TLS
  prefer = 1,   // TLS when the server offers it
  require = 2,  // TLS or no connection
};

std::string_view wire_form(SslMode mode) noexcept;

void write_json(json::Writer& w, SslMode mode);
void read_json(json::Reader& r, SslMode& mode);

}  // namespace zevrindb::core
