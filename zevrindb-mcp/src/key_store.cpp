#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "zevrindb/keychain/keychain.hpp"
#include "zevrindb/mcp/auth.hpp"

namespace zevrindb::mcp {
namespace {

using os_keychain::KeychainFailure;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// An exclusive advisory lock on a file, held for the object's life.
class FileLock {
 public:
  static std::expected<FileLock, std::string> acquire(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("cannot open " + path.string() + ": " + errno_text(errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected("cannot lock " + path.string() + ": " + errno_text(error));
    }
    return FileLock(fd);
  }
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

McpFailure unavailable(const os_keychain::KeychainFailure& failure) {
  return McpFailure::error("OS keychain unavailable: " + failure.text());
}
McpFailure read_failed(const os_keychain::KeychainFailure& failure) {
  return McpFailure::error("OS keychain read failed: " + failure.text());
}
McpFailure write_failed(std::string_view description) {
  return McpFailure::error("OS keychain write failed: " + std::string(description));
}

}  // namespace

std::string_view keychain_service() noexcept { return ZEVRINDB_MCP_KEYCHAIN_SERVICE; }

std::string pairing_account(const ClientIdentity& identity) {
  return std::string(kPairingAccountPrefix) + identity.client_key;
}

KeychainStore::KeychainStore(std::shared_ptr<os_keychain::KeychainAccess> keychain, std::string service,
                             std::filesystem::path lock_path)
    : keychain_(std::move(keychain)), service_(std::move(service)), lock_path_(std::move(lock_path)) {}

std::expected<std::optional<core::SecretString>, McpFailure> KeychainStore::get(std::string_view account) {
  auto entry = keychain_->open(service_, account);
  if (!entry) return std::unexpected(unavailable(entry.error()));
  auto secret = (*entry)->read();
  if (secret) return std::optional<core::SecretString>(std::move(*secret));
  switch (secret.error().kind()) {
    case os_keychain::KeychainFailure::Kind::NotFound:
      return std::optional<core::SecretString>();
    case os_keychain::KeychainFailure::Kind::NoStorageAccess:
      return std::unexpected(unavailable(secret.error()));
    default:
      return std::unexpected(read_failed(secret.error()));  // ambiguity among them
  }
}

std::expected<KeyStore::AddOutcome, McpFailure> KeychainStore::add(std::string_view account, std::string_view secret) {
  const auto lock = FileLock::acquire(lock_path_);
  if (!lock) return std::unexpected(write_failed(lock.error()));
  auto entry = keychain_->open(service_, account);
  if (!entry) return std::unexpected(write_failed(entry.error().text()));
  auto added = (*entry)->add(secret);
  if (added) return AddOutcome::Added;
  if (added.error().kind() == os_keychain::KeychainFailure::Kind::AlreadyExists) return AddOutcome::AlreadyExists;
  return std::unexpected(write_failed(added.error().text()));
}

std::expected<std::shared_ptr<KeyStore>, std::string> make_key_store(const std::optional<std::string>& setting,
                                                                     const std::filesystem::path& discovery_dir) {
  const auto choice = os_keychain::parse_keychain_choice(setting);
  if (!choice) return std::unexpected(choice.error());
  return std::make_shared<KeychainStore>(os_keychain::make_keychain(*choice, discovery_dir),
                                         std::string(keychain_service()), discovery_dir / "pairing-key.lock");
}

}  // namespace zevrindb::mcp
