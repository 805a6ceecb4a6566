#pragma once

// Shared by the driver's tests: connection records aimed at scripted TDS peers,
// short clocks, hosts that refuse or stay silent, and a check that no secret
// reaches a log line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tds_peer_fixture.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_mssql/factory.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace mssql_test {

inline constexpr const char* kPassword = "Secret#1";
inline constexpr const char* kToken = "eyJ0eXAiOiJKV1QifQ.valid-token.sig";

// What the peer's fixture (and the same objects on a real server) give for
// dbo.orders and the view dbo.active_orders.
inline constexpr std::string_view kOrdersDdl =
    "CREATE TABLE [dbo].[orders] (\n"
    "    [id] int IDENTITY(1,1) NOT NULL,\n"
    "    [customer_id] int NOT NULL,\n"
    "    [note] nvarchar(200) NULL,\n"
    "    [created] datetime2(7) DEFAULT (sysdatetime()) NOT NULL,\n"
    "    CONSTRAINT [PK_orders] PRIMARY KEY ([id]),\n"
    "    CONSTRAINT [FK_orders_customers] FOREIGN KEY ([customer_id]) REFERENCES [dbo].[customers] ([id]) ON DELETE "
    "CASCADE\n"
    ");";
inline constexpr std::string_view kActiveOrdersText =
    "-- orders that carry a note\n\nCREATE VIEW dbo.active_orders AS\n"
    "SELECT id, customer_id FROM dbo.orders WHERE note IS NOT NULL\n";

// SQL login sa against the peer at "localhost" (its certificate's name).
zevrindb::core::ConnectionInfo sql_info(const tds_test::Peer& peer, std::string database = "sales",
                                        std::uint32_t timeout_secs = 5);
zevrindb::core::ConnectionInfo token_info(const tds_test::Peer& peer, std::uint32_t timeout_secs = 5);
zevrindb::core::MssqlAdvancedOptions& mssql_options(zevrindb::core::ConnectionInfo& info);

// Pauses of a fraction of a second, so retries and expiry happen within a test.
zevrindb::driver_mssql::RetryTiming fast_timing();
zevrindb::driver_mssql::PoolSettings fast_pool();

// A loopback port nothing listens on.
std::uint16_t closed_port();

// Points OpenSSL's default roots at the CAs of all these peers.
class TrustPeers {
 public:
  explicit TrustPeers(std::vector<const tds_test::Peer*> peers);
  ~TrustPeers();

 private:
  zevrindb::testing::TempDir dir_;
};

// Threads of this process now.
std::size_t thread_count();

// One request as the peer recorded it.
struct PeerRequest {
  int id = 0;        // the peer's connection number
  std::string kind;  // "batch" or "rpc"
  std::string sql;
  std::string decl;  // the sp_executesql declaration
  std::vector<std::optional<std::string>> params;
};

// The requests the peer has read so far, in order.
std::vector<PeerRequest> requests(const tds_test::Peer& peer);
// The requests whose text is `sql`.
std::vector<PeerRequest> requests_with(const tds_test::Peer& peer, const std::string& sql);
// The requests since the last call, pool validations ("SELECT 1") apart; the peer then forgets them.
std::vector<PeerRequest> take_requests(const tds_test::Peer& peer);
// The connection numbers the peer has seen end.
std::vector<int> closed_ids(const tds_test::Peer& peer);

// The real SQL Server named by ZEVRINDB_TEST_MSSQL_HOST (with _PORT, _USER,
// _PASSWORD, _TRUST_CERT=1, as the tds live test reads them); none without one.
std::optional<zevrindb::core::ConnectionInfo> live_server_info();

// A driver on the peer's SQL login in database "sales", with fast clocks.
std::unique_ptr<zevrindb::driver_mssql::MssqlDriver> connect_driver(const tds_test::Peer& peer);

// A driver on the peer with its own pool settings.
std::unique_ptr<zevrindb::driver_mssql::MssqlDriver> connect_driver(const tds_test::Peer& peer,
                                                                    const zevrindb::driver_mssql::PoolSettings& pool);

// The text of a Query error; "(kind: message)" for any other kind, so a mismatch shows both.
std::string query_text(const zevrindb::core::ZevrinDbError& error);

// Waits up to ten seconds for `pred`.
bool eventually(const std::function<bool()>& pred);

}  // namespace mssql_test
