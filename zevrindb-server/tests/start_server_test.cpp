// start_server over real sockets with filesystem storage in a temporary
// folder, and the bounded shutdown of what it started.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "peers/ai_peer.hpp"
#include "startup/start_options.hpp"
#include "startup/tasks.hpp"
#include "support/http_client.hpp"
#include "support/run_time.hpp"
#include "support/scoped_env.hpp"
#include "support/wrapping_backend.hpp"
#include "zevrindb/auth/audit.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/app_version.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/server/startup.hpp"
#include "zevrindb/server/ui_approval.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::server {
namespace {

using namespace std::chrono_literals;
using core::logging::Level;
using core::logging::LogCapture;
using testing::ScopedEnv;
using testing::WrappingBackend;
using zevrindb::testing::ManualClock;

// Tests compare the result with a literal string, so a change in the writer's member order or
// spacing shows up as a failure.
std::string compact(const core::json::JsonValue& value) {
  std::string out;
  core::json::TextWriter writer(out);
  write_json(writer, value);
  return out;
}

// Returns the whole file as text. A file that cannot be opened gives an empty string instead of an
// error, so polling code may call this before the file exists, and a missing file simply fails the
// comparison.
std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StartServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so several servers can run at once. A test passes a
  // fixed port only when it wants a clash.
  ServerConfig desktop_config(std::uint16_t port = 0) {
    ServerConfig config;
    config.port = port;
    config.standalone = true;
    config.desktop_app = true;
    return config;
  }

  // Runs the start_server coroutine to its end on the fixture's run time and hands back the error
  // as a value. Tests that expect a failure or need their own ServerConfig call this one; the
  // others use start().
  std::expected<ServerHandle, std::string> try_start(ServerConfig config, StartOptions options = {}) {
    return run_time.run(start_server(std::move(config), std::move(options)));
  }
  // Throws when the start fails, so a test ends there with the reason and never goes on to use a
  // handle it did not get.
  ServerHandle start(StartOptions options = {}) {
    auto started = try_start(desktop_config(), std::move(options));
    if (!started) throw std::runtime_error("start failed: " + started.error());
    return std::move(*started);
  }
  // Takes the handle by value, so the caller gives it up. Copy the port or anything else needed
  // afterwards before the call. The default budget appears in the expected warnings as "3s", so
  // changing it breaks those comparisons.
  void shut_down(ServerHandle handle, std::chrono::nanoseconds budget = 3s) {
    run_time.run(std::move(handle).shutdown_within(budget));
  }

  // Keeps the order of capture and matches exactly one level, not that level and above. Several
  // tests compare the whole list, so one extra warning is enough to fail them.
  std::vector<std::string> messages(Level level) const {
    std::vector<std::string> texts;
    for (const auto& event : capture.events("zevrindb_server")) {
      if (event.level == level) texts.push_back(event.message);
    }
    return texts;
  }
  // The whole message must be equal, not just a part of it; the first match wins. Values logged as
  // fields are read from the returned event with field().
  std::optional<core::logging::CapturedEvent> event(std::string_view message) const {
    for (auto& e : capture.events("zevrindb_server")) {
      if (e.message == message) return e;
    }
    return std::nullopt;
  }
  // Waits (up to 10 s) for a line the run time logs on its own.
  bool logged(std::string_view message) const {
    return zevrindb::testing::wait_until([&] { return event(message).has_value(); }, 10s);
  }

  // Changes a setting through the repository's cache only.
  static void dirty_settings(const ServerHandle& handle, std::string theme) {
    core::Profile profile;
    profile.settings.theme = std::move(theme);
    handle.engine->storage_repo()->save_profile_cached("shared", std::move(profile));
  }
  // The folder name has to stay the same as the namespace that dirty_settings() saves under,
  // "shared", or the tests would read a file that is not written.
  std::filesystem::path profile_file() const { return data.path() / "data" / "shared" / "profile.json"; }

  // The test keeps its own shared pointer to the clock, so it can still count sleeping tasks after
  // the handle has been given up.
  static StartOptions with_clock(std::shared_ptr<ManualClock> clock) {
    StartOptions options;
    options.clock = std::move(clock);
    return options;
  }
  // Wrap is called with the storage built at start-up and returns the one to use in its place.
  // That lets a test hold or fail writes while the rest of the start runs as usual.
  template <typename Wrap>
  static StartOptions with_storage(Wrap wrap) {
    StartOptions options;
    options.wrap_storage = std::move(wrap);
    return options;
  }

