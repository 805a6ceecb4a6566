/*
 * Plants a marker token and a marker password in a connection record, then searches for them
 * wherever they must not turn up. One test looks through the JSON texts, the debug output and an
 * error message; another checks that a copied record owns its secrets; the last scans freed memory
 * after reads that fail and after records are destroyed. The helpers build the same DynamoDB
 * options text for the tests, so the markers searched for are the ones put in.
 */
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "alloc_probe.hpp"
#include "connection_test_support.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {
namespace {

constexpr std::string_view kToken = "FwoGZXIvYXdzEJr-session-token-marker-0123456789abcdef";
// The hyphen after \xa9 ends the hex escape; a digit placed there would be taken as part of it.
constexpr std::string_view kPassword = "p@ss-word-marker-\xc3\xa9-0123456789";
// The freed-block scan looks for the tail: a freed block's first bytes are
// overwritten by the allocator's own bookkeeping.
constexpr std::string_view kTokenTail = kToken.substr(16);

// The endpoint goes in as raw JSON, so the default brings its own quotes and "5" yields a number,
// which makes the read fail after the token.
std::string dynamo_text(std::string_view endpoint = R"("http://localhost:8000")") {
  return fmt::format(R"({{"driver":"dynamodb","session_token":"{}","endpoint_url":{}}})", kToken, endpoint);
}

ConnectionInfo connection_with_secrets(const std::string& options_text = dynamo_text()) {
  ConnectionInfo info;
  info.database_type = DatabaseType::DynamoDb;
  info.host = "us-east-1";
  info.username = "AKIAEXAMPLE";
  info.password = SecretString(kPassword);
  info.port = 443;
  info.hosts = std::vector<HostEntry>{{"h", 1}};
  info.advanced_options = json::from_text<AdvancedOptions>(options_text).value();
  return info;
}

TEST(ConnectionSecretsTest, NoWrittenOrDebugFormShowsThem) {
  const ConnectionInfo info = connection_with_secrets();
  const AdvancedOptions& options = *info.advanced_options;
  // Proves the token was really read; otherwise its absence from the forms below would mean
  // nothing.
  ASSERT_EQ(options.get_if<DynamoDbAdvancedOptions>()->session_token->expose_secret(), kToken);

  std::ostringstream info_debug, options_debug;
  info_debug << info;
  options_debug << options;
  const std::string forms[] = {
      json::to_compact(options),
      json::to_pretty(options),
      json::to_compact(json::to_value(options)),
      json::to_compact(options.redacted_for_persistence()),
      json::to_compact(json::to_value(std::optional<AdvancedOptions>(options))),
      info_debug.str(),
      options_debug.str(),
  };
  // Only info_debug could show the password, since the other forms are made from the options
  // alone.
  for (const std::string& form : forms) {
    EXPECT_EQ(form.find(kToken), std::string::npos) << form;
    EXPECT_EQ(form.find(kPassword), std::string::npos) << form;
    EXPECT_NE(form.find("localhost:8000"), std::string::npos) << form;  // the rest is there
  }
  // The password keeps its place as [REDACTED], while session_token is missing from the options
  // altogether.
  EXPECT_EQ(info_debug.str(),
            R"(ConnectionInfo { host: "us-east-1", username: "AKIAEXAMPLE", password: [REDACTED], database: "", )"
            R"(hosts: Some([{"host":"h","port":1}]), advanced_options: )"
            R"(Some({"driver":"dynamodb","endpoint_url":"http://localhost:8000"}), port: Some(443), )"
            R"(ssl_mode: prefer, database_type: DynamoDb })");

  // An error about the token's member never quotes it either.
  const auto wrong = json::from_text<AdvancedOptions>(
      fmt::format(R"({{"driver":"dynamodb","session_token":"{}","session_token":"{}"}})", kToken, kToken));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message.find(kToken), std::string::npos);
}

TEST(ConnectionSecretsTest, CopiesHoldTheirOwnSecrets) {
  // Held by pointer so that the original can be destroyed while the copy is still in use.
  auto original = std::make_unique<ConnectionInfo>(connection_with_secrets());
  const ConnectionInfo copy = *original;
  EXPECT_EQ(copy, *original);
  const auto* copy_token = copy.advanced_options->get_if<DynamoDbAdvancedOptions>();
  const auto* original_token = original->advanced_options->get_if<DynamoDbAdvancedOptions>();
  // Equal contents would also hold for a shared buffer, so the addresses are compared too.
  EXPECT_NE(copy.password.expose_secret().data(), original->password.expose_secret().data());
  EXPECT_NE(copy_token->session_token->expose_secret().data(), original_token->session_token->expose_secret().data());
  original.reset();
  EXPECT_EQ(copy.password.expose_secret(), kPassword);
  EXPECT_EQ(copy_token->session_token->expose_secret(), kToken);
}

// Reads that take the token in and then fail leave no freed block holding it.
TEST(ConnectionSecretsTest, FailedReadsWipeTheTokenTheyTookIn) {
  const std::string escaped(fmt::format(R"(["dynamodb","\u0046{}",5])", kToken.substr(1)));
  const std::string inputs[] = {
      dynamo_text("5"),                                                                         // tag first
      fmt::format(R"({{"session_token":"{}","endpoint_url":5,"driver":"dynamodb"}})", kToken),  // tag last
      fmt::format(R"({{"session_token":"{}","driver":"dynamodb","oops":}})", kToken),           // broken text
      fmt::format(R"({{"session_token":"{}","driver":"sqlite"}})", kToken),                     // bad tag
      fmt::format(R"({{"session_token":"{}","session_token":"{}","driver":"dynamodb"}})", kToken, kToken),
      fmt::format(R"(["dynamodb","{}",5])", kToken),  // positional
      escaped,                                        // through the reader's unescaping buffer
      // Read whole, then the carrier fails on a later member.
      fmt::format(R"({{"host":"h","advanced_options":{},"port":70000}})", dynamo_text()),
  };
  for (const std::string& input : inputs) {
    // The scan begins after the inputs are built, and they outlive it, so their own plain copies
    // of the token are not freed while it runs.
    probe::FreedMemoryScan scan(kTokenTail);
    // This input needs the carrier type: 70000 exceeds the 65535 that its 16-bit port can hold,
    // and by then the options are already filled.
    if (input.starts_with(R"({"host")")) {
      EXPECT_FALSE(json::from_text<testing::ConnectRequest>(input)) << input;
    } else {
      EXPECT_FALSE(json::from_text<AdvancedOptions>(input)) << input;
    }
    EXPECT_FALSE(scan.found()) << input;
  }

  // A record that read fine wipes the token when it goes, and so does the
  // making of the redacted copy.
  const std::string text = dynamo_text();
  // The text is made before the scan and outlives the check. Passing it to connection_with_secrets
  // also avoids the default argument, a plain temporary string that would be freed with the token
  // in it. The inner block ends the records' lives before found() is asked.
  probe::FreedMemoryScan scan(kTokenTail);
  {
    const auto read = json::from_text<AdvancedOptions>(text);
    ASSERT_TRUE(read);
    const AdvancedOptions stored = read->redacted_for_persistence();
    const ConnectionInfo info = connection_with_secrets(text);
    const ConnectionInfo copy = info;
  }
  EXPECT_FALSE(scan.found());
}

}  // namespace
}  // namespace zevrindb::core
