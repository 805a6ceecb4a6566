// The proxy certificate store and the proxy leg's three verification modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "oracle_test_support.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_oracle/factory.hpp"
#include "zevrindb/driver_oracle/proxy_tls.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::driver_oracle {
namespace {

namespace fs = std::filesystem;
using testing::peer_info;
using tidewire::testing::json;
using tidewire::testing::OraclePeer;
using tidewire::testing::PeerOptions;
using tidewire::testing::serving;
using zevrindb::testing::ScopedEnv;
using zevrindb::testing::TempDir;

// A file that cannot be opened reads as empty text, which facts() then treats as a missing
// certificate or key.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Follows links and keeps only the permission bits, so the result compares directly with values
// such as 0600.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Looks at the path itself, not at a link's target. A file that was replaced by a new one gets
// another inode even if its text is the same.
ino_t inode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// What the files say about themselves: the names of the certificate, and
// whether the key is a P-256 key that fits it, signed with ECDSA-SHA256.
struct PairFacts {
  // Each entry is prefixed with "DNS " or "IP ", in the certificate's own order.
  std::vector<std::string> names;
  bool key_fits = false;
  bool p256 = false;
  bool ecdsa_sha256 = false;
};

// Reads both files back from disk instead of relying on the returned material, so the checks cover
// what was really written.
PairFacts facts(const ProxyTlsMaterial& material) {
  PairFacts out;
  const std::string cert_pem = read_file(material.cert_path);
  const std::string key_pem = read_file(material.key_path);
  // The BIOs read straight from the two strings without copying them; the strings are declared
  // first and so outlive them.
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(
      BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                                    BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr),
                                                   X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // If either file does not parse, the flags stay false and the names empty, and expect_fresh_pair
  // fails on them.
  if (!cert || !key) return out;
  // Compares the certificate's public key with the private key; two valid files from different
  // pairs do not pass.
  out.key_fits = X509_check_private_key(cert.get(), key.get()) == 1;
  char group[64] = {};
  std::size_t length = 0;
  // prime256v1 is OpenSSL's name for P-256.
  out.p256 =
      EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) == 1 && std::string(group) == "prime256v1";
  out.ecdsa_sha256 = X509_get_signature_nid(cert.get()) == NID_ecdsa_with_SHA256;
  // Returns a decoded copy that belongs to the caller, hence the free below, or null when the
  // certificate has no such extension; the loop and the free both cope with null.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      out.names.push_back("DNS " + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))));
    } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
      const unsigned char* ip = ASN1_STRING_get0_data(name->d.iPAddress);
      out.names.push_back(fmt::format("IP {}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// What every newly made pair must satisfy: exactly these names in this order, a fitting P-256 key,
// a key file and folder open to the owner alone, and a returned PEM text equal to the file.
void expect_fresh_pair(const ProxyTlsMaterial& material) {
  const PairFacts f = facts(material);
  EXPECT_THAT(f.names, ::testing::ElementsAre("IP 127.0.0.1", "DNS localhost", "DNS zevrindb-oracle-proxy"));
  EXPECT_TRUE(f.key_fits);
  EXPECT_TRUE(f.p256);
  EXPECT_TRUE(f.ecdsa_sha256);
  EXPECT_EQ(mode_of(material.key_path), 0600U);
  EXPECT_EQ(mode_of(material.cert_path.parent_path()), 0700U);
  EXPECT_EQ(read_file(material.cert_path), material.cert_pem);
}

TEST(ProxyTlsStoreTest, MakesAPairOnceAndReusesIt) {
  TempDir data;
  // Neither of the two folder levels exists yet, so the call has to create both.
  const fs::path dir = data.path() / "deeper" / "oracle-proxy-tls";
  auto first = ensure_self_signed_cert(dir);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->cert_path, dir / "proxy-cert.pem");
  EXPECT_EQ(first->key_path, dir / "proxy-key.pem");
  expect_fresh_pair(*first);

  // Equal text alone would not rule out that the file was written again; an unchanged inode shows
  // that it was not replaced.
  const ino_t cert_inode = inode_of(first->cert_path);
  auto second = ensure_self_signed_cert(dir);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->cert_pem, first->cert_pem);
  EXPECT_EQ(inode_of(second->cert_path), cert_inode);
}