  // The order of these members matters. The environment guards below build their values from
  // data.path(), so the folder must come first. Destruction runs backwards: the run time goes
  // first, while the log capture, the variables and the folder still exist.
  zevrindb::testing::TempDir data;
  ScopedEnv data_dir{"ZEVRINDB_DATA_DIR", (data.path() / "data").string()};
  ScopedEnv session_file{"ZEVRINDB_SESSION_FILE", (data.path() / "sessions.json").string()};
  // Unset on purpose: storage settings in the environment of whoever runs the tests must not steer
  // them away from the file system.
  ScopedEnv storage_kind{"ZEVRINDB_STORAGE", std::nullopt};
  ScopedEnv bucket{"ZEVRINDB_S3_BUCKET", std::nullopt};
  LogCapture capture;
  testing::RunTime run_time;
};

TEST_F(StartServerTest, PortZeroGivesTheBoundPortInHandleAndLog) {
  auto handle = start();
  // Port 0 was asked for, so any other number shows that the bound port was read back from the
  // socket.
  ASSERT_NE(handle.local_addr.port, 0);
  EXPECT_EQ(handle.local_addr.ip, "127.0.0.1");
  ASSERT_TRUE(event("ZevrinDB listening on " + handle.local_addr.to_string()));
  // This line carries the address as requested, still with port 0, whereas the "listening" line
  // above carries the port that was really bound.
  ASSERT_TRUE(event("ZevrinDB v" + std::string(core::kAppVersion) + " (" + std::string(core::kBuildCommit) +
                    ") built " + std::string(core::kBuildTime) + " \u2014 binding to 127.0.0.1:0"));

  const auto health = testing::fetch(handle.local_addr.port, "GET", "/api/health");
  if (health.status == 200) {
    EXPECT_EQ(nlohmann::json::parse(health.body).at("instance_id"), handle.instance_id);
  } else {
    // The health route has not landed: its placeholder still answers through every layer.
    EXPECT_EQ(nlohmann::json::parse(health.body).at("error").at("code"), "NOT_SUPPORTED");
  }
  shut_down(std::move(handle));
  EXPECT_TRUE(messages(Level::Warn).empty());
  EXPECT_TRUE(event("ZevrinDB shutdown complete"));
}

TEST_F(StartServerTest, EveryStartDrawsItsOwnInstanceId) {
  // The third group must begin with 4, the UUID version, and the fourth with 8, 9, a or b, the
  // variant. Only lower-case hex digits match.
  const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  auto first = start();
  auto second = start();
  EXPECT_TRUE(std::regex_match(first.instance_id, uuid_v4)) << first.instance_id;
  EXPECT_TRUE(std::regex_match(second.instance_id, uuid_v4)) << second.instance_id;
  EXPECT_NE(first.instance_id, second.instance_id);
  // Both servers are still listening on the same address here, so the system cannot have given
  // them the same port. Shutting the first down before starting the second would remove that
  // certainty.
  EXPECT_NE(first.local_addr.port, second.local_addr.port);
  shut_down(std::move(first));
  shut_down(std::move(second));
}

TEST_F(StartServerTest, PortInUseIsTheOnlyErrorAndGivesNoHandle) {
  boost::asio::io_context io;
  // This constructor opens, binds and listens in one step, and the port stays taken for as long as
  // the acceptor lives, which covers the whole start attempt below.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto started = try_start(desktop_config(taken.local_endpoint().port()));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Address already in use");
}

TEST_F(StartServerTest, DriversAreListedInRegistryOrder) {
  auto handle = start();
  const auto listed = event("Registered database drivers");
  ASSERT_TRUE(listed);
  // The expected text is built from the engine's own list, so a new driver needs no change here.
  // The size is above 1 only once a name follows the bracket: two drivers A and B give "[A, B]",
  // with no leading comma.
  std::string expected = "[";
  for (const auto kind : handle.engine->session_services().supported_databases()) {
    if (expected.size() > 1) expected += ", ";
    expected += core::debug_name(kind);
  }
  EXPECT_EQ(listed->field("drivers"), expected + "]");
  // Without this check an empty registry would pass, because "[]" equals "[]".
  EXPECT_NE(listed->field("drivers")->find("Postgres"), std::string::npos);
  shut_down(std::move(handle));
}

