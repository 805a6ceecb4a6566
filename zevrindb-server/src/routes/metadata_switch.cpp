// POST /api/switch-database: moves the session to another database of the
// same server and answers the new database's schemas.

#include <string>
#include <utility>
#include <vector>

#include "routes/answers.hpp"
#include "routes/metadata.hpp"
#include "routes/session_request.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::routes::metadata {

namespace asio = boost::asio;
namespace json = core::json;
using core::ZevrinDbError;

namespace {

struct SwitchDatabaseRequest {
  std::string database;
};

// `database` is the only member and is required, so {} is refused before the session is touched.
constexpr auto kSwitchShape =
    json::record("SwitchDatabaseRequest", json::required("database", &SwitchDatabaseRequest::database));

void read_json(json::Reader& r, SwitchDatabaseRequest& request) { json::read_record(r, request, kSwitchShape); }

// {"database": <as sent>, "schemas": [...]}
struct SwitchAnswer {
  // Both members are references: the answer must be written while the request body and the schema
  // list are still alive, as it is in the last statement of switch_database.
  const std::string& database;
  const std::vector<std::string>& schemas;
};

void write_json(json::Writer& w, const SwitchAnswer& answer) {
  w.begin_object();
  w.key("database");
  w.string(answer.database);
  w.key("schemas");
  json::write_json(w, answer.schemas);
  w.end_object();
}

}  // namespace

asio::awaitable<Response> switch_database(const AppState& state, Request& request, RouteInput&) {
  // The session request is checked before the body is read, so a refused caller costs no body
  // transfer.
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  if (auto read = co_await request.read_body(kOneMebibyte); !read) {
    co_return error_answer(body_refusal(request, read.error(), kOneMebibyte));
  }
  auto body = json::from_text<SwitchDatabaseRequest>(request.body());
  // with_path adds where in the body the reader stopped, so the client can find the bad member.
  if (!body) co_return error_answer(ZevrinDbError::bad_request("invalid JSON: " + body.error().with_path()));

  // The engine trims the name; the answer echoes it as sent.
  if (auto switched =
          co_await sdk::service_of<sdk::Teardown>(*session->engine).switch_database(session->token, body->database);
      !switched) {
    co_return error_answer(std::move(switched.error()));
  }
  // Fetched only after the switch has succeeded, so the schemas are listed through the driver the
  // session holds from then on. An error from here on is answered as a failure although the
  // session has already moved.
  auto handles = sdk::service_of<sdk::SessionServices>(*session->engine).session_handles(session->token);
  if (!handles) co_return error_answer(std::move(handles.error()));
  // The job owns its driver handle, so the listing does not depend on `handles`. It goes to the
  // blocking pool because list_schemas is an ordinary call that would hold up the coroutine's
  // thread.
  auto listing = [driver = std::move(handles->driver)] { return driver->list_schemas(); };
  auto schemas = co_await core::run_blocking(std::move(listing));
  if (!schemas) co_return error_answer(std::move(schemas.error()));
  // `body` was passed to the switch without a move, since its name is needed again here.
  co_return data_answer_of(SwitchAnswer{body->database, *schemas});
}

}  // namespace zevrindb::server::routes::metadata