// Each case plants files taken from two good pairs made elsewhere, so that the one flaw it names
// is the only reason to replace them.
TEST(ProxyTlsStoreTest, ReplacesPairsItCannotTrust) {
  TempDir other;
  auto elsewhere = ensure_self_signed_cert(other.path() / "elsewhere");
  ASSERT_TRUE(elsewhere);
  auto another = ensure_self_signed_cert(other.path() / "another");
  ASSERT_TRUE(another);

  struct Case {
    const char* name;
    // Called with a folder that exists and is still empty.
    std::function<void(const fs::path& dir)> plant;
  };
  const Case cases[] = {
      {"a lone certificate", [&](const fs::path& dir) { fs::copy_file(elsewhere->cert_path, dir / "proxy-cert.pem"); }},
      {"linked files",
       [&](const fs::path& dir) {
         // The targets are a matching pair, so only the fact that they are links can cause the
         // replacement.
         fs::create_symlink(elsewhere->cert_path, dir / "proxy-cert.pem");
         fs::create_symlink(elsewhere->key_path, dir / "proxy-key.pem");
       }},
      {"a group-writable key",
       [&](const fs::path& dir) {
         // Mode 0620 is read and write for the owner plus write for the group; that one group bit
         // is the flaw.
         fs::copy_file(elsewhere->cert_path, dir / "proxy-cert.pem");
         fs::copy_file(elsewhere->key_path, dir / "proxy-key.pem");
         ::chmod((dir / "proxy-key.pem").c_str(), 0620);
       }},
      {"a certificate owned by someone else",
       [&](const fs::path& dir) {
         fs::copy_file(elsewhere->cert_path, dir / "proxy-cert.pem");
         fs::copy_file(elsewhere->key_path, dir / "proxy-key.pem");
         // The effective user id plus one is sure to differ from the id the driver compares with;
         // giving a file to another user takes root rights.
         ASSERT_EQ(::chown((dir / "proxy-cert.pem").c_str(), ::geteuid() + 1, ::getegid()), 0)
             << "the test needs to give a file away (CI runs as root)";
       }},
      {"a key of another pair",
       [&](const fs::path& dir) {
         // Each file is valid by itself, and only the check of key against certificate can find
         // the mismatch.
         fs::copy_file(elsewhere->cert_path, dir / "proxy-cert.pem");
         fs::copy_file(another->key_path, dir / "proxy-key.pem");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const fs::path dir = data.path() / "oracle-proxy-tls";
    // Made with the process's default permissions, usually wider than 0700, so expect_fresh_pair
    // also shows that an existing folder gets tightened.
    fs::create_directories(dir);
    c.plant(dir);
    auto material = ensure_self_signed_cert(dir);
    ASSERT_TRUE(material) << material.error().message();
    // Every case planted the certificate of `elsewhere`, so a different text means that it was not
    // kept.
    EXPECT_NE(material->cert_pem, elsewhere->cert_pem);
    EXPECT_FALSE(fs::is_symlink(material->cert_path));
    EXPECT_FALSE(fs::is_symlink(material->key_path));
    expect_fresh_pair(*material);
    EXPECT_EQ(read_file(elsewhere->cert_path), elsewhere->cert_pem);  // a link's target is left alone
  }
}

TEST(ProxyTlsStoreTest, FolderThatIsAFileAndConcurrentFirstCalls) {
  TempDir data;
  std::ofstream(data.path() / "taken") << "a file";
  auto blocked = ensure_self_signed_cert(data.path() / "taken");
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().message(), ::testing::StartsWith("Connection failed: proxy TLS cert: create dir: "));

  const fs::path dir = data.path() / "oracle-proxy-tls";
  // Sized before the threads start and never resized, so each thread writes to its own element
  // without a lock.
  std::vector<std::string> pems(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < pems.size(); ++i) {
    threads.emplace_back([&, i] {
      auto material = ensure_self_signed_cert(dir);
      // A failing thread stores its error text instead, which would stand out from the PEM texts
      // of the others.
      pems[i] = material ? material->cert_pem : material.error().message();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(pems.begin(), pems.end()).size(), 1U);
  auto settled = ensure_self_signed_cert(dir);
  ASSERT_TRUE(settled);
  // Guards against all eight threads having failed with the same message, which the set of size
  // one would let through.
  EXPECT_EQ(settled->cert_pem, pems.front());
  expect_fresh_pair(*settled);
  // The two entries are the certificate and the key.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // no temporary file left
}

TEST(ProxyTlsStoreTest, FolderLivesInTheDataDirectory) {
  {
    ScopedEnv env("ZEVRINDB_DATA_DIR", "/var/lib/zdata");
    EXPECT_EQ(default_proxy_tls_dir(), fs::path("/var/lib/zdata/oracle-proxy-tls"));
  }
  // Unset, empty and not valid UTF-8 (the byte 0xff never occurs in it) all lead to the same
  // relative default folder.
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("/tmp/\xff")}) {
    ScopedEnv env("ZEVRINDB_DATA_DIR", unset);
    EXPECT_EQ(default_proxy_tls_dir(), fs::path("zevrindb-data/oracle-proxy-tls"));
  }
}

// The proxy leg: which certificate the driver accepts in each mode.
class ProxyLegTest : public ::testing::Test {
 protected:
  // With "self-signed" the peer presents a certificate of its own; with "given" it presents the
  // files named here.
  static PeerOptions peer_serving(const std::string& tls, const std::string& cert = "", const std::string& key = "") {
    PeerOptions o = serving(json::array());
    o.tls = tls;
    o.cert_file = cert;
    o.key_file = key;
    return o;
  }

  // Connects through the public factory with TLS required. The mode is fixed to thin so that an
  // Instant Client on the machine cannot change the path taken when `proxy` is false.
  static core::DbResult<std::unique_ptr<core::DatabaseDriver>> connect(const OraclePeer& peer,
                                                                       std::optional<core::ProxyTlsVerify> verify,
                                                                       std::optional<std::string> ca_path = {},
                                                                       bool proxy = true) {
    core::ConnectionInfo info = peer_info(peer);
    info.ssl_mode = core::SslMode::require;
    core::OracleAdvancedOptions options;
    options.use_proxy_auth = proxy;
    options.proxy_tls_verify = verify;
    options.proxy_tls_ca_path = std::move(ca_path);
    options.driver_mode = core::OracleDriverMode::Thin;
    info.advanced_options = core::AdvancedOptions(options);
    return OracleDriverFactory().create(info);
  }

  // Must come before data_dir_, whose initialiser uses its path; members are destroyed in reverse,
  // so the variable stops pointing at the folder before the folder goes.
  TempDir data_;
  ScopedEnv data_dir_{"ZEVRINDB_DATA_DIR", data_.path().string()};
  // Cleared so that a value from the outer environment cannot act as a pin in the tests that leave
  // the mode unset.
  ScopedEnv pinned_env_{"ZEVRINDB_ORACLE_PROXY_TLS_CA", std::nullopt};
};

// The wire client's own words for the failure the driver reported in its
// sanitised form, so that a failed connect says why.
std::string client_cause(const core::logging::LogCapture& capture) {
  // The last logged "err" field wins. The capture has to exist before the connect, or there is
  // nothing to find.
  std::string cause = "the client logged no cause";
  for (const auto& e : capture.events("zevrindb_driver_oracle::thin")) {
    if (auto err = e.field("err")) cause = "the client's error: " + *err;
  }
  return cause;
}

// The same text appears for any unclassified client failure, so it does not prove a certificate
// problem by itself; the tests pair it with a connect that works under a slightly different
// setting.
constexpr const char* kRefused =
    "Connection failed: Oracle thin client: connection error (set ZEVRINDB_RAW_ERRORS=1 for details)";

TEST_F(ProxyLegTest, NoneAcceptsAnyCertificateAndWarns) {
  // Has to be in place before the connect that logs the warning.
  core::logging::LogCapture capture;
  OraclePeer peer(peer_serving("self-signed"));
  auto driver = connect(peer, core::ProxyTlsVerify::None);
  ASSERT_TRUE(driver) << driver.error().message();
  // Confirms that the proxy sign-in really took place and not an ordinary logon.
  EXPECT_TRUE(peer.event("auth2")["proxy"].get<bool>());
  std::vector<std::string> warnings;
  for (const auto& e : capture.events()) {
    if (e.level == core::logging::Level::Warn) warnings.push_back(e.message);
  }
  EXPECT_THAT(warnings, ::testing::Contains(
                            "Oracle proxy TLS: certificate verification disabled (CERT_NONE); trust relies on the "
                            "WebRTC tunnel, not TLS cert identity"));
}

TEST_F(ProxyLegTest, SelfSignedPinsTheDriversOwnPair) {
  // Made before the peer starts, in the folder that the fixture's data directory leads to. The
  // driver later finds and reuses this pair, so the peer presents exactly the certificate that
  // gets pinned.
  auto material = ensure_self_signed_cert(default_proxy_tls_dir());
  ASSERT_TRUE(material);
  OraclePeer own(peer_serving("given", material->cert_path.string(), material->key_path.string()));
  core::logging::LogCapture capture;
  auto driver = connect(own, core::ProxyTlsVerify::SelfSigned);
  ASSERT_TRUE(driver) << driver.error().message();
  bool announced = false;
  for (const auto& e : capture.events()) {
    if (e.message.rfind("Oracle proxy self-signed TLS cert ready", 0) == 0) {
      announced = e.field("cert") == material->cert_path.string() && e.field("key") == material->key_path.string();
    }
  }
  EXPECT_TRUE(announced);

  // Also self-signed, but not the driver's own pair: the mode accepts one particular certificate,
  // not self-signed ones in general.
  OraclePeer stranger(peer_serving("self-signed"));
  auto refused = connect(stranger, core::ProxyTlsVerify::SelfSigned);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kRefused);
}