// The engine is passed by value so that the coroutine frame owns a reference while it is
// suspended. If no session is created, value() throws and the test fails there.
boost::asio::awaitable<std::string> open_browser_session(std::shared_ptr<sdk::ZevrinDb> engine) {
  auto creating =
      engine->session_manager()->create_session_with_ttl(core::json::JsonValue(core::json::JsonObject{}), 600);
  auto token = co_await std::move(creating);
  co_return token.value().value();
}

TEST_F(StartServerTest, AuthenticationGateSeesTheEnginesSessions) {
  auto handle = start();
  const auto port = handle.local_addr.port;
  // The same route is asked twice, first without and then with a token, so the token is the only
  // difference between the two replies.
  EXPECT_EQ(testing::fetch(port, "GET", "/api/settings").status, 401u);
  const std::string token = run_time.run(open_browser_session(handle.engine));
  const auto signed_in = testing::fetch(port, "GET", "/api/settings", {{"authorization", "Bearer " + token}});
  // Only "not 401" is required. The test is about the gate, and whatever the settings route itself
  // answers should not break it.
  EXPECT_NE(signed_in.status, 401u) << signed_in.body;
  shut_down(std::move(handle));
}

TEST_F(StartServerTest, McpActivityFileOrMemory) {
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::optional<std::string> error;  // the ERROR line's `error`; none when the file opens
  };
  const auto folder = data.path() / "taken";
  // A folder with the file's own name: the parent exists, but reading the path as a file fails.
  std::filesystem::create_directories(folder / "mcp-activity.jsonl");
  // An ordinary file where the last case needs a parent folder, so creating that folder fails
  // before the activity file is ever reached.
  std::ofstream(data.path() / "plain") << "x";
  const Case cases[] = {
      {"clean data directory", data.path() / "clean" / "mcp-activity.jsonl", std::nullopt},
      {"folder in the file's place", folder / "mcp-activity.jsonl", "MCP activity store: read: Is a directory"},
      {"file in the folder's place", data.path() / "plain" / "mcp-activity.jsonl",
       "MCP activity store: create directory: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One capture serves all three cases. Without clearing it, the error of the second case would
    // be counted again in the third.
    capture.clear();
    ServerConfig config = desktop_config();
    config.mcp_activity_path = c.path;
    auto started = try_start(std::move(config));
    // The start must succeed in every case, including the two with an unusable path: losing the
    // activity file is logged but does not stop the server.
    ASSERT_TRUE(started) << started.error();
    std::vector<core::logging::CapturedEvent> errors;
    for (const auto& e : capture.events("zevrindb_server")) {
      if (e.level == Level::Error) errors.push_back(e);
    }
    if (c.error) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].message, "MCP activity file unavailable; keeping MCP activity in memory only");
      EXPECT_EQ(errors[0].field("error"), *c.error);
    } else {
      EXPECT_TRUE(errors.empty());
      struct stat info{};
      ASSERT_EQ(::stat(c.path.c_str(), &info), 0);
      // The mask drops the file type bits and leaves the permissions, which must let the owner
      // read and write and give nobody else access.
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Only a file has anything for the hourly prune to do.
    EXPECT_EQ(started->prune_task != nullptr, !c.error);
    EXPECT_EQ(testing::fetch(started->local_addr.port, "GET", "/api/health").status, 200u);
    shut_down(std::move(*started));
  }
}

