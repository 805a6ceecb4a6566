#pragma once

// The Redshift driver against the PostgreSQL stand-in: connection records of
// the Redshift kind and a one-cell helper.

#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "pg_test_support.hpp"
#include "zevrindb/driver_redshift/factory.hpp"

namespace zevrindb::driver_redshift::test {

using namespace driver_postgres::test;

// A Redshift connection record for an address, without TLS unless asked.
inline core::ConnectionInfo redshift_to(const ServerAddress& server, core::SslMode ssl = core::SslMode::disable) {
  core::ConnectionInfo info = connection_to(server, ssl);
  info.database_type = core::DatabaseType::Redshift;
  return info;
}

// A driver over the record; a failure fails the test and gives none.
inline std::unique_ptr<RedshiftDriver> build_redshift(const core::ConnectionInfo& info) {
  auto made = RedshiftDriverFactory::build(info);
  if (!made) {
    ADD_FAILURE() << "driver build failed: " << made.error().message();
    return nullptr;
  }
  return std::move(*made);
}

// What a cluster's catalogue has beside PostgreSQL's, installed by a superuser
// where Redshift keeps it (pg_catalog): svv_columns (is_nullable in lower case,
// byte strings named varbyte), from_hex(text) and the pg_internal schema.
inline void install_redshift_catalogue(Admin& superuser) {
  superuser.exec(
      "SET allow_system_table_mods = on; "
      "CREATE VIEW pg_catalog.svv_columns AS SELECT table_schema::text AS table_schema, table_name::text AS "
      "table_name, column_name::text AS column_name, ordinal_position::int AS ordinal_position, "
      "column_default::text AS column_default, lower(is_nullable::text) AS is_nullable, CASE WHEN data_type = "
      "'bytea' THEN 'varbyte' ELSE data_type::text END AS data_type FROM information_schema.columns; "
      "GRANT SELECT ON pg_catalog.svv_columns TO PUBLIC; CREATE SCHEMA pg_internal; "
      "CREATE FUNCTION pg_catalog.from_hex(text) RETURNS bytea LANGUAGE sql IMMUTABLE AS "
      "$$ SELECT decode($1, 'hex') $$; RESET allow_system_table_mods");
}

}  // namespace zevrindb::driver_redshift::test
