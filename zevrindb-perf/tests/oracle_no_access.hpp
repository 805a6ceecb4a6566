#pragma once

// The four notices of an Oracle snapshot taken without access to the views,
// checked alike over a scripted driver and over the thin driver on the peer.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/entities/perf.hpp"

namespace zevrindb::perf::testing {

inline void expect_no_access_notices(const core::PerfSnapshot& snapshot) {
  std::vector<std::string> areas;
  for (const auto& notice : snapshot.permission_errors) {
    areas.push_back(notice.area);
    EXPECT_EQ(notice.message, "Insufficient privileges to query Oracle V$ monitoring views");
    EXPECT_EQ(notice.required_privilege,
              "SELECT_CATALOG_ROLE (or DBA) \u2014 or individual GRANTs on V_$SESSION, V_$SQL, V_$LOCK, "
              "V_$PARAMETER, V_$SQLSTATS");
    EXPECT_EQ(notice.grant_sql,
              "GRANT SELECT_CATALOG_ROLE TO <user>;-- or grant individual views:GRANT SELECT ON V_$SESSION TO "
              "<user>;GRANT SELECT ON V_$SQL TO <user>;GRANT SELECT ON V_$LOCK TO <user>;GRANT SELECT ON "
              "V_$PARAMETER TO <user>;GRANT SELECT ON V_$SQLSTATS TO <user>;");
  }
  EXPECT_EQ(areas, (std::vector<std::string>{"processes", "connection_stats", "locks", "server_params"}));
  EXPECT_TRUE(snapshot.processes.empty());
}

}  // namespace zevrindb::perf::testing