TEST_F(StartServerTest, FirstActivityPruneRunsAtStart) {
  const auto activity = data.path() / "data" / "mcp-activity.jsonl";
  std::filesystem::create_directories(activity.parent_path());
  // Makes one line of the activity file, dated the given time before now. The newline belongs to
  // the line, so the text can be compared byte for byte with what the prune leaves behind.
  const auto entry = [](std::string details, std::chrono::hours age) {
    core::AuditEntry e;
    e.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - age);
    e.session_id = "system";
    e.action = core::AuditAction::McpDenied;
    e.details = std::move(details);
    e.mcp = core::McpAuditInfo{};
    return core::json::to_compact(e) + "\n";
  };
  const std::string recent = entry("recent", 1h);
  // The first entry is 100 days old and so past the 90-day limit; the second is one hour old.
  // Writing the old one first means the prune has to rewrite the file's beginning and cannot just
  // cut off its end.
  std::ofstream(activity) << entry("older than 90 days", 100 * 24h) << recent;

  ServerConfig config = desktop_config();
  config.mcp_activity_path = activity;
  auto started = try_start(std::move(config));
  ASSERT_TRUE(started) << started.error();
  ASSERT_NE(started->prune_task, nullptr);
  // The prune runs in the background, so its effect has to be polled for. The result is ignored
  // because the comparison below fails on a timeout as well, and prints what the file really held.
  zevrindb::testing::wait_until([&] { return read_text_file(activity) == recent; }, 10s);
  EXPECT_EQ(read_text_file(activity), recent);
  shut_down(std::move(*started));
}

TEST_F(StartServerTest, EngineAuditEntriesReachTheRingAndMcpOnesTheFile) {
  ServerConfig config = desktop_config();
  const auto activity = data.path() / "data" / "mcp-activity.jsonl";
  config.mcp_activity_path = activity;
  // The test and the server share this object, so a token minted here is one that the server can
  // recognise in the request header.
  const auto approval = std::make_shared<UiApprovalTokens>();
  config.ui_approval = approval;
  auto started = try_start(std::move(config));
  ASSERT_TRUE(started) << started.error();
  const auto port = started->local_addr.port;
  // The engine hands out its audit log through a wider type, while recent_for_session() is called
  // on the in-memory one. The cast gives null if another kind of log is installed, hence the check
  // before use.
  const auto audit = std::dynamic_pointer_cast<auth::InMemoryAuditLog>(started->engine->audit());
  ASSERT_NE(audit, nullptr);

  const auto created = testing::fetch(port, "POST", "/api/session/app", {{"x-zevrindb-ui-approval", approval->mint()}});
  std::string token;
  for (const auto& [name, value] : created.headers) {
    // The second condition skips a cookie with an empty value. The name and its equals sign take
    // 17 characters: in "zevrindb_session=abc; Path=/" the semicolon is at 20, so 3 characters are
    // taken, "abc". Without a semicolon the count becomes huge and substr() simply takes the rest.
    if (name == "set-cookie" && value.starts_with("zevrindb_session=") && !value.starts_with("zevrindb_session=;")) {
      token = value.substr(17, value.find(';') - 17);
    }
  }
  ASSERT_FALSE(token.empty()) << created.body;
  // The session token also serves as the session id in the audit log, which is why it can be used
  // for the lookup.
  const auto mine = audit->recent_for_session(token, 10);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].action, core::AuditAction::AppSessionCreated);

  core::AuditEntry entry;
  entry.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  entry.session_id = "system";
  entry.action = core::AuditAction::McpDenied;
  entry.details = "denied through the engine's sink";
  entry.mcp = core::McpAuditInfo{};
  auto logging = started->engine->audit()->log(entry);
  EXPECT_TRUE(run_time.run(std::move(logging)));
  // The file is read only after a flush, since logging an entry alone does not promise that it has
  // already been written out.
  zevrindb::testing::run_sync(started->engine->mcp().mcp_activity_store()->flush());
  // Equality with a single line also shows that the AppSessionCreated entry from above stayed out
  // of the file: it has no MCP part.
  EXPECT_EQ(read_text_file(activity), core::json::to_compact(entry) + "\n");
  shut_down(std::move(*started));
}

TEST_F(StartServerTest, StorageThatCannotBeBuiltIsLoggedAndStartUpGoesOn) {
  // Overrides the fixture's unset storage kind for this test only. The bucket stays unset, and
  // that is what makes building the storage fail.
  ScopedEnv s3("ZEVRINDB_STORAGE", "s3");
  auto handle = start();
  const auto failed = event("Storage back end could not be built; settings will not be saved");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->level, Level::Error);
  EXPECT_EQ(failed->field("error"), "Internal error: S3 storage requires ZEVRINDB_S3_BUCKET env var");
  EXPECT_EQ(handle.engine->storage_repo(), nullptr);
  EXPECT_NE(handle.local_addr.port, 0);
  // Without a repository both flushes are skipped quietly.
  shut_down(std::move(handle));
  EXPECT_TRUE(messages(Level::Warn).empty());
  EXPECT_TRUE(event("ZevrinDB shutdown complete"));
}

