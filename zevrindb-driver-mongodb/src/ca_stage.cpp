#include "zevrindb/driver_mongodb/ca_stage.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace zevrindb::driver_mongodb {

using core::ZevrinDbError;

namespace {

std::string openssl_reason() {
  const unsigned long code = ERR_peek_last_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

ZevrinDbError stage_failure(const std::error_code& error, const std::filesystem::path& path) {
  return ZevrinDbError::connection(
      fmt::format("failed to stage MongoDB TLS CA certificate: {} ({})", error.message(), path.string()));
}

}  // namespace

std::expected<void, ZevrinDbError> check_ca_text(std::string_view pem) {
  if (pem.find("PRIVATE KEY") != std::string_view::npos) {
    return std::unexpected(ZevrinDbError::connection(
        "MongoDB TLS CA field contains a private key; paste only the CA certificate (public material)"));
  }
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos) {
    return std::unexpected(
        ZevrinDbError::connection("MongoDB TLS CA certificate is not valid PEM (missing BEGIN CERTIFICATE block)"));
  }
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  int certificates = 0;
  while (true) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    X509_free(cert);
    ++certificates;
  }
  // Reading stops at the end of the text with "no start line"; anything else is a bad block.
  const unsigned long last = ERR_peek_last_error();
  const bool clean_end =
      certificates > 0 && ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  if (!clean_end) {
    return std::unexpected(ZevrinDbError::connection("MongoDB TLS configuration invalid: " + openssl_reason()));
  }
  ERR_clear_error();
  return {};
}

std::expected<StagedCa, ZevrinDbError> StagedCa::stage(std::string_view pem) {
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(stage_failure(error, directory));
  return stage_in(directory, pem);
}

std::expected<StagedCa, ZevrinDbError> StagedCa::stage_in(const std::filesystem::path& directory,
                                                          std::string_view pem) {
  std::string folder_template = (directory / "zevrindb-mongodb-ca-XXXXXX").string();
  if (::mkdtemp(folder_template.data()) == nullptr) {
    return std::unexpected(stage_failure(std::error_code(errno, std::generic_category()), folder_template));
  }
  StagedCa staged{std::filesystem::path(folder_template)};  // removes the folder on every failure below
  const std::filesystem::path path = staged.path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(stage_failure(std::error_code(errno, std::generic_category()), path));
  std::size_t written = 0;
  while (written < pem.size()) {
    const ssize_t n = ::write(fd, pem.data() + written, pem.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::error_code write_error(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(stage_failure(write_error, path));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(stage_failure(std::error_code(errno, std::generic_category()), path));
  return staged;
}

StagedCa::StagedCa(StagedCa&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}

StagedCa& StagedCa::operator=(StagedCa&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::exchange(other.folder_, {});
  }
  return *this;
}

StagedCa::~StagedCa() { remove(); }

void StagedCa::remove() noexcept {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace zevrindb::driver_mongodb
