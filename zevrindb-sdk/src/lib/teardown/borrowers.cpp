#include <utility>
#include <vector>

#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;

boost::asio::awaitable<void> Teardown::close_borrowers_if_last_lender(std::string host,
                                                                      std::optional<std::uint16_t> port) {
  if (db_.connector().has_lendable_session(host, port)) co_return;
  const std::vector<std::string> borrowers =
      s_.session_secrets.keys_where([&](const std::string&, const SessionSecrets& secrets) {
        return secrets.entra_borrowed && secrets.is_mssql_server(host, port);
      });
  if (borrowers.empty()) co_return;
  // One after another; each runs the whole disconnect, its own borrowers included.
  for (const std::string& token : borrowers) (void)co_await disconnect(token);
  logging::info(detail::kSdkTarget, "Closed MCP sessions borrowing an ended desktop Entra sign-in",
                {logging::field("closed", borrowers.size())});
}

}  // namespace zevrindb::sdk
