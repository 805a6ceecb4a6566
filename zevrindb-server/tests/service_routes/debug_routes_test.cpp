/*
 * Drives the debug routes through a ServiceWorld and compares status, JSON body and side effects.
 * The URL tests call the check directly, while the others send requests to the log-level,
 * open-url, open-log-dir and client-status routes. Settings come from the environment, so a
 * ScopedEnv must be alive while the request that depends on it runs. A RecordingOpener takes the
 * place of the program that opens addresses and folders; it is built after the world because it
 * keeps its files in the world's data folder.
 */
#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "routes/debug.hpp"
#include "zevrindb/core/logging.hpp"
#include "service_routes/service_world.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

// Passes the domain list in, so no setting matters here. A URL passes when its scheme is https in
// either letter case, it carries no user part, and its host equals a listed domain or ends in a
// dot plus that domain. "a.b.zevrindb.com" passes, while "evilzevrindb.com" fails because no dot
// stands before the matching tail. Port, path, query and fragment do not affect the accepted rows.
TEST(ExternalUrl, OnlyHttpsPagesOfTheListedDomains) {
  const std::vector<std::string> domains = {"zevrindb.com", "oracle.com"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://zevrindb.com", true},
      {"https://zevrindb.com/docs?x=1#y", true},
      {"https://a.b.zevrindb.com:8443/path", true},
      {"https://WWW.Oracle.COM/downloads", true},
      {"HTTPS://zevrindb.com/", true},
      {"http://zevrindb.com/", false},
      {"ftp://zevrindb.com/", false},
      {"https://user@zevrindb.com/", false},
      {"https://user:pw@zevrindb.com/", false},
      {"https://:pw@zevrindb.com/", false},
      {"https://zevrindb.com.evil.net/", false},
      {"https://evilzevrindb.com/", false},
      {"https://zevrindb.com./", false},
      {"https://zevrindb%2ecom/", false},
      {"https://evil.net\\@zevrindb.com/", false},
      {"https://evil.net#@zevrindb.com", false},
      {"https://127.0.0.1/", false},
      {"https:///zevrindb.com", false},
      {"zevrindb.com", false},
      {"not a url", false},
      {"", false},
  };
  // The streamed URL names the failing row, since the rows share this one assertion.
  for (const Case& c : cases) EXPECT_EQ(routes::debug::is_allowed_external_url(c.url, domains), c.allowed) << c.url;
}

// The setting is split at commas, trimmed and lower-cased, and the blank middle entry is dropped,
// which leaves two domains. The one-argument check uses this list in place of the built-in one, so
// zevrindb.com is refused while the setting is active.
TEST(ExternalUrl, DomainsAreASetting) {
  ScopedEnv domains("ZEVRINDB_EXTERNAL_URL_DOMAINS", "Example.org, ,docs.example.net");
  EXPECT_EQ(routes::debug::allowed_external_domains(), (std::vector<std::string>{"example.org", "docs.example.net"}));
  EXPECT_TRUE(routes::debug::is_allowed_external_url("https://www.example.org/"));
  EXPECT_FALSE(routes::debug::is_allowed_external_url("https://zevrindb.com/"));
}

// Each answer's message, for the error cases.
std::string message_of(const ClientResponse& answer) {
  // A body that is not JSON, or has no message text, makes the parse or the conversion throw,
  // which fails the calling test.
  return json::parse(answer.body)["error"]["message"].get<std::string>();
}

