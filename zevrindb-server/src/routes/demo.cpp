#include "routes/demo.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "routes/session.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/sdk/async_mutex.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/demo_database.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes {

namespace asio = boost::asio;
namespace json = core::json;

void read_json(json::Reader& r, DemoConnectRequest& value) {
  static constexpr auto kShape =
      json::record("DemoConnectRequest", json::defaulted("additive", &DemoConnectRequest::additive));
  json::read_record(r, value, kShape);
}

namespace demo {

namespace {

constexpr std::size_t kBodyLimit = 16'384;

// From choosing the file to the session that holds it: otherwise a second
// request could delete the shared file that the first is about to open.
sdk::AsyncMutex demo_open_lock;

// Any body that is not a readable request means a replacing connect.
asio::awaitable<bool> additive_requested(Request& request) {
  auto body = co_await read_whole_body(request, kBodyLimit);
  if (!body || body->empty()) co_return false;
  auto parsed = json::from_text<DemoConnectRequest>(*body);
  co_return parsed && parsed->additive;
}

}  // namespace

asio::awaitable<Response> connect_demo(const AppState& state, Request& request, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/demo/connect")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto caller_token = extract_bearer_token(request);
  const std::optional<std::string> caller =
      caller_token ? std::optional<std::string>(std::move(*caller_token)) : std::nullopt;
  const bool additive = co_await additive_requested(request);

  std::string token;
  {
    auto locking = demo_open_lock.lock();
    sdk::AsyncMutex::Guard held = co_await std::move(locking);
    std::filesystem::path path =
        additive ? sdk::DemoDatabase::demo_chinook_db_unique_path() : sdk::DemoDatabase::demo_chinook_db_path();
    // SQLite must never lose its file under an open connection: while
    // another session still has the shared file, this one gets its own. The
    // caller's own session is closed once the new one exists.
    if (!additive && (*engine)->demo().sqlite_file_in_use(path, caller.value_or(""))) {
      path = sdk::DemoDatabase::demo_chinook_db_unique_path();
    }
    auto seeded = co_await (*engine)->demo().seed_demo_chinook_db(path);
    if (!seeded) co_return error_answer(std::move(seeded.error()));
    sdk::ConnectContext context;
    context.may_lend_entra = true;
    // The connect keeps a reference to the settings until it ends.
    const core::ConnectionInfo info = sdk::DemoDatabase::demo_connection_info(*seeded);
    auto opened = co_await (*engine)->connector().connect_with_context_inner(info, std::move(context));
    if (!opened) co_return error_answer(std::move(opened.error()));
    token = std::move(*opened);
  }

  auto connection_id = co_await (*engine)->teardown().attach_session(caller, token, additive, true);
  if (!connection_id) co_return error_answer(std::move(connection_id.error()));
  const std::string id = connection_id->value_or("");
  // Joined to the caller's group, the browser keeps its own cookie.
  const bool joined = additive && caller && (*engine)->connection_groups().resolve_connection(*caller, id).has_value();

  json::JsonObject data{{"database_type", "sqlite"}, {"connection_id", id}};
  Response answer = data_answer(json::to_compact(json::JsonValue(std::move(data))));
  if (joined) co_return answer;
  co_return session::with_session_cookie(std::move(answer), request, token);
}

}  // namespace demo
}  // namespace zevrindb::server::routes
