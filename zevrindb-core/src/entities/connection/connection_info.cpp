/*
 * Supplies a default database name where the kind has one and prints a connection record for logs.
 * The printed form puts a fixed marker in place of the password and renders hosts and advanced
 * options through their JSON writers, so what those writers omit is absent here too.
 */
#include "zevrindb/core/entities/connection/connection_info.hpp"

#include <ostream>

#include <fmt/format.h>

#include "debug_writer.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::core {

WithDefaultDatabase ConnectionInfo::with_default_database() const& {
  const auto fallback = default_database(database_type);
  // A name of only white space counts as missing: Redshift with "  " gets "dev". MySQL has no
  // fallback, so its blank name stays, and this method makes no copy.
  if (!fallback || !trim_white_space(database).empty()) return WithDefaultDatabase::borrowed(*this);
  ConnectionInfo filled = *this;
  filled.database.assign(*fallback);
  return WithDefaultDatabase::owned(std::move(filled));
}

std::ostream& operator<<(std::ostream& os, const ConnectionInfo& info) {
  DebugWriter w;
  w.raw("ConnectionInfo { host: ");
  w.quoted(info.host);
  w.raw(", username: ");
  w.quoted(info.username);
  w.raw(", password: [REDACTED], database: ");
  w.quoted(info.database);
  w.raw(", hosts: ");
  if (info.hosts) {
    w.raw("Some(");
    w.raw(json::to_compact(*info.hosts));
    w.raw(")");
  } else {
    w.raw("None");
  }
  w.raw(", advanced_options: ");
  w.raw(info.advanced_options ? fmt::format("Some({})", json::to_compact(*info.advanced_options)) : "None");
  w.raw(", port: ");
  w.raw(info.port ? fmt::format("Some({})", *info.port) : "None");
  w.raw(fmt::format(", ssl_mode: {}, database_type: {} }}", wire_form(info.ssl_mode), debug_name(info.database_type)));
  return os << w.take();
}

}  // namespace zevrindb::core