TEST(LogLevel, ReadAndChange) {
  {
    // This world gets no log controller. Reading still answers with "info" and a null folder, but
    // a change has nothing to act on and gives 500.
    ServiceWorld bare({.standalone = false, .desktop = false});
    const std::string session = bare.open_session();
    const auto read = bare.send("GET", "/api/debug/log-level", bare.as(session));
    ASSERT_EQ(read.status, 200u) << read.body;
    EXPECT_EQ(json::parse(read.body), json::parse(R"({"data":{"level":"info","file_logging":false,"log_dir":null}})"));
    const auto change = bare.send("POST", "/api/debug/log-level", bare.as(session), R"({"level":"debug"})");
    EXPECT_EQ(change.status, 500u);
  }

  const std::set<std::string> accepted = {"info", "debug", "warn", "zevrindb=trace"};
  // The callback decides whether a filter is valid. It captures its own copy of the set, so it
  // does not depend on the local variable's lifetime. "loud" is not in the set, takes the error
  // branch and ends as a 500.
  LogController controller("info", [accepted](std::string_view filter) -> std::expected<void, std::string> {
    if (accepted.contains(std::string(filter))) return {};
    return std::unexpected("invalid filter directive");
  });
  ServiceWorld world({.log_controller = controller, .file_logging = true});
  const std::string session = world.open_session();
  // Reads the level back through the route, so each check sees what the next caller would see,
  // along with the file logging fields.
  auto level = [&] {
    const auto read = world.send("GET", "/api/debug/log-level", world.as(session));
    EXPECT_EQ(read.status, 200u) << read.body;
    const json data = json::parse(read.body)["data"];
    EXPECT_EQ(data["file_logging"], true);
    EXPECT_EQ(data["log_dir"], world.log_dir().string());
    return data["level"].get<std::string>();
  };

  const auto changed = world.send("POST", "/api/debug/log-level", world.as(session), R"({"level":"debug"})");
  ASSERT_EQ(changed.status, 200u) << changed.body;
  EXPECT_EQ(json::parse(changed.body), json::parse(R"({"data":{"level":"debug"}})"));
  EXPECT_EQ(level(), "debug");

  // A refused filter must leave the previous level in force: it stays "debug" and does not fall
  // back to the initial "info".
  const auto refused = world.send("POST", "/api/debug/log-level", world.as(session), R"({"level":"loud"})");
  EXPECT_EQ(refused.status, 500u);
  EXPECT_EQ(level(), "debug");

  // A body without the level field gives 422, in contrast to the 500 for a level that is present
  // but refused.
  EXPECT_EQ(world.send("POST", "/api/debug/log-level", world.as(session), "{}").status, 422u);
  EXPECT_EQ(level(), "debug");
  // Without a session the level is neither shown nor changed.
  EXPECT_EQ(world.send("GET", "/api/debug/log-level", world.approved()).status, 401u);
}

TEST(OpenUrl, OpensOnlyAllowedAddressesOnce) {
  ServiceWorld world({.file_logging = true});
  // A recorded call reads as the argument count, then the argument between bars, so a URL split
  // into several words would show up as a different record.
  RecordingOpener opener(world.data_dir());
  ScopedEnv opener_setting("ZEVRINDB_OPENER", opener.path());
  // Clears the setting so that the built-in domains apply, whatever the machine's environment
  // holds.
  ScopedEnv domains("ZEVRINDB_EXTERNAL_URL_DOMAINS", std::nullopt);
  struct Case {
    std::string url;
    unsigned status;
  };
  // Shell syntax alone is no ground for refusal: the "$(id)" row passes the check and must reach
  // the opener as plain text.
  const Case cases[] = {
      {"http://zevrindb.com/help", 500},
      {"https://me@zevrindb.com/help", 500},
      {"https://zevrindb.com.attacker.net/help", 500},
      {"https://docs.zevrindb.com/help; rm -rf ~", 500},
      {"https://docs.zevrindb.com/help?q=$(id)", 200},
  };
  for (const Case& c : cases) {
    const auto answer = world.send("POST", "/api/debug/open-url", world.approved(), json({{"url", c.url}}).dump());
    EXPECT_EQ(answer.status, c.status) << c.url << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(json::parse(answer.body), json::parse(R"({"data":{"opened":true}})"));
    } else {
      EXPECT_EQ(json::parse(answer.body)["error"]["code"], "INTERNAL_ERROR") << c.url;
    }
  }
  // One call, one argument, the text unchanged (no shell saw it).
  EXPECT_EQ(opener.calls(), (std::vector<std::string>{"1|https://docs.zevrindb.com/help?q=$(id)|"}));
}

