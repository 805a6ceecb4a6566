/*
 * Checks how a client's P-256 pairing key is created, stored, loaded again and used to sign
 * challenges. The first tests run load_or_generate() on an in-memory store that counts adds, can
 * be told to fail and can run a hook before an add. The KeychainStoreOnFile tests go through
 * make_key_store() to a document in a temporary directory, the last of them with several processes
 * racing for the first key. Both groups rely on one rule: the account name holds the client name
 * in lower case, and the key stored first stays.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "memory_key_store.hpp"
#include "signature_check.hpp"
#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/keychain/keychain.hpp"
#include "zevrindb/mcp/auth.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::mcp {
namespace {

using testing::MemoryKeyStore;

// The bytes expected in front of the point in each encoded public key; the point itself starts at
// index 26.
constexpr unsigned char kSpkiHeader[26] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// Dereferences the result unchecked, so callers must pass a name that from_client_info() accepts.
ClientIdentity client(std::string_view name) { return *ClientIdentity::from_client_info(name, "1.0"); }

// Base64 of the PKCS#8 document of a fresh key on another curve.
std::string other_curve_pkcs8() {
  // The key is well formed apart from its curve, so a loader that only checked whether the
  // document parses would wrongly accept it.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  // Starting from null makes i2d allocate the buffer itself, which is why OPENSSL_free has to
  // release it.
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  std::string text =
      core::base64::encode(std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(key);
  return text;
}

TEST(PairingIdentity, NewClientGetsOneStoredKeyThatLaterLoadsReuse) {
  core::logging::LogCapture capture;
  MemoryKeyStore store;
  const auto first = PairingIdentity::load_or_generate(store, client("Claude Code"));
  ASSERT_TRUE(first) << first.error().message();

  const auto items = store.items();
  ASSERT_EQ(items.size(), 1U);
  // The lower-case account name is what lets the other spellings below find the same item.
  EXPECT_EQ(items.begin()->first, "pairing-key-p256:claude code");
  const auto logged = capture.events("zevrindb_mcp::auth");
  ASSERT_EQ(logged.size(), 1U);
  EXPECT_EQ(logged[0].level, core::logging::Level::Info);
  EXPECT_EQ(logged[0].message, "generated new MCP pairing keypair (private key in OS keychain)");
  // Looks through the fields of all captured events, not only those of the auth target, for the
  // stored private key.
  for (const auto& event : capture.events()) {
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find(items.begin()->second), std::string::npos);
  }

  ASSERT_EQ(first->public_key().size(), PairingIdentity::kPublicKeyTextLength);
  const auto spki = core::base64::decode(first->public_key());
  ASSERT_TRUE(spki);
  // 26 header bytes, one marker byte and two coordinates of 32 bytes make 91. In padded base64
  // that is 31 groups of 4, or 124 characters.
  ASSERT_EQ(spki->size(), 91U);
  EXPECT_TRUE(std::equal(std::begin(kSpkiHeader), std::end(kSpkiHeader), spki->begin()));
  EXPECT_EQ((*spki)[26], 0x04);  // uncompressed point

  // Later loads, also under another letter case, read the same key and store nothing.
  for (const auto* name : {"Claude Code", "CLAUDE CODE", "claude code"}) {
    const auto again = PairingIdentity::load_or_generate(store, client(name));
    ASSERT_TRUE(again) << name;
    EXPECT_EQ(again->public_key(), first->public_key()) << name;
  }
  // The one add and the one log event both come from the first load; the three reloads added
  // neither.
  EXPECT_EQ(store.adds(), 1);
  EXPECT_EQ(capture.events("zevrindb_mcp::auth").size(), 1U);

  // A different client name must get its own key beside the first one, not share it.
  const auto other = PairingIdentity::load_or_generate(store, client("Cursor"));
  ASSERT_TRUE(other);
  EXPECT_NE(other->public_key(), first->public_key());
  EXPECT_EQ(store.items().size(), 2U);
}

TEST(PairingIdentity, SignaturesAreFixedFormAndVerify) {
  MemoryKeyStore store;
  const auto identity = PairingIdentity::load_or_generate(store, client("Claude Code"));
  ASSERT_TRUE(identity);
  // Two challenges have 32 bytes of extreme values and the third has another length, so signing
  // may depend on neither content nor size.
  for (const std::string& challenge :
       {core::base64::encode(std::string(32, '\x00')), core::base64::encode(std::string(32, '\xff')),
        core::base64::encode(std::string("a challenge of another length"))}) {
    for (int round = 0; round < 8; ++round) {  // short r or s values must be padded
      const auto signature = identity->sign_challenge(challenge);
      ASSERT_TRUE(signature) << signature.error().message();
      // r and s take 32 bytes each, and 64 bytes in padded base64 are 22 groups of 4, or 88
      // characters. A DER signature would vary in length and fail here.
      ASSERT_EQ(signature->size(), 88U);
      EXPECT_TRUE(testing::verifies(identity->public_key(), challenge, *signature)) << challenge;
      // Over the decoded bytes, not the text.
      EXPECT_FALSE(testing::verifies(identity->public_key(), core::base64::encode(challenge), *signature));
    }
  }
}

TEST(PairingIdentity, ChallengesThatAreNotCanonicalBase64AreRefused) {
  MemoryKeyStore store;
  const auto identity = PairingIdentity::load_or_generate(store, client("Claude Code"));
  ASSERT_TRUE(identity);
  // In turn: a character outside the alphabet, missing padding, the URL-safe alphabet, a trailing
  // newline, and missing padding again. Lenient decoders take some of these, so the refusal has to
  // be strict.
  for (const std::string challenge : {"AAA*", "AAA", "AA-_", "QUJD\n", "QQ"}) {
    const auto signature = identity->sign_challenge(challenge);
    ASSERT_FALSE(signature) << challenge;
    EXPECT_EQ(signature.error().code(), "zevrindb_error");
    EXPECT_EQ(signature.error().message(), "server challenge is not valid base64") << challenge;
  }
}

// A stored key that cannot be used must end in an error and not in a new key, since replacing the
// item would lose what was stored.
TEST(PairingIdentity, UnusableStoredKeysAreReportedAndLeftInPlace) {
  struct Case {
    std::string stored;
    std::string message;
  };
  // The two messages mark two stages: text that is not canonical base64 is corrupt, while text
  // that decodes to something other than a P-256 key is not valid. QUJDRA would decode to "ABCD"
  // with its padding, yet counts as corrupt without it.
  const Case cases[] = {
      {"not base64!", "stored pairing key is corrupt"},
      {"QUJD", "stored pairing key is not a valid P-256 key"},  // canonical base64 of "ABC"
      {core::base64::encode(std::string("plain bytes, not a key")), "stored pairing key is not a valid P-256 key"},
      {other_curve_pkcs8(), "stored pairing key is not a valid P-256 key"},
      {"QUJDRA", "stored pairing key is corrupt"},  // padding missing
  };
  for (const auto& c : cases) {
    MemoryKeyStore store;
    // put() places the item directly and is not counted by adds(), which must still be 0 after the
    // load.
    store.put("pairing-key-p256:claude code", c.stored);
    const auto identity = PairingIdentity::load_or_generate(store, client("Claude Code"));
    ASSERT_FALSE(identity) << c.stored;
    EXPECT_EQ(identity.error().code(), "zevrindb_error");
    EXPECT_EQ(identity.error().message(), c.message) << c.stored;
    EXPECT_EQ(store.adds(), 0) << "no new key is made";
    EXPECT_EQ(store.items().at("pairing-key-p256:claude code"), c.stored);
  }
}

// The messages must come back exactly as the store gave them, with no prefix added by the identity
// code.
TEST(PairingIdentity, StoreFailuresPassThroughUnchanged) {
  MemoryKeyStore unreadable;
  unreadable.read_failure = McpFailure::error("OS keychain unavailable: no bus");
  const auto read = PairingIdentity::load_or_generate(unreadable, client("Claude Code"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "OS keychain unavailable: no bus");

  MemoryKeyStore unwritable;
  unwritable.write_failure = McpFailure::error("OS keychain write failed: disk full");
  const auto written = PairingIdentity::load_or_generate(unwritable, client("Claude Code"));
  // A key that could not be stored must not be handed out, because no later load would find it
  // again.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "OS keychain write failed: disk full");
  EXPECT_TRUE(unwritable.items().empty());
}

// Another process of the same client stored its key between our read and our
// add: that key is used and ours is dropped, so both pair with one key.
TEST(PairingIdentity, AKeyStoredFirstByAnotherProcessWins) {
  // This separate store serves only to produce a valid secret in the form another process would
  // have written.
  MemoryKeyStore winner_source;
  const auto winner = PairingIdentity::load_or_generate(winner_source, client("Claude Code"));
  ASSERT_TRUE(winner);
  const std::string winner_secret = winner_source.items().begin()->second;

  core::logging::LogCapture capture;
  MemoryKeyStore store;
  // The hook puts the other key in place after the read has found nothing and before the add,
  // which replays the race in a single thread.
  store.before_add = [&](MemoryKeyStore& s) { s.put("pairing-key-p256:claude code", winner_secret); };
  const auto identity = PairingIdentity::load_or_generate(store, client("Claude Code"));
  ASSERT_TRUE(identity) << identity.error().message();
  EXPECT_EQ(identity->public_key(), winner->public_key());
  EXPECT_EQ(store.items().at("pairing-key-p256:claude code"), winner_secret);
  // The key made here was dropped, so the message about a generated key must not appear.
  EXPECT_TRUE(capture.events("zevrindb_mcp::auth").empty());
}

// Each store() call builds a new object, so two loads in one test share only the file on disk,
// much as two processes would.
class KeychainStoreOnFile : public ::testing::Test {
 protected:
  // Must stay above mcp_dir_, whose initialiser uses it: members are initialised in the order of
  // their declaration.
  zevrindb::testing::TempDir dir_;
  std::filesystem::path mcp_dir_ = dir_.path() / "ZevrinDB" / "mcp";

  std::shared_ptr<KeyStore> store() const {
    auto made = make_key_store(std::string("file"), mcp_dir_);
    // Throws because the fatal gtest assertions can only be used in functions that return void.
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }
  // Parses the file afresh on each call and throws if it is missing or not JSON, so a key must
  // have been stored before.
  nlohmann::json document() const {
    std::ifstream in(mcp_dir_ / "keychain" / "keychain.json");
    return nlohmann::json::parse(in);
  }
};

TEST_F(KeychainStoreOnFile, KeysLiveUnderTheSidecarsOwnService) {
  const auto identity = PairingIdentity::load_or_generate(*store(), client("Claude Code"));
  ASSERT_TRUE(identity) << identity.error().message();
  const auto items = document()["items"];
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(items[0]["service"], std::string(keychain_service()));
  // Items must not land under this other service name.
  EXPECT_NE(items[0]["service"], "com.zevrin.zevrindb");
  EXPECT_EQ(items[0]["account"], "pairing-key-p256:claude code");
  // The permission bits must be exactly 0600: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(
      (std::filesystem::status(mcp_dir_ / "keychain" / "keychain.json").permissions() & std::filesystem::perms::all),
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A later process reads the same item.
  const auto again = PairingIdentity::load_or_generate(*store(), client("claude code"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key(), identity->public_key());
}

TEST_F(KeychainStoreOnFile, LayerFailuresGetTheirTexts) {
  // A document that cannot be read is never written over.
  std::filesystem::create_directories(mcp_dir_ / "keychain");
  std::ofstream(mcp_dir_ / "keychain" / "keychain.json") << "not json";
  // Only the prefix is fixed, as it tells a read failure from a write failure; the rest comes from
  // the layer below.
  const auto unreadable = PairingIdentity::load_or_generate(*store(), client("Claude Code"));
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message().starts_with("OS keychain read failed: ")) << unreadable.error().message();
  std::ifstream in(mcp_dir_ / "keychain" / "keychain.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not json");

  // The lock beside the document cannot be taken: nothing is written.
  std::filesystem::remove_all(mcp_dir_ / "keychain");
  // A directory in the lock's place cannot be opened for writing as a file, even by root, whom
  // permission bits would not stop. With the keychain directory gone, the read finds no item and
  // the load gets as far as the write.
  std::filesystem::create_directories(mcp_dir_ / "pairing-key.lock");
  const auto unwritable = PairingIdentity::load_or_generate(*store(), client("Claude Code"));
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().message().starts_with("OS keychain write failed: ")) << unwritable.error().message();
  EXPECT_FALSE(std::filesystem::exists(mcp_dir_ / "keychain" / "keychain.json"));

  // An unknown store name is an error that lists the accepted ones, not a silent fallback to one
  // of them.
  EXPECT_FALSE(make_key_store(std::string("keyring"), mcp_dir_));
  EXPECT_EQ(make_key_store(std::string("keyring"), mcp_dir_).error(),
            "ZEVRINDB_KEYCHAIN must be \"secret-service\" or \"file\", not \"keyring\"");
}

// Sidecars of one new client started at once: one key is stored and every
// process pairs with it.
TEST_F(KeychainStoreOnFile, ProcessesStartedTogetherShareOneKey) {
  constexpr int kProcesses = 6;
  // The starting gate: nothing is ever written to it, so each child blocks in read() until the
  // last write end is closed, and then sees end of file.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < kProcesses; ++i) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child inherits the gate's write end and must close its copy, or end of file would never
    // come and all children would wait forever.
    if (pid == 0) {
      ::close(go[1]);
      ::close(out[0]);
      char byte = 0;
      (void)::read(go[0], &byte, 1);  // all start when the parent closes the pipe
      // Even and odd children use different letter cases, so the race also covers two spellings
      // that map to one account.
      const auto identity =
          PairingIdentity::load_or_generate(*store(), client(i % 2 == 0 ? "New Client" : "NEW CLIENT"));
      // A failure travels through the same pipe as text, so the parent's length check can show its
      // message. Leaving through _exit() keeps the child from running the rest of the test and the
      // fixture's cleanup.
      const std::string text = identity ? identity->public_key() : "failed: " + identity.error().message();
      (void)::write(out[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(out[1]);
    // The parent's copy of the write end had to be closed first, since the read loop below ends
    // only when no writer is left.
    children.emplace_back(pid, out[0]);
  }
  ::close(go[0]);
  ::close(go[1]);
  std::set<std::string> keys;
  for (const auto& [pid, fd] : children) {
    std::string text;
    char buffer[256];
    // One read may return only part of the text, so it loops to end of file. Emptying the pipe
    // before waitpid() also means a child cannot hang on a full pipe while the parent waits for
    // it.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(text.size(), PairingIdentity::kPublicKeyTextLength) << text;
    keys.insert(text);
  }
  // Equal keys collapse in the set, so size 1 means that all six agree. The document is checked
  // too, because agreement alone would not reveal an extra stored item.
  EXPECT_EQ(keys.size(), 1U);
  EXPECT_EQ(document()["items"].size(), 1U);
}

}  // namespace
}  // namespace zevrindb::mcp
