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

}  // namespace zevrindb::driver_redshift::test
