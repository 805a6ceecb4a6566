/*
 * Tests how credentials and regions are found and how credentials are cached. The lookup tests run
 * under AwsEnv: they lay out variables and files, call the library and compare the result, using a
 * table of cases where many share one body. The cache test puts a counting provider in place of a
 * real source, so the access key id tells which fetch an answer came from. No network is needed,
 * since the failing cases end before a request is sent or find the later sources switched off.
 */
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aws_env.hpp"
#include "zevrindb/aws/credentials.hpp"
#include "zevrindb/aws/region.hpp"

namespace zevrindb::aws {
namespace {

using testing::AwsEnv;

// What a successful lookup must return. An empty token means that the result must have no session
// token, not that the token goes unchecked.
struct Expected {
  std::string id;
  std::string secret;
  std::optional<std::string> token;
};

// One row of the chain test. An empty file text means that the file is not written, and
// `error_part` is looked at just when `expected` is empty.
struct ChainCase {
  std::string name;
  std::map<std::string, std::string> env;
  std::string credentials_file;
  std::string config_file;
  std::optional<std::string> profile;  // passed in, as the Bedrock provider does
  std::optional<Expected> expected;    // none: an error
  std::string error_part{};            // a text the error holds
};

TEST_F(AwsEnv, ChainFindsCredentialsInOrder) {
  // The rows go from the environment through the files to the errors. The secret "def/secret+x=="
  // checks that a line is split at its first '=' alone. In the key by key row the id comes from
  // the config file and the secret from the credentials file, so neither file would do by itself.
  // The expected errors are fragments: "not found in" stops short of the paths, which lie under a
  // temporary HOME.
  const std::vector<ChainCase> cases = {
      {"environment keys",
       {{"AWS_ACCESS_KEY_ID", "AKIAENV"}, {"AWS_SECRET_ACCESS_KEY", "env-secret"}},
       "",
       "",
       std::nullopt,
       Expected{"AKIAENV", "env-secret", std::nullopt}},
      {"environment keys with a session token",
       {{"AWS_ACCESS_KEY_ID", "ASIAENV"}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_SESSION_TOKEN", "tok"}},
       "",
       "",
       std::nullopt,
       Expected{"ASIAENV", "s", "tok"}},
      {"environment beats the files",
       {{"AWS_ACCESS_KEY_ID", "AKIAENV"}, {"AWS_SECRET_ACCESS_KEY", "env"}},
       "[default]\naws_access_key_id = AKIAFILE\naws_secret_access_key = file\n",
       "",
       std::nullopt,
       Expected{"AKIAENV", "env", std::nullopt}},
      {"an id without a secret falls through to the files",
       {{"AWS_ACCESS_KEY_ID", "AKIAENV"}},
       "[default]\naws_access_key_id = AKIAFILE\naws_secret_access_key = file\n",
       "",
       std::nullopt,
       Expected{"AKIAFILE", "file", std::nullopt}},
      {"default profile in the credentials file",
       {},
       "# comment\n[default]\naws_access_key_id=AKIADEF\naws_secret_access_key = def/secret+x==\n"
       "aws_session_token = def-token\n",
       "",
       std::nullopt,
       Expected{"AKIADEF", "def/secret+x==", "def-token"}},
      {"named profile in the config file",
       {{"AWS_PROFILE", "dev"}},
       "",
       "[default]\nregion = eu-west-1\n[profile dev]\naws_access_key_id = AKIADEV\naws_secret_access_key = dev\n",
       std::nullopt,
       Expected{"AKIADEV", "dev", std::nullopt}},
      {"the credentials file wins key by key",
       {{"AWS_PROFILE", "dev"}},
       "[dev]\naws_secret_access_key = from-credentials\n",
       "[profile dev]\naws_access_key_id = AKIADEV\naws_secret_access_key = from-config\n",
       std::nullopt,
       Expected{"AKIADEV", "from-credentials", std::nullopt}},
      {"a profile passed in beats AWS_PROFILE",
       {{"AWS_PROFILE", "dev"}},
       "[dev]\naws_access_key_id = AKIADEV\naws_secret_access_key = dev\n"
       "[bedrock]\naws_access_key_id = AKIABR\naws_secret_access_key = br\n",
       "",
       "bedrock",
       Expected{"AKIABR", "br", std::nullopt}},
      {"nothing configured",
       {},
       "",
       "",
       std::nullopt,
       std::nullopt,
       "no AWS credentials found (tried environment: AWS_ACCESS_KEY_ID is not set; profile 'default': not found in"},
      {"SSO is named as not supported",
       {},
       "",
       "[default]\nsso_start_url = https://x\nsso_region = us-east-1\n",
       std::nullopt,
       std::nullopt,
       "profile 'default' uses SSO"},
      {"credential_process is named as not supported",
       {},
       "",
       "[default]\ncredential_process = /bin/true\n",
       std::nullopt,
       std::nullopt,
       "uses credential_process, which is not supported"},
      {"half a key pair",
       {},
       "[default]\naws_access_key_id = AKIA\n",
       "",
       std::nullopt,
       std::nullopt,
       "needs both aws_access_key_id and aws_secret_access_key"},
      {"role without source profile",
       {},
       "",
       "[default]\nrole_arn = arn:aws:iam::123456789012:role/r\n",
       std::nullopt,
       std::nullopt,
       "has role_arn but no source_profile"},
      {"source profiles that loop",
       {{"AWS_PROFILE", "a"}},
       "",
       "[profile a]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = b\n"
       "[profile b]\nrole_arn = arn:aws:iam::1:role/b\nsource_profile = a\n",
       std::nullopt,
       std::nullopt,
       "loops back to 'a'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new HOME for the row, so files left by the row before cannot satisfy this one.
    reset();
    set(c.env);
    // Skipping an empty text means that the row runs with the file missing, not with an empty
    // file.
    if (!c.credentials_file.empty()) write_aws_file("credentials", c.credentials_file);
    if (!c.config_file.empty()) write_aws_file("config", c.config_file);
    ProviderOptions options;
    options.profile = c.profile;
    // Built after the environment is ready and for this row alone, so nothing that a chain may
    // hold carries over.
    auto result = default_credentials_chain(options)->credentials();
    if (c.expected) {
      // A failed ASSERT leaves the whole test, so the lines below can read the value, but the
      // remaining rows do not run.
      ASSERT_TRUE(result.has_value()) << result.error().describe();
      EXPECT_EQ(result->access_key_id, c.expected->id);
      EXPECT_EQ(result->secret_access_key.expose_secret(), c.expected->secret);
      // Presence is compared first, so an unexpected token fails the row just as a missing one
      // does.
      ASSERT_EQ(result->session_token.has_value(), c.expected->token.has_value());
      if (c.expected->token) {
        EXPECT_EQ(result->session_token->expose_secret(), *c.expected->token);
      }
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, AwsErrorKind::Credentials);
      // The full message is printed on failure, since the fragment alone would not show what was
      // reported instead.
      EXPECT_NE(result.error().message.find(c.error_part), std::string::npos) << result.error().message;
    }
  }
}

TEST_F(AwsEnv, NothingConfiguredNamesEverySource) {
  // Nothing is set beyond what reset() leaves: the container variables are unset and the metadata
  // service is disabled, so the sources fail one after another and the error gathers their
  // reasons.
  auto result = default_credentials_chain()->credentials();
  ASSERT_FALSE(result);
  const std::string& text = result.error().message;
  // For the container and metadata sources the variable is looked for as well as the source, so
  // the message must also say why the source was passed over.
  for (const char* part :
       {"environment", "profile 'default'", "container endpoint", "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
        "instance metadata (IMDSv2)", "AWS_EC2_METADATA_DISABLED"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " missing from: " << text;
  }
}

TEST_F(AwsEnv, SharedFilesFromTheEnvironment) {
  const auto dir = home() / "elsewhere";
  std::filesystem::create_directories(dir);
  // The keys sit in one file and the region in the other, so the two checks below cover both path
  // variables. The section is "[ci]" here but "[profile ci]" in the config file, as the two
  // formats differ.
  std::ofstream(dir / "creds") << "[ci]\naws_access_key_id = AKIACI\naws_secret_access_key = ci\n";
  std::ofstream(dir / "conf") << "[profile ci]\nregion = ap-south-1\n";
  // HOME's files must not be read.
  write_aws_file("credentials", "[ci]\naws_access_key_id = AKIAHOME\naws_secret_access_key = home\n");
  set({{"AWS_SHARED_CREDENTIALS_FILE", (dir / "creds").string()},
       {"AWS_CONFIG_FILE", (dir / "conf").string()},
       {"AWS_PROFILE", "ci"}});
  auto result = default_credentials_chain()->credentials();
  ASSERT_TRUE(result) << result.error().describe();
  // HOME holds the same profile with other keys, so AKIAHOME here would mean that the wrong file
  // was read.
  EXPECT_EQ(result->access_key_id, "AKIACI");
  // No explicit region and no profile are passed, so AWS_PROFILE picks ci and the region comes
  // from the config file.
  auto region = resolve_region({});
  ASSERT_TRUE(region);
  EXPECT_EQ(region->value_or(""), "ap-south-1");
}

TEST_F(AwsEnv, RegionOrder) {
  struct Case {
    std::string name;
    std::optional<std::string> explicit_region;
    std::map<std::string, std::string> env;
    std::string config_file;
    std::optional<std::string> expected;
  };
  // Two sections with different regions, so a row can tell which of them was read.
  const std::string profile_region = "[default]\nregion = eu-central-1\n[profile other]\nregion = sa-east-1\n";
  // The first four rows take away the winning source one at a time, so the next in line shows. The
  // file stays the same in them, which proves that it does not win while a variable is set. An
  // explicit "" is present but empty, and must not win either.
  const std::vector<Case> cases = {
      {"explicit wins",
       "us-west-2",
       {{"AWS_REGION", "eu-west-1"}, {"AWS_DEFAULT_REGION", "eu-west-2"}},
       profile_region,
       "us-west-2"},
      {"AWS_REGION next",
       std::nullopt,
       {{"AWS_REGION", "eu-west-1"}, {"AWS_DEFAULT_REGION", "eu-west-2"}},
       profile_region,
       "eu-west-1"},
      {"then AWS_DEFAULT_REGION", std::nullopt, {{"AWS_DEFAULT_REGION", "eu-west-2"}}, profile_region, "eu-west-2"},
      {"then the profile's region", std::nullopt, {}, profile_region, "eu-central-1"},
      {"of the profile in AWS_PROFILE", std::nullopt, {{"AWS_PROFILE", "other"}}, profile_region, "sa-east-1"},
      {"an empty explicit region counts as none", "", {{"AWS_REGION", "eu-west-1"}}, "", "eu-west-1"},
      {"nothing", std::nullopt, {}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    set(c.env);
    if (!c.config_file.empty()) write_aws_file("config", c.config_file);
    // The second field is a label for error messages; resolve_region() does not read the variable
    // of that name.
    auto region = resolve_region({c.explicit_region, "ZEVRINDB_S3_REGION", std::nullopt});
    // Finding no region is a success with an empty optional, so the last row passes here too and
    // is settled by the comparison below.
    ASSERT_TRUE(region) << region.error().describe();
    EXPECT_EQ(*region, c.expected);
  }
  const std::string missing = no_region_error("ZEVRINDB_S3_REGION").describe();
  for (const char* name : {"ZEVRINDB_S3_REGION", "AWS_REGION", "AWS_DEFAULT_REGION"}) {
    // The explicit setting is named by the caller, so its label has to reach the message along
    // with the two fixed variables.
    EXPECT_NE(missing.find(name), std::string::npos) << missing;
  }
}

TEST_F(AwsEnv, RegionThatCannotBeAHostNameIsRefused) {
  set({{"AWS_REGION", "us-east-1.evil.example/x"}});
  // The dot after "us-east-1" already fails the character check. The value is refused as a whole,
  // not cut back to the part that would pass.
  auto region = resolve_region({});
  ASSERT_FALSE(region);
  EXPECT_EQ(region.error().kind, AwsErrorKind::Configuration);
  // The message has to name the variable that the bad value came from.
  EXPECT_NE(region.error().message.find("AWS_REGION"), std::string::npos);
}

// Hands out credentials that expire `lifetime` after each call.
class CountingProvider final : public CredentialsProvider {
 public:
  explicit CountingProvider(std::chrono::seconds lifetime) : lifetime_(lifetime) {}
  std::expected<Credentials, AwsError> credentials() override {
    // Counts from 1, so the first answer is ASIA1.
    const int n = ++calls;
    // fail_after is the number of calls that succeed: with 2, the third call fails. While it is
    // unset, no call fails.
    if (fail_after && n > *fail_after) return std::unexpected(AwsError::credentials("refresh failed"));
    Credentials c;
    c.access_key_id = "ASIA" + std::to_string(n);
    c.secret_access_key = core::SecretString("s");
    c.expiry = std::chrono::system_clock::now() + lifetime_;
    return c;
  }
  // Public so that a test can read how many fetches were made; failed ones count too.
  std::atomic<int> calls{0};
  std::optional<int> fail_after;

 private:
  std::chrono::seconds lifetime_;
};

TEST(CachingCredentials, RefreshesBeforeExpiryOnly) {
  auto long_lived = std::make_shared<CountingProvider>(std::chrono::hours(1));
  CachingCredentialsProvider cache(long_lived);
  // The first call fetches. The second finds almost an hour left and is served from the cache, so
  // the count stays at 1.
  EXPECT_EQ(cache.credentials()->access_key_id, "ASIA1");
  EXPECT_EQ(cache.credentials()->access_key_id, "ASIA1");
  EXPECT_EQ(long_lived->calls, 1);

  // Four minutes left is inside the five-minute margin: every call refreshes.
  auto short_lived = std::make_shared<CountingProvider>(std::chrono::minutes(4));
  CachingCredentialsProvider refreshing(short_lived);
  EXPECT_EQ(refreshing.credentials()->access_key_id, "ASIA1");
  // ASIA2 proves a second fetch, although ASIA1 still had almost four minutes to run.
  EXPECT_EQ(refreshing.credentials()->access_key_id, "ASIA2");

  // A failed refresh keeps credentials that still work; expired ones are not kept.
  short_lived->fail_after = 2;
  // This is the third fetch and it fails, but ASIA2 has not expired, so the cache returns it in
  // place of the error.
  auto kept = refreshing.credentials();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_key_id, "ASIA2");
  // These credentials are already one second past their expiry when they are handed out.
  auto expired = std::make_shared<CountingProvider>(std::chrono::seconds(-1));
  expired->fail_after = 1;
  CachingCredentialsProvider stale(expired);
  // The first call returns what it has just fetched, even though that has expired. The second has
  // to refresh, the fetch fails, and no working credentials are left to fall back on.
  ASSERT_TRUE(stale.credentials());
  EXPECT_FALSE(stale.credentials());
}

}  // namespace
}  // namespace zevrindb::aws
