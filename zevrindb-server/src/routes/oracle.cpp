/*
 * Answers whether an Oracle client is available with one of two fixed JSON texts, and looks at
 * neither session nor request.
 */
#include "routes/oracle.hpp"

#include "routes/answers.hpp"
#include "zevrindb/drivers/driver_facts.hpp"

namespace zevrindb::server::routes::oracle {

boost::asio::awaitable<Response> client_status(const AppState&, Request&, RouteInput&) {
  co_return data_answer(drivers::oracle_client_available() ? R"({"found":true})" : R"({"found":false})");
}

}  // namespace zevrindb::server::routes::oracle
