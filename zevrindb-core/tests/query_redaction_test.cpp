/*
 * Checks the filter that either returns a query text untouched or replaces all of it with one
 * fixed message. A text is withheld when it contains a listed keyword, or when one of its tokens
 * has the shape of a URL or a user/password pair carrying a password. Nothing is cut out in part,
 * so every check compares the whole result.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <string>

#include "zevrindb/core/query_redaction.hpp"

namespace zevrindb::core {
namespace {

TEST(RedactCredentialsTest, PassesOrWithholdsTheWholeText) {
  // The case owns its text because a passed result is a view into that same string, so the string
  // must outlive the view.
  struct Case {
    std::string text;
    bool withheld;
  };
  const Case cases[] = {
      {"SELECT 1", false},
      {"", false},
      {"ALTER USER bob IDENTIFIED BY 'x'", true},
      {"SELECT password_hash FROM users", true},
      {"SELECT \\u0070ass\\u0057ord FROM t", true},  // JSON escapes hide nothing
      {"SELECT \\u0070\\u0061ss FROM t", false},     // "pass" alone is no keyword
      {"SELECT '\\u00e9'", false},                   // at or above 0x80: left as it is
      {"SELECT 'decoder'", true},
      {"SELECT * FROM t WHERE note = 'my Private Key'", true},
      {"SELECT * FROM t WHERE note = 'privatekey'", true},
      {"SELECT x FROM sys_agent_jobs", true},
      {"COPY t FROM 'postgres://app:hunter2@db/prod'", true},
      {"COPY t FROM 'postgres://app@db/prod'", false},
      {"COPY t FROM 'https:\\/\\/app:pw@db'", true},  // escaped slashes
      {"SELECT 'a://b' , 'x:y@z'", false},            // the ":" must follow "://" in the same token
      {"RUN scott/tiger@orcl", true},
      {"RUN /tiger@orcl", true},    // leading slash then password
      {"RUN scott/@orcl", false},   // nothing between "/" and "@"
      {"SELECT 'a//b@c'", false},   // "//" is no user/password slash
      {"SELECT 'a//b/c@d'", true},  // a later single slash counts again
      {"SELECT 10/2, @x", false},   // different tokens
      {"/ @", false},               // one-byte tokens
  };
  for (const Case& c : cases) {
    const std::string_view result = redact_credentials(c.text);
    if (c.withheld) {
      EXPECT_EQ(result, "[query text withheld: may contain credentials]") << c.text;
    } else {
      // Comparing addresses, not just characters, shows that a passed text is returned without a
      // copy.
      EXPECT_EQ(result.data(), c.text.data()) << c.text;
      EXPECT_EQ(result.size(), c.text.size()) << c.text;
    }
  }
}

TEST(RedactCredentialsTest, EveryKeywordWithholdsInAnyCase) {
  const char* keywords[] = {
      "password",
      "identified",
      "pwd",
      "connect",
      "dblink",
      "crypt",
      "hmac",
      "dearmor",
      "private key",
      "passphrase",
      "secret",
      "symmetric",
      "keyring",
      "encode",
      "decode",
      "kdf",
      "credential",
      "signby",
      "setapprole",
      "linkedsrvlogin",
      "addlogin",
      "openrowset",
      "adddistributor",
      "_agent",
      "set_authentication",
      "rekey",
      "hexkey",
      "textkey",
      "addapprole",
      "change_users_login",
      "privatekey",
      "distpublisher",
      "link_publication",
      "wallet",
      "utl_smtp",
      "bind_s",
      "authorization",
      "conninfo",
  };
  EXPECT_EQ(std::size(keywords), 38u);
  for (const char* keyword : keywords) {
    std::string upper = keyword;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The letters glued to both sides show that no word boundary is required.
    EXPECT_EQ(redact_credentials(std::string("SELECT x") + upper + "y"), kWithheldQueryText) << keyword;
  }
}

TEST(RedactCredentialsTest, MessageIsExact) {
  EXPECT_EQ(kWithheldQueryText, "[query text withheld: may contain credentials]");
  EXPECT_EQ(kWithheldQueryText.size(), 46u);
}

}  // namespace
}  // namespace zevrindb::core