TEST_F(StartServerTest, LeftoverLegacySessionFileIsGoneAfterStart) {
  // This is the path the fixture puts in ZEVRINDB_SESSION_FILE, so start-up looks here and not at
  // a real file on the machine.
  std::ofstream(data.path() / "sessions.json") << R"({"password":"old"})";
  auto handle = start();
  EXPECT_FALSE(std::filesystem::exists(data.path() / "sessions.json"));
  shut_down(std::move(handle));
}

TEST_F(StartServerTest, SettingsChangedJustBeforeShutdownAreOnDisk) {
  auto clock = std::make_shared<ManualClock>();
  auto handle = start(with_clock(clock));
  ASSERT_TRUE(clock->wait_for_sleepers(2));  // the sweep task and the wake detector
  dirty_settings(handle, "dark");
  shut_down(std::move(handle));
  // The quotes are part of the search, so only a complete JSON string counts, wherever it stands
  // in the profile.
  EXPECT_NE(read_text_file(profile_file()).find("\"dark\""), std::string::npos);
  EXPECT_TRUE(messages(Level::Warn).empty());
  // The sweep task was aborted; the wake detector runs on.
  EXPECT_TRUE(clock->wait_for_sleepers(1));
}

TEST_F(StartServerTest, SlowStorageIsCutOffAtTheBudgetAndTheCallReturns) {
  // Filled in by the lambda while the server starts. The lambda holds it by reference, so it must
  // be declared before start() and is usable only afterwards.
  std::shared_ptr<WrappingBackend> slow;
  auto handle = start(with_storage([&slow](std::shared_ptr<core::StorageBackend> inner) {
    slow = std::make_shared<WrappingBackend>(std::move(inner), WrappingBackend::Writes::Hold);
    return slow;
  }));
  dirty_settings(handle, "dark");
  shut_down(std::move(handle));
  const auto warnings = messages(Level::Warn);
  // Checked first because the next line reads element 0. Only that first warning is compared, so a
  // later one about the server itself does no harm here.
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], "Storage flush on exit exceeded 3s; unsaved changes may be lost");
  slow->release();  // the serve task's own flush may now end
  EXPECT_TRUE(logged("ZevrinDB shutdown complete"));
}

TEST_F(StartServerTest, FailingStorageIsReportedAndTheServerStillStops) {
  auto handle = start(with_storage([](std::shared_ptr<core::StorageBackend> inner) {
    return std::make_shared<WrappingBackend>(std::move(inner), WrappingBackend::Writes::Fail);
  }));
  dirty_settings(handle, "dark");
  shut_down(std::move(handle));
  // Two separate flushes fail here, and their order is fixed: "on exit" comes from the shutdown
  // call, "on shutdown" from the serve task. The failure of the first must not keep the second
  // from being tried.
  EXPECT_EQ(messages(Level::Warn),
            (std::vector<std::string>{"Storage flush on exit failed: Internal error: disk refused the write",
                                      "Storage flush on shutdown failed: Internal error: disk refused the write"}));
  EXPECT_TRUE(event("ZevrinDB shutdown complete"));
}

TEST_F(StartServerTest, ZeroBudgetStillSendsTheShutdownSignal) {
  std::shared_ptr<WrappingBackend> slow;
  auto handle = start(with_storage([&slow](std::shared_ptr<core::StorageBackend> inner) {
    slow = std::make_shared<WrappingBackend>(std::move(inner), WrappingBackend::Writes::Hold);
    return slow;
  }));
  // Copied now because the handle is gone after shut_down(), and the last check needs the port.
  const auto port = handle.local_addr.port;
  dirty_settings(handle, "dark");
  // With no time at all, both the flush and the wait for the server are cut off at once, which
  // gives the two warnings below in that order.
  shut_down(std::move(handle), 0ns);
  EXPECT_EQ(messages(Level::Warn),
            (std::vector<std::string>{"Storage flush on exit exceeded 0ns; unsaved changes may be lost",
                                      "Server shutdown exceeded 0ns; exiting"}));
  // The signal went out: the serve task drains and flushes on its own.
  EXPECT_TRUE(logged("Shutting down \u2014 flushing storage..."));
  slow->release();
  EXPECT_TRUE(logged("ZevrinDB shutdown complete"));
  EXPECT_NE(read_text_file(profile_file()).find("\"dark\""), std::string::npos);
  // Once the server has finished nobody listens on the port, so the connection fails and the
  // client throws.
  EXPECT_THROW(testing::fetch(port, "GET", "/api/health"), std::exception);
}

