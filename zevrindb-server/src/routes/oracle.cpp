#include "routes/oracle.hpp"

#include "routes/answers.hpp"
#include "zevrindb/driver_oracle/oic_detect.hpp"

namespace zevrindb::server::routes::oracle {

boost::asio::awaitable<Response> client_status(const AppState&, Request&, RouteInput&) {
  co_return data_answer(driver_oracle::is_oic_available() ? R"({"found":true})" : R"({"found":false})");
}

}  // namespace zevrindb::server::routes::oracle
