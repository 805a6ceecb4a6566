/*
 * Stands up a server for route tests and takes it down again. An engine over filesystem storage in
 * a temporary directory is placed behind a router on a test server, while three threads drive the
 * io_context its coroutines run on. Tests reach it over HTTP through send, or directly through
 * run, which blocks the test thread until a coroutine finishes. Engine and router share one
 * session store, so a token made by open_session works as a cookie.
 */
#include "service_world.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "middleware/engine_auth_view.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/auth/store.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/server/ui_approval.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::server::testing {

namespace {

// Named secrets in memory: the desktop's secret store for these routes.
class MemorySecrets final : public core::SecretStore {
 public:
  // An unknown name is a success holding nullopt, not an error.
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_secret(
      std::string_view name) const override {
    std::lock_guard lock(mutex_);
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return core::SecretString(found->second);
  }
  std::expected<void, core::ZevrinDbError> set_secret(std::string_view name, const core::SecretString& value) override {
    std::lock_guard lock(mutex_);
    values_[std::string(name)] = std::string(value.expose_secret());
    return {};
  }
  std::expected<void, core::ZevrinDbError> delete_secret(std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (auto found = values_.find(name); found != values_.end()) values_.erase(found);
    return {};
  }

 private:
  mutable std::mutex mutex_;
  // std::less<> makes the map searchable by string_view, so lookups build no temporary string.
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace

ServiceWorld::ServiceWorld(ServiceWorldOptions options) : idle_secs_(options.session_idle_secs) {
  // The guard has to exist before the threads start; without it run() would return at once for
  // lack of work and the threads would end.
  work_.emplace(io_.get_executor());
  for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });

  auto storage = storage::FilesystemStorage::create(dir_.path().string());
  if (!storage) throw std::runtime_error("storage: " + storage.error().message());
  auto builder =
      sdk::ZevrinDb::builder()
          .storage(*storage)
          .session_idle_timeout_secs(options.session_idle_secs)
          .session_store(std::make_shared<auth::InMemorySessionStore>(options.session_idle_secs, session_clock_));
  if (options.desktop) builder = std::move(builder).secret_store(std::make_shared<MemorySecrets>());
  engine_ = std::shared_ptr<sdk::ZevrinDb>(std::move(builder).build(io_.get_executor()));

  // This clock is separate from session_clock_, so moving the session clock ages sessions but not
  // the approval token.
  auto approvals = std::make_shared<UiApprovalTokens>(std::make_shared<zevrindb::testing::ManualClock>());
  approval_token_ = approvals->mint();

  AppState state = desktop_state();
  state.standalone = options.standalone;
  // Follows standalone; options.desktop decides only whether the engine gets a secret store.
  state.desktop_app = options.standalone;
  state.engine = engine_;
  state.auth_engine = std::make_shared<EngineAuthView>(engine_);
  state.ui_approval = approvals;
  state.session_idle_secs = options.session_idle_secs;
  state.log_controller = options.log_controller;
  state.entra = options.entra;
  if (options.file_logging) {
    std::filesystem::create_directories(log_dir());
    state.log_dir = log_dir();
  }
  server_ = std::make_unique<TestServer>(build_router(std::move(state)), 3);
}

// The script's printf reuses its format for each argument, so a call with a and b writes 2|a|b|
// and echo ends the line. The stream is closed before the script can be run, as its text must be
// on disk and Linux refuses to execute a file still open for writing.
RecordingOpener::RecordingOpener(const std::filesystem::path& dir, int exit_code)
    : script_(dir / "opener.sh"), record_(dir / "opened.txt") {
  std::ofstream out(script_);
  out << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" << record_.string() << "'\necho >> '" << record_.string()
      << "'\nexit " << exit_code << "\n";
  out.close();
  std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
}

// Before the first call the record file does not exist; the failed open then yields an empty list.
std::vector<std::string> RecordingOpener::calls() const {
  std::vector<std::string> lines;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The server goes first because its state holds the engine, and the engine goes while the io
// threads still run. Only then are the guard dropped and the loop stopped, and each thread must be
// joined before the vector is destroyed.
ServiceWorld::~ServiceWorld() {
  server_.reset();
  engine_.reset();
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
}

std::string ServiceWorld::open_session() {
  core::json::JsonObject record{{"user_id", "tester"}};
  auto token =
      run(engine_->session_manager()->create_session_with_ttl(core::json::JsonValue(std::move(record)), idle_secs_));
  if (!token) throw std::runtime_error("session: " + token.error().message());
  return std::string(token->value());
}

bool ServiceWorld::session_alive(const std::string& token) { return run(engine_->teardown().session_exists(token)); }

void ServiceWorld::add_to_group(const std::string& group_id, const std::string& connection_id,
                                const std::string& token) {
  engine_->connection_groups().connections().insert(group_id, connection_id, token);
}

std::vector<Header> ServiceWorld::approved(std::vector<Header> more) {
  more.push_back({"x-zevrindb-ui-approval", approval_token_});
  return more;
}

// Adds the approval header as well as the cookie; a test that wants it absent must build its
// headers by hand.
std::vector<Header> ServiceWorld::as(const std::string& token, std::vector<Header> more) {
  more.push_back({"cookie", "zevrindb_session=" + token});
  return approved(std::move(more));
}

ClientResponse ServiceWorld::send(std::string_view method, std::string_view target, std::vector<Header> headers,
                                  std::string_view body) {
  if (!body.empty()) headers.push_back({"content-type", "application/json"});
  return fetch(server_->port(), method, target, std::move(headers), body);
}

}  // namespace zevrindb::server::testing