TEST_F(ProxyLegTest, CaFilePinsItsFirstCertificateAndNeedsAPath) {
  OraclePeer peer(peer_serving("self-signed"));
  auto pinned = connect(peer, core::ProxyTlsVerify::CaFile, peer.cert("self.pem"));
  ASSERT_TRUE(pinned) << pinned.error().message();
  // The same peer with another file as the pin: only the pinned certificate differs from the
  // connect that worked.
  auto other = connect(peer, core::ProxyTlsVerify::CaFile, peer.cert("server.pem"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), kRefused);

  OraclePeer untouched(peer_serving("self-signed"));
  for (const std::optional<std::string>& path : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto missing = connect(untouched, core::ProxyTlsVerify::CaFile, path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Connection failed: Oracle proxy TLS verify mode is 'ca-file' but no certificate path was provided");
  }
  // A connect that works is needed here because it yields the "accepted" event; its number 1 shows
  // that nothing came before it.
  ASSERT_TRUE(connect(untouched, core::ProxyTlsVerify::None));
  EXPECT_EQ(untouched.event("accepted")["conn"], 1);  // the refused attempts never connected
}

// Goes through three states of the variable against one peer: absent, where the roots refuse a
// self-signed certificate; naming the peer's certificate, which is then accepted; and empty, which
// counts as absent and is refused again.
TEST_F(ProxyLegTest, UnsetModePinsTheEnvironmentsFileElseTheRoots) {
  OraclePeer peer(peer_serving("self-signed"));
  auto roots = connect(peer, std::nullopt);
  ASSERT_FALSE(roots);
  EXPECT_EQ(roots.error().message(), kRefused);
  {
    ScopedEnv pinned("ZEVRINDB_ORACLE_PROXY_TLS_CA", peer.cert("self.pem"));
    core::logging::LogCapture capture;
    auto driver = connect(peer, std::nullopt);
    ASSERT_TRUE(driver) << driver.error().message() << "; " << client_cause(capture);
  }
  {
    ScopedEnv empty("ZEVRINDB_ORACLE_PROXY_TLS_CA", "");
    EXPECT_FALSE(connect(peer, std::nullopt));
  }
}

TEST_F(ProxyLegTest, WithoutProxySignInTheModeChangesNothing) {
  OraclePeer peer(peer_serving("self-signed"));
  // With proxy sign-in both settings would let this peer in: None takes any certificate, and
  // CaFile is given the right one. The refusals show that neither is consulted without it.
  for (const core::ProxyTlsVerify verify : {core::ProxyTlsVerify::None, core::ProxyTlsVerify::CaFile}) {
    auto driver = connect(peer, verify, peer.cert("self.pem"), false);
    ASSERT_FALSE(driver);
    EXPECT_EQ(driver.error().message(), kRefused);
  }
  // The driver's own pair is not created either when no proxy is involved.
  EXPECT_FALSE(fs::exists(default_proxy_tls_dir()));
}

}  // namespace
}  // namespace zevrindb::driver_oracle
