/*
 * Checks that from_tds carries a TDS error over with its I/O kind intact, and that certain client
 * messages still mark the connection as dead.
 */
#include <string>

#include <gtest/gtest.h>

#include "zevrindb/error_sanitize/tds_sanitize.hpp"
#include "zevrindb/driver_mssql/from_tds.hpp"

namespace zevrindb::driver_mssql {
namespace {

TEST(FromTds, EveryIoKindKeepsItsMeaning) {
  // Runs from 0 up to Other, so a kind numbered after Other would go untested.
  for (int k = 0; k <= static_cast<int>(tds::IoKind::Other); ++k) {
    const auto kind = static_cast<tds::IoKind>(k);
    EXPECT_EQ(from_tds(tds::Error::io(kind, "lost")).io_kind, kind) << tds::describe(kind);
  }
}

TEST(FromTds, ClientTextsThatRetireAConnectionAreDead) {
  for (std::string_view text : {tds::kCancelledWrite, tds::kOutOfSync, tds::kNeverGotDone}) {
    EXPECT_TRUE(error_sanitize::is_dead_tds_connection(from_tds(tds::Error::protocol(std::string(text))))) << text;
  }
}

}  // namespace
}  // namespace zevrindb::driver_mssql
