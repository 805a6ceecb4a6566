// The S3 back end against a loopback stand-in (tests/peers/s3_peer.py) that
// records the requests and plays what the test S3 server cannot: error
// answers, odd listings, a retry, a cut-off body and silence.

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "s3_test_support.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::storage {
namespace {

using namespace testing;
using zevrindb::testing::ScriptedPeer;
namespace logging = core::logging;

// Members are destroyed in reverse order, so env puts the old endpoint back before process goes
// away. Keep a Peer alive for as long as its storage is used.
struct Peer {
  std::unique_ptr<ScriptedPeer> process;
  std::unique_ptr<ScopedEnv> env;
};

// The process comes first because the endpoint URL needs its port. Tests call this before
// make_storage, so the variable is already set when the storage is created.
Peer start(std::string_view mode) {
  Peer peer;
  peer.process = std::make_unique<ScriptedPeer>(std::vector<std::string>{
      zevrindb::testing::python_interpreter(),
      (zevrindb::testing::source_root() / "zevrindb-storage/tests/peers/s3_peer.py").string(), std::string(mode)});
  peer.env = std::make_unique<ScopedEnv>(std::map<std::string, std::string>{
      {"AWS_ENDPOINT_URL_S3", fmt::format("http://127.0.0.1:{}", peer.process->port())}});
  return peer;
}

// system_clock counts in UTC, so flooring to days gives the UTC date that a Signature Version 4
// scope uses. The widths pad with zeros: month 3 and day 5 become 0305.
std::string today_scope() {
  const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day ymd{now};
  return fmt::format("AKIDTEST/{:04}{:02}{:02}/us-east-1/s3/aws4_request", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// The message() of an internal error is just "Internal error", so tests compare the inner text.
// Another kind of error yields its debug text, so a failed comparison shows what came instead.
std::string s3_internal_message(const core::ZevrinDbError& error) {
  const auto* internal = error.get_if<core::errors::Internal>();
  return internal ? internal->message : error.debug();
}

// The trailing slashes of "team///" collapse into one separator, giving
// /b/team/shared/profile.json. The empty body goes through the same checks, since it needs a
// matching payload hash too.
TEST(S3Peer, PutObjectCarriesContentTypeEncryptionPayloadHashAndScope) {
  Peer peer = start("record");
  auto storage = make_storage("b", "team///");
  for (const std::string_view body : {std::string_view("{\"theme\":\"dark\"}"), std::string_view("")}) {
    ASSERT_TRUE(run_sync(storage->write("shared/profile.json", bytes(body))));
    EXPECT_EQ(peer.process->read_line(),
              fmt::format("REQ PUT /b/team/shared/profile.json ct=application/json sse=AES256 hash_ok=1 scope={}",
                          today_scope()));
  }
}

// Each error names the full key, prefix included. The exists answer is expected to carry only the
// status, whereas read and list also report the service's code and text.
TEST(S3Peer, ForbiddenFailsReadAndExistsWithTheirPayloads) {
  Peer peer = start("forbidden");
  auto storage = make_storage("b", "team");
  auto read = run_sync(storage->read("k.json"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Internal error");
  EXPECT_EQ(s3_internal_message(read.error()),
            "S3 read 'team/k.json': service error: HTTP 403 AccessDenied: Access Denied");
  auto exists = run_sync(storage->exists("k.json"));
  ASSERT_FALSE(exists);
  EXPECT_EQ(s3_internal_message(exists.error()),
            "S3 exists 'team/k.json': service error: HTTP 403 (no error details in the response)");
  auto listed = run_sync(storage->list("u1/"));
  ASSERT_FALSE(listed);
  EXPECT_EQ(s3_internal_message(listed.error()),
            "S3 list 'team/u1/': service error: HTTP 403 AccessDenied: Access Denied");
  auto written = run_sync(storage->write("k.json", bytes("{}")));
  ASSERT_FALSE(written);
  EXPECT_TRUE(s3_internal_message(written.error()).starts_with("S3 write 'team/k.json': service error: HTTP 403"));
  auto deleted = run_sync(storage->delete_("k.json"));
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(s3_internal_message(deleted.error()).starts_with("S3 delete 'team/k.json': service error: HTTP 403"));
}

TEST(S3Peer, BareNotFoundIsAbsentAndFalse) {
  Peer peer = start("bare404");
  auto storage = make_storage("b", "");
  auto read = run_sync(storage->read("missing"));
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful read.
  ASSERT_TRUE(read) << s3_internal_message(read.error());
  EXPECT_FALSE(read->has_value());
  auto exists = run_sync(storage->exists("missing"));
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
}

// The listing fails outright and does not pass off the first page as complete.
TEST(S3Peer, TruncatedPageWithoutTokenEndsTheListing) {
  Peer peer = start("truncated");
  auto storage = make_storage("b", "team");
  auto listed = run_sync(storage->list(""));
  ASSERT_FALSE(listed);
  EXPECT_EQ(s3_internal_message(listed.error()), "S3 list 'team/': truncated listing without continuation token");
  // 48 is exactly the length of the expected text, so whatever follows on the line is ignored. The
  // slash of "team/" arrives as %2F.
  EXPECT_EQ(peer.process->read_line().substr(0, 48), "REQ GET /b?list-type=2&prefix=team%2F ct=- sse=-");
}

TEST(S3Peer, SlowDownThenSuccessIsRetried) {
  Peer peer = start("flaky");
  auto storage = make_storage("b", "p");
  ASSERT_TRUE(run_sync(storage->write("k", bytes("v"))));
  // One write leaves two request lines, the refused attempt and its retry.
  EXPECT_TRUE(peer.process->read_line().starts_with("REQ PUT /b/p/k "));
  EXPECT_TRUE(peer.process->read_line().starts_with("REQ PUT /b/p/k "));
  auto read = run_sync(storage->read("k"));
  // The outer result tells whether the read worked, the optional inside whether the key exists;
  // the double dereference needs both.
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, bytes("v"));
}

TEST(S3Peer, SilentServerFailsAfterTheTimeOut) {
  Peer peer = start("silent");
  S3Options options = quick_options();
  options.transport.request_timeout = std::chrono::milliseconds(500);
  // With 500 ms per request, two attempts and delays capped at 50 ms, the read should end after
  // about a second; the 10 second bound below leaves room for slow machines.
  options.retry.max_attempts = 2;
  auto storage = make_storage("b", "", "us-east-1", options);
  const auto started = std::chrono::steady_clock::now();
  auto read = run_sync(storage->read("k"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(read);
  EXPECT_TRUE(s3_internal_message(read.error()).starts_with("S3 read 'k': transport error: "))
      << s3_internal_message(read.error());
  EXPECT_NE(s3_internal_message(read.error()).find("timed out"), std::string::npos);
  EXPECT_LT(took, std::chrono::seconds(10));
}

// The failure comes after the answer has begun, so the text starts with "S3 read body" and does
// not name the key there.
TEST(S3Peer, CutOffBodyIsABodyError) {
  Peer peer = start("short-body");
  auto storage = make_storage("b", "");
  auto read = run_sync(storage->read("k"));
  ASSERT_FALSE(read);
  EXPECT_TRUE(s3_internal_message(read.error()).starts_with("S3 read body: response body error: "))
      << s3_internal_message(read.error());
}

// Empty variables count as unset and the config path leads nowhere, so that the machine's own
// settings do not supply a region. Creation still succeeds; the error appears with the request,
// and no peer is needed.
TEST(S3Peer, MissingRegionFailsEachRequestNamingTheVariables) {
  ScopedEnv clear({{"AWS_REGION", ""}, {"AWS_DEFAULT_REGION", ""}, {"AWS_CONFIG_FILE", "/nonexistent"}});
  auto storage = make_storage("b", "team", std::nullopt);
  auto read = run_sync(storage->read("k"));
  ASSERT_FALSE(read);
  EXPECT_EQ(s3_internal_message(read.error()),
            "S3 read 'team/k': configuration error: no AWS region is configured: set ZEVRINDB_S3_REGION, "
            "AWS_REGION or AWS_DEFAULT_REGION, or `region` in the AWS profile");
}

// Every log line and error text of a run that writes, reads, lists, deletes
// and fails: none may hold the secret key, the session token or a signature.
TEST(S3Peer, NoSecretInLogsOrErrors) {
  logging::LogCapture capture;
  std::vector<std::string> texts;
  // Only failures are kept, each with its internal text and its debug text, since the two can
  // differ.
  auto collect = [&](const auto& result) {
    if (!result) texts.push_back(s3_internal_message(result.error()) + " " + result.error().debug());
  };
  {
    Peer peer = start("flaky");
    auto storage = make_storage("b", "team");
    collect(run_sync(storage->write("a.json", bytes("{}"))));
    collect(run_sync(storage->read("a.json")));
    collect(run_sync(storage->list("")));
    collect(run_sync(storage->exists("a.json")));
    collect(run_sync(storage->delete_("a.json")));
  }
  for (const char* mode : {"forbidden", "truncated", "short-body"}) {
    Peer peer = start(mode);
    auto storage = make_storage("b", "team");
    collect(run_sync(storage->read("a.json")));
    collect(run_sync(storage->list("")));
    collect(run_sync(storage->exists("a.json")));
  }
  // Five failures are certain: read, list and exists under "forbidden", list under "truncated" and
  // read under "short-body". Fewer would mean that the search below covers too little.
  EXPECT_GE(texts.size(), 5u);
  for (const auto& event : capture.events()) {
    // Field values are searched along with the messages, because a secret could be logged as a
    // field.
    std::string text = event.target + " " + event.message;
    for (const auto& field : event.fields) text += " " + field.name + "=" + field.value;
    texts.push_back(text);
  }
  for (const auto& text : texts) {
    EXPECT_EQ(text.find(kTestSecret), std::string::npos) << text;
    EXPECT_EQ(text.find(kTestToken), std::string::npos) << text;
    EXPECT_EQ(text.find("Signature="), std::string::npos) << text;
    EXPECT_EQ(text.find("AWS4-HMAC-SHA256"), std::string::npos) << text;
  }
  // Proves that the capture took in the back end's debug lines; with none captured, the search
  // above would say nothing about them.
  bool saw_debug_write = false;
  for (const auto& event : capture.events("zevrindb_storage::s3"))
    saw_debug_write |= event.message == "S3: wrote object";
  EXPECT_TRUE(saw_debug_write);
}

}  // namespace
}  // namespace zevrindb::storage