// The vault configuration and tokens stay in this process: the opener sees the
// rest of the environment but none of them, and no log line shows them.
TEST(OpenUrl, TheOpenerInheritsNoVaultSecrets) {
  ServiceWorld world({.file_logging = true});
  const auto env_file = world.data_dir() / "opener-env.txt";
  const auto script = world.data_dir() / "env-opener.sh";
  std::ofstream(script) << "#!/bin/sh\nenv > '" << env_file.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ScopedEnv opener_setting("ZEVRINDB_OPENER", script.string());
  // Held by pointer so that the vector can grow without moving a ScopedEnv; the values stay set
  // until the test ends.
  std::vector<std::unique_ptr<ScopedEnv>> secrets;
  for (const std::string name :
       {"ZEVRINDB_ZSM_CONFIG", "GATEWAY_CONFIG", "ZSM_STORAGE_ZSMCONFIG", "ZSM_CONFIG", "ZSM_TOKEN"}) {
    // The shared prefix lets one search cover the five variables.
    secrets.push_back(std::make_unique<ScopedEnv>(name, "vault-secret-of-" + name));
  }
  core::logging::LogCapture capture;
  const auto answer = world.send("POST", "/api/debug/open-url", world.approved(), R"({"url":"https://zevrindb.com/"})");
  ASSERT_EQ(answer.status, 200u) << answer.body;

  // Nothing waits here, so the test relies on the route answering after the opener has finished.
  std::ifstream in(env_file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Proves that the dump holds a real environment; with an empty file the absence checks below
  // would pass without testing anything.
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) { return l.starts_with("ZEVRINDB_OPENER="); }))
      << "the rest of the environment is passed on";
  for (const auto& line : lines) EXPECT_EQ(line.find("vault-secret-of-"), std::string::npos) << line;
  for (const auto& event : capture.events()) {
    // Message and field values are joined so that one search covers both.
    std::string all = event.message;
    for (const auto& field : event.fields) all += " " + field.value;
    EXPECT_EQ(all.find("vault-secret-of-"), std::string::npos) << all;
  }
}

TEST(OpenUrl, RefusalsAndOpenerFailures) {
  {
    ServiceWorld server_mode({.standalone = false, .desktop = false});
    RecordingOpener opener(server_mode.data_dir());
    ScopedEnv opener_setting("ZEVRINDB_OPENER", opener.path());
    const auto answer =
        server_mode.send("POST", "/api/debug/open-url", server_mode.approved(), R"({"url":"https://zevrindb.com/"})");
    EXPECT_EQ(answer.status, 404u);
    EXPECT_EQ(message_of(answer), "Not found: open-url is only available in desktop mode");
    EXPECT_TRUE(opener.calls().empty());
  }
  ServiceWorld world({.file_logging = true});
  const std::string session = world.open_session();
  struct Case {
    std::optional<std::string> opener;  // none: a program that does not exist
    int exit_code;
  };
  // The first case only needs the optional to hold a value: that selects the recording opener,
  // which exits with 3. The second points the setting at a missing program. Both kinds of failure
  // must give 500.
  for (const Case& c : {Case{"", 3}, Case{std::nullopt, 0}}) {
    RecordingOpener failing(world.data_dir(), c.exit_code);
    ScopedEnv opener_setting("ZEVRINDB_OPENER", c.opener ? failing.path() : std::string("/nonexistent/opener"));
    const auto url = world.send("POST", "/api/debug/open-url", world.approved(), R"({"url":"https://zevrindb.com/"})");
    EXPECT_EQ(url.status, 500u) << url.body;
    // The folder route launches the same configured opener, so it must report the same failures.
    const auto folder = world.send("POST", "/api/debug/open-log-dir", world.as(session));
    EXPECT_EQ(folder.status, 500u) << folder.body;
  }
}

TEST(OpenLogDir, OpensTheLogFolder) {
  {
    // Default options leave file logging off, so there is no folder to open and the opener is not
    // needed.
    ServiceWorld no_files;
    const std::string session = no_files.open_session();
    const auto answer = no_files.send("POST", "/api/debug/open-log-dir", no_files.as(session));
    EXPECT_EQ(answer.status, 404u);
    EXPECT_EQ(message_of(answer), "Not found: File logging not enabled");
  }
  ServiceWorld world({.file_logging = true});
  RecordingOpener opener(world.data_dir());
  ScopedEnv opener_setting("ZEVRINDB_OPENER", opener.path());
  const std::string session = world.open_session();
  // The body is not JSON, yet the request succeeds, because this route does not depend on its
  // body.
  const auto answer = world.send("POST", "/api/debug/open-log-dir", world.as(session), "ignored");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(opener.calls(), (std::vector<std::string>{"1|" + world.log_dir().string() + "|"}));
}

TEST(OracleStatus, NoClientOnThisMachine) {
  ServiceWorld world;
  // The second request checks that a negative answer stays the same when asked for again.
  for (int i = 0; i < 2; ++i) {
    const auto answer = world.send("GET", "/api/oracle/client-status", world.approved());
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(json::parse(answer.body), json::parse(R"({"data":{"found":false}})"));
  }
}

}  // namespace
}  // namespace zevrindb::server::testing
