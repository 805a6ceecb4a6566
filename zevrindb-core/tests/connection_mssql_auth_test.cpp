/*
 * Settles which SQL Server authentication mode a connection record ends up with, and whether its
 * credentials and encryption settings fit that mode. Each row holds a Settings value that
 * connection() turns into a record; the first test asks it for the mode, the second runs the
 * check. The two depend on each other, since the mode decides which rules the check applies. Only
 * one message is reported per record, so the order of the rules is part of what the rows fix.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zevrindb/core/entities/connection/connection_info.hpp"

namespace zevrindb::core {
namespace {

// The defaults describe a SQL Server record with ssl_mode prefer and no advanced options, so a row
// names only what differs. C++ requires designated initialisers in declaration order, so moving a
// field here breaks rows that set several.
struct Settings {
  std::optional<MssqlAuthMode> auth_mode = std::nullopt;
  std::optional<bool> encrypt = std::nullopt;
  SslMode ssl_mode = SslMode::prefer;
  DatabaseType kind = DatabaseType::Mssql;
  bool other_options = false;  // PostgreSQL options instead of SQL Server ones
};

ConnectionInfo connection(std::string username, std::string_view password, const Settings& s = {}) {
  ConnectionInfo info;
  info.database_type = s.kind;
  info.host = "sql1";
  info.username = std::move(username);
  info.password = SecretString(password);
  info.ssl_mode = s.ssl_mode;
  // PostgreSQL options win over the other settings, in which case auth_mode and encrypt are not
  // used. The next branch tests whether encrypt is present, not its value, so `.encrypt = false`
  // still creates options. With neither set, the record has no advanced options at all.
  if (s.other_options) {
    info.advanced_options = AdvancedOptions(PostgresAdvancedOptions{});
  } else if (s.auth_mode || s.encrypt) {
    MssqlAdvancedOptions options;
    options.auth_mode = s.auth_mode;
    options.encrypt = s.encrypt;
    info.advanced_options = AdvancedOptions(options);
  }
  return info;
}

// A backslash or an at sign in the user name means Windows. An explicit sql_server counts like no
// mode at all, so "alice@corp" stays Windows with it, while other explicit modes win over the
// name: "a@b" with aad_password remains aad_password.
TEST(MssqlAuthModeTest, ExplicitModeOrWindowsFromTheUserName) {
  struct Case {
    std::string username;
    Settings settings;
    MssqlAuthMode mode;
  };
  // Options that belong to another driver supply no mode, so the user name decides as if there
  // were none: "a@b" gives Windows and "sa" gives sql_server.
  const Case cases[] = {
      {"CORP\\alice", {}, MssqlAuthMode::windows},
      {"alice@corp", {}, MssqlAuthMode::windows},
      {"alice@corp", {.auth_mode = MssqlAuthMode::sql_server}, MssqlAuthMode::windows},
      {"sa", {}, MssqlAuthMode::sql_server},
      {"sa", {.auth_mode = MssqlAuthMode::sql_server}, MssqlAuthMode::sql_server},
      {"", {.encrypt = true}, MssqlAuthMode::sql_server},
      {"CORP\\alice", {.auth_mode = MssqlAuthMode::aad_token}, MssqlAuthMode::aad_token},
      {"alice", {.auth_mode = MssqlAuthMode::windows}, MssqlAuthMode::windows},
      {"a@b", {.auth_mode = MssqlAuthMode::aad_password}, MssqlAuthMode::aad_password},
      {"a@b", {.other_options = true}, MssqlAuthMode::windows},
      {"sa", {.other_options = true}, MssqlAuthMode::sql_server},
      // Other kinds: only an explicit mode other than sql_server counts.
      {"CORP\\alice", {.kind = DatabaseType::Postgres}, MssqlAuthMode::sql_server},
      {"a@b", {.auth_mode = MssqlAuthMode::sql_server, .kind = DatabaseType::Mysql}, MssqlAuthMode::sql_server},
      {"x", {.auth_mode = MssqlAuthMode::aad_token, .kind = DatabaseType::Postgres}, MssqlAuthMode::aad_token},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connection(c.username, "pw", c.settings).mssql_auth_mode(), c.mode) << c.username;
  }
}

TEST(MssqlAuthCheckTest, FirstFailingRuleOnly) {
  // With a backslash, the user part is what follows it; otherwise it is what stands before the at
  // sign. So "CORP\" fails and "\alice" passes with an empty domain, while "alice@corp\" fails
  // because nothing follows the backslash. An explicit Windows mode accepts a bare "alice", but
  // not an empty name.
  const std::string kWindows = "Windows authentication requires a username in DOMAIN\\user form";
  // An explicit encrypt setting outranks ssl_mode: false gives the opt-out message, true passes
  // even with ssl_mode=disable, and only without it does ssl_mode=disable count. Both Azure AD
  // tokens and Entra passwords follow this.
  const std::string kTokenOptOut =
      "Azure AD authentication requires an encrypted connection; remove the encryption opt-out";
  const std::string kTokenSsl = "Azure AD authentication requires an encrypted connection; remove ssl_mode=disable";
  const std::string kToken = "Azure AD authentication requires an access token";
  // The user name is trimmed before the test for emptiness, Unicode blanks included, but the
  // password is not: a single blank is accepted as a password.
  const std::string kEntraCredentials = "Entra password authentication requires a username and password";
  const std::string kEntraOptOut =
      "Entra password authentication requires an encrypted connection; remove the encryption opt-out";
  const std::string kEntraSsl =
      "Entra password authentication requires an encrypted connection; remove ssl_mode=disable";
  constexpr auto token = MssqlAuthMode::aad_token;
  constexpr auto entra = MssqlAuthMode::aad_password;
  constexpr auto windows = MssqlAuthMode::windows;
  constexpr auto sql = MssqlAuthMode::sql_server;
  constexpr auto disable = SslMode::disable;

  struct Case {
    std::string username;
    std::string password;
    Settings settings;
    std::string error;  // empty: the check passes
  };
  const Case cases[] = {
      // Windows, inferred or explicit: the user part must be there.
      {"CORP\\alice", "", {}, ""},
      {"CORP\\", "pw", {}, kWindows},
      {"\\alice", "", {}, ""},
      {"@corp", "pw", {}, kWindows},
      {"alice@", "", {}, ""},
      {"@corp\\alice", "", {}, ""},  // the backslash rule comes first
      {"alice@corp\\", "pw", {}, kWindows},
      {"@corp", "pw", {.auth_mode = sql}, kWindows},
      {"", "pw", {.auth_mode = windows}, kWindows},
      {"alice", "", {.auth_mode = windows}, ""},
      // SQL Server logins are not looked at.
      {"sa", "", {}, ""},
      {"", "", {}, ""},
      {"  ", "", {.auth_mode = sql, .ssl_mode = disable}, ""},
      // Access tokens: encryption before the token.
      {"", "", {.auth_mode = token, .encrypt = false}, kTokenOptOut},
      {"", "tok", {.auth_mode = token, .ssl_mode = disable}, kTokenSsl},
      {"", "", {.auth_mode = token, .ssl_mode = disable}, kTokenSsl},
      {"", "tok", {.auth_mode = token, .encrypt = true, .ssl_mode = disable}, ""},
      {"", "", {.auth_mode = token, .encrypt = true}, kToken},
      {"", "", {.auth_mode = token}, kToken},
      {"", " ", {.auth_mode = token}, ""},  // the token is not trimmed
      {"CORP\\", "tok", {.auth_mode = token, .ssl_mode = SslMode::require}, ""},
      // Entra passwords: credentials before encryption.
      {"   ", "pw", {.auth_mode = entra, .encrypt = false}, kEntraCredentials},
      {"\u00a0", "pw", {.auth_mode = entra}, kEntraCredentials},
      {"u", "", {.auth_mode = entra, .ssl_mode = disable}, kEntraCredentials},
      {"u", "pw", {.auth_mode = entra, .encrypt = false}, kEntraOptOut},
      {"u", "pw", {.auth_mode = entra, .ssl_mode = disable}, kEntraSsl},
      {"u", "pw", {.auth_mode = entra, .encrypt = true, .ssl_mode = disable}, ""},
      {"u", " ", {.auth_mode = entra}, ""},
      // Other kinds pass whatever they hold.
      {"", "", {.auth_mode = token, .encrypt = false, .kind = DatabaseType::Postgres}, ""},
      {"CORP\\", "", {.kind = DatabaseType::Postgres}, ""},
      {"@x", "", {.auth_mode = windows, .kind = DatabaseType::Oracle}, ""},
  };
  for (const Case& c : cases) {
    const ConnectionInfo info = connection(c.username, c.password, c.settings);
    const ConnectionInfo before = info;
    const auto result = info.validate_mssql_auth();
    // The check only reports. It must not tidy the record on the way, for example by trimming the
    // user name or changing the encryption setting.
    EXPECT_EQ(info, before);
    if (c.error.empty()) {
      // The streamed part of a gtest macro is evaluated only on failure, so error() is not called
      // on a result that passed.
      EXPECT_TRUE(result) << c.username << ": " << result.error().message();
      continue;
    }
    ASSERT_FALSE(result) << c.username << " / " << c.error;
    ASSERT_NE(result.error().get_if<errors::Connection>(), nullptr);
    EXPECT_EQ(result.error().get_if<errors::Connection>()->message, c.error) << c.username;
    EXPECT_EQ(result.error().message(), "Connection failed: " + c.error);
  }
}

}  // namespace
}  // namespace zevrindb::core
