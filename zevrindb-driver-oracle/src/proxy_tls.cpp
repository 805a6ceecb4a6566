/*
 * Keeps a self-signed certificate and its private key in a folder and hands back their paths plus
 * the certificate text. ensure_self_signed_cert first tries the pair on disk, and only when that
 * is missing or unfit generates a new one and writes it, key before certificate. One mutex covers
 * that whole sequence within the process. Failures come back as connection errors that name the
 * step, built from errno for file work and from OpenSSL's error queue for generation.
 */
#include "zevrindb/driver_oracle/proxy_tls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::driver_oracle {

namespace {

namespace fs = std::filesystem;
using core::DbResult;
using core::ZevrinDbError;

constexpr const char* kCertFile = "proxy-cert.pem";
constexpr const char* kKeyFile = "proxy-key.pem";
// Multiplied out to 315,360,000 seconds below, which still fits a 32-bit long.
constexpr long kValidDays = 3650;

struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
// Frees the stack together with the names in it, so a name that was pushed must not be freed
// separately.
struct NamesFree {
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

ZevrinDbError step_error(std::string_view step, const std::error_code& code) {
  return ZevrinDbError::connection(fmt::format("proxy TLS cert: {}: {}", step, code.message()));
}

// Reads errno on entry, so nothing that may change it can run between the failed call and this
// one.
ZevrinDbError step_errno(std::string_view step) {
  return step_error(step, std::error_code(errno, std::generic_category()));
}

// Reports the oldest queued error and drops the rest, so a later failure does not pick up stale
// entries.
std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

ZevrinDbError generate_error() {
  return ZevrinDbError::connection(fmt::format("proxy TLS cert: generate: {}", openssl_error_text()));
}

std::optional<std::string> read_small_file(const fs::path& path) {
  // O_NOFOLLOW makes the open fail on a symlink even if one appeared after the lstat in
  // trusted_file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The limit is 1,048,576 bytes and is also tested on the final zero-byte read, so longer text
    // is never returned, though the buffer may briefly exceed it by one read.
    if (n < 0 || text.size() > 1 << 20) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// A file only this user could have written: regular (a link could point
// anywhere), ours, and not writable by group or others.
bool trusted_file(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // Modes 0600 and 0644 pass; 0664 fails on the group write bit.
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The certificate text when the folder holds a pair fit to reuse.
std::optional<std::string> reusable_pair(const fs::path& cert_path, const fs::path& key_path) {
  if (!trusted_file(cert_path) || !trusted_file(key_path)) return std::nullopt;
  auto cert_pem = read_small_file(cert_path);
  auto key_pem = read_small_file(key_path);
  if (!cert_pem || !key_pem) return std::nullopt;
  // These BIOs read the strings in place, so the strings must outlive them. The size cap in
  // read_small_file keeps the int casts in range.
  BioPtr cert_bio(BIO_new_mem_buf(cert_pem->data(), static_cast<int>(cert_pem->size())));
  BioPtr key_bio(BIO_new_mem_buf(key_pem->data(), static_cast<int>(key_pem->size())));
  if (!cert_bio || !key_bio) return std::nullopt;
  X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // Catches a rewrite that stopped halfway, with a new key beside the old certificate.
  const bool fits = cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
  // Runs before the result is tested, so a mismatched key is wiped as well.
  OPENSSL_cleanse(key_pem->data(), key_pem->size());
  // A failed parse leaves queue entries that generate_error would otherwise report as its own.
  ERR_clear_error();
  if (!fits) return std::nullopt;
  return cert_pem;
}

bool add_names(X509* cert) {
  std::unique_ptr<GENERAL_NAMES, NamesFree> names(sk_GENERAL_NAME_new_null());
  if (!names) return false;
  auto push = [&](const char* kind, const char* value) {
    GENERAL_NAME* name =
        a2i_GENERAL_NAME(nullptr, nullptr, nullptr, std::strcmp(kind, "IP") == 0 ? GEN_IPADD : GEN_DNS, value, 0);
    if (name == nullptr) return false;
    // The stack takes ownership only when the push succeeds; otherwise the name is still ours to
    // free.
    if (sk_GENERAL_NAME_push(names.get(), name) == 0) {
      GENERAL_NAME_free(name);
      return false;
    }
    return true;
  };
  if (!push("IP", "127.0.0.1") || !push("DNS", "localhost") || !push("DNS", "zevrindb-oracle-proxy")) return false;
  return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

// Declaring the destructor suppresses the implicit move, so returning a Pair copies it, and each
// copy wipes its own key text.
struct Pair {
  std::string cert_pem;
  std::string key_pem;
  ~Pair() { OPENSSL_cleanse(key_pem.data(), key_pem.size()); }
};

// The pointer leads into the BIO's own buffer, hence the copy; an empty BIO gives an empty string.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

DbResult<Pair> generate_pair() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(generate_error());
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return std::unexpected(generate_error());
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return std::unexpected(generate_error());
  serial[0] &= 0x7F;  // a positive serial
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial_bn(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
  // Points inside the certificate, which owns it, so it is not freed here.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // The chain stops at the first failure. Using the subject as issuer makes the certificate
  // self-signed, and signing comes last because the signature covers every field set before it.
  // X509_sign returns the signature's size, so failure is 0 rather than "not 1".
  if (!serial_bn || BN_to_ASN1_INTEGER(serial_bn.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("zevrindb-oracle-proxy"), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600) == nullptr ||
      X509_set_pubkey(cert.get(), key.get()) != 1 || !add_names(cert.get()) ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return std::unexpected(generate_error());
  }
  BioPtr cert_out(BIO_new(BIO_s_mem()));
  BioPtr key_out(BIO_new(BIO_s_mem()));
  // The key is written without a passphrase, leaving the file and folder modes to restrict access.
  if (!cert_out || !key_out || PEM_write_bio_X509(cert_out.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected(generate_error());
  }
  Pair pair;
  pair.cert_pem = bio_text(cert_out.get());
  pair.key_pem = bio_text(key_out.get());
  char* key_copy = nullptr;  // the memory BIO's copy of the key is wiped before it is freed
  if (const long size = BIO_get_mem_data(key_out.get(), &key_copy); size > 0) {
    OPENSSL_cleanse(key_copy, static_cast<std::size_t>(size));
  }
  return pair;
}

// Writes `text` to a fresh temporary file in the folder (0600, as mkstemp
// makes it), sets `mode` and renames it over `target`, so a reader never
// sees half a file and a planted link is replaced, not followed.
DbResult<void> write_replacing(const fs::path& target, std::string_view text, mode_t mode, std::string_view create_step,
                               std::string_view write_step) {
  // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
  // replaces the X's in this string, which then holds the real name.
  std::string temp = target.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(step_errno(create_step));
  auto fail = [&](std::string_view step) {
    // close and unlink may overwrite errno, which step_errno still has to read.
    const int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = saved;
    return std::unexpected(step_errno(step));
  };
  std::size_t done = 0;
  // A write may accept only part of the text, so the loop resumes at the first unwritten byte.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(write_step);
    done += static_cast<std::size_t>(n);
  }
  // fchmod gives the exact mode whatever the umask, and fsync puts the contents on disk before the
  // rename makes them visible.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(write_step);
  // Handled apart from fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return std::unexpected(step_errno(write_step));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return std::unexpected(step_errno(write_step));
  }
  return {};
}

// Without it two threads could interleave their renames and leave one's key beside the other's
// certificate.
std::mutex generation_mutex;

}  // namespace

// An unset, empty or non-UTF-8 variable falls back to zevrindb-data, relative to the working
// directory.
fs::path default_proxy_tls_dir() {
  const char* value = zevrindb::base::raw("ZEVRINDB_DATA_DIR");
  const bool usable = value != nullptr && *value != '\0' && core::is_valid_utf8(value);
  const fs::path base = usable ? fs::path(value) : fs::path("zevrindb-data");
  return base / kProxyTlsFolder;
}

DbResult<ProxyTlsMaterial> ensure_self_signed_cert(const fs::path& dir) {
  std::lock_guard lock(generation_mutex);
  ProxyTlsMaterial material{dir / kCertFile, dir / kKeyFile, {}};

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(step_error("create dir", ec));
  // create_directories leaves an existing folder's mode alone, so it is tightened on every call.
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(step_errno("create dir"));

  // Whatever makes the pair unfit falls through to generation, so unusable files are replaced
  // rather than reported.
  if (auto existing = reusable_pair(material.cert_path, material.key_path)) {
    material.cert_pem = std::move(*existing);
    return material;
  }

  auto pair = generate_pair();
  if (!pair) return std::unexpected(std::move(pair.error()));
  // The key goes first: until the certificate is renamed in, the old
  // certificate no longer fits and the pair is not reused.
  if (auto written = write_replacing(material.key_path, pair->key_pem, 0600, "create key", "write key"); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // If this write fails, the new key stays beside the old certificate, and the next call finds the
  // mismatch and generates again.
  if (auto written = write_replacing(material.cert_path, pair->cert_pem, 0644, "write cert", "write cert"); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // Only the certificate text leaves with the result; the key text is wiped when pair is
  // destroyed.
  material.cert_pem = std::move(pair->cert_pem);
  return material;
}

}  // namespace zevrindb::driver_oracle