TEST_F(StartServerTest, RequestHeldPastTheDeadlineLeavesTheTasksRunning) {
  auto clock = std::make_shared<ManualClock>();
  // The two signals control the held request: "entered" tells the test that the handler is
  // running, "release" lets the handler finish. Route and test share them.
  auto entered = std::make_shared<core::TaskSignal>();
  auto release = std::make_shared<core::TaskSignal>();
  StartOptions options = with_clock(clock);
  options.router.extra_routes.push_back(
      {Method::Get, "/test/hold",
       [entered, release](const AppState&, Request&, RouteInput&) -> boost::asio::awaitable<Response> {
         entered->raise();
         auto released = release->wait();
         co_await std::move(released);
         co_return Response::text(200, "released");
       }});
  auto handle = start(std::move(options));
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  // The client call blocks until the reply arrives, so it needs its own thread; this thread has to
  // run the shutdown meanwhile.
  auto held = std::async(std::launch::async,
                         [port = handle.local_addr.port] { return testing::fetch(port, "GET", "/test/hold"); });
  // Without this wait the shutdown could begin before the request reaches its handler. Nothing
  // would then hold the server up, and the expected warning would be missing.
  run_time.run(entered->wait());

  shut_down(std::move(handle));
  EXPECT_EQ(messages(Level::Warn), std::vector<std::string>{"Server shutdown exceeded 3s; exiting"});
  EXPECT_EQ(clock->sleepers(), 2u) << "the sweep task must not be aborted after a cut-off";

  release->raise();
  // The held request still gets its full reply although the shutdown call returned long before:
  // the cut-off ends the waiting, not the work.
  EXPECT_EQ(held.get().body, "released");
  EXPECT_TRUE(logged("ZevrinDB shutdown complete"));
  EXPECT_EQ(clock->sleepers(), 2u);
}

TEST_F(StartServerTest, DroppedHandleStillDrainsAndFlushes) {
  auto clock = std::make_shared<ManualClock>();
  {
    // The handle dies at the end of this block without a shutdown call. Its destruction alone has
    // to set off the drain and the flush checked below.
    auto handle = start(with_clock(clock));
    dirty_settings(handle, "dark");
  }
  EXPECT_TRUE(logged("ZevrinDB shutdown complete"));
  EXPECT_NE(read_text_file(profile_file()).find("\"dark\""), std::string::npos);
  // No task is aborted without a shutdown call.
  EXPECT_TRUE(clock->wait_for_sleepers(2));
}

// Start-up with the AI configuration of the environment: every variable
// that could configure a provider is chosen here.
class StartServerAITest : public StartServerTest {
 protected:
  static constexpr const char* kAIVariables[] = {
      "ZEVRINDB_AI_ENABLED", "ZEVRINDB_AI_API_KEY",    "ZEVRIN_GATEWAY_AI_API_KEY",
      "OPENAI_API_KEY",      "ZEVRINDB_AI_PROVIDER",   "ZEVRIN_GATEWAY_AI_LLM_PROVIDER",
      "ZEVRINDB_AI_KEYLESS", "ZEVRINDB_AI_BASE_URL",   "ZEVRIN_GATEWAY_AI_BASE_URL",
      "ZEVRINDB_AI_MODEL",   "ZEVRIN_GATEWAY_AI_MODEL"};
  // These guards start after the base fixture's members and last for the whole test. A test may
  // set some of the variables again with guards of its own, which end first. Holding them by
  // pointer means that a growing vector moves only pointers and never a guard.
  std::vector<std::unique_ptr<ScopedEnv>> cleared = [] {
    std::vector<std::unique_ptr<ScopedEnv>> out;
    for (const char* name : kAIVariables) out.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    return out;
  }();
};

TEST_F(StartServerAITest, NothingConfiguredStartsWithoutARegistry) {
  auto handle = start();
  EXPECT_EQ(handle.engine->ai().ai_registry(), nullptr);
  // The status call must work without a registry and report AI as disabled, with an empty provider
  // list.
  EXPECT_EQ(compact(handle.engine->ai().ai_status("shared")), R"({"enabled":false,"providers":[]})");
  shut_down(std::move(handle));
}

TEST_F(StartServerAITest, TheEnvironmentsProviderAnswersWithRetries) {
  using ai::testing::AiPeer;
  using ai::testing::answer;
  // The first attempt meets a busy service in both API styles; the retry
  // decorator waits and the second attempt is answered.
  const auto busy = nlohmann::json{{"error", {{"message", "overloaded"}}}};
  // The peer gives these replies in order, each tied to the path it expects. Two 503 replies make
  // up the first attempt, and the 200 belongs to the retry.
  AiPeer peer(nlohmann::json::array(
      {answer(503, busy, {{"path", "/v1/chat/completions"}}), answer(503, busy, {{"path", "/v1/responses"}}),
       answer(200, ai::testing::chat_reply("Use an index."), {{"path", "/v1/chat/completions"}})}));
  // The fixture has cleared the key variables, so this provider is set up without any API key.
  ScopedEnv keyless("ZEVRINDB_AI_KEYLESS", "1");
  ScopedEnv base("ZEVRINDB_AI_BASE_URL", peer.base() + "/v1");
  ScopedEnv model("ZEVRINDB_AI_MODEL", "gpt-test");
  auto handle = start();
  ASSERT_NE(handle.engine->ai().ai_registry(), nullptr);
  EXPECT_FALSE(handle.engine->ai().ai_registry_per_namespace());  // desktop
  const auto status = nlohmann::json::parse(compact(handle.engine->ai().ai_status("shared")));
  EXPECT_EQ(status.at("enabled"), true);
  ASSERT_EQ(status.at("providers").size(), 1u);
  EXPECT_EQ(status.at("providers")[0].at("provider_type"), "openai");
  EXPECT_EQ(status.at("providers")[0].at("models"), nlohmann::json::array({"gpt-test"}));

  core::ConnectionInfo info;
  // The AI engine is asked for with a session token, so a connection has to exist first. A SQLite
  // file in the temporary folder provides one without a database server.
  info.database_type = core::DatabaseType::Sqlite;
  info.host = (data.path() / "app.db").string();
  auto engine = handle.engine;
  // Engine and connection details are parameters, not captures: parameters are copied into the
  // coroutine frame, so they do not depend on the life of the lambda object. Each failing step
  // returns a text of its own, and the one comparison below then names the step that went wrong.
  const auto answered = run_time.run([](std::shared_ptr<sdk::ZevrinDb> engine,
                                        core::ConnectionInfo info) -> boost::asio::awaitable<std::string> {
    auto connecting = engine->connector().connect_with_context_inner(info, sdk::ConnectContext{});
    auto token = co_await std::move(connecting);
    if (!token) co_return "connect: " + token.error().message();
    auto building = engine->ai().ai_engine(*token);
    auto built = co_await std::move(building);
    if (!built || !*built) co_return "no AI engine";
    auto asking = (*built)->chat("openai", "gpt-test", {{"user", "slow query?"}}, "main", std::nullopt, std::nullopt);
    auto chat = co_await std::move(asking);
    co_return chat ? chat->response.content : "chat: " + chat.error().message();
  }(engine, info));
  EXPECT_EQ(answered, "Use an index.");
  // Both API styles are tried before the retry begins, and the retry starts again with the first
  // style.
  EXPECT_EQ(peer.paths(3), (std::vector<std::string>{"/v1/chat/completions", "/v1/responses", "/v1/chat/completions"}));
  shut_down(std::move(handle));
}

TEST_F(StartServerAITest, ServerModeGivesEachNamespaceItsOwnSlot) {
  ServerConfig config;
  // This is the counterpart of the desktop check above, where the same flag is false. All AI
  // variables are cleared here, so the flag follows from the server mode and needs no configured
  // provider.
  config.standalone = false;
  auto started = try_start(std::move(config));
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->engine->ai().ai_registry_per_namespace());
  shut_down(std::move(*started));
}

}  // namespace
}  // namespace zevrindb::server
