#include "secrets_vault/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>
#include <cerrno>
#include <system_error>

#include <openssl/rand.h>

#include "zevrindb/core/private_folder.hpp"
#include "zevrindb/core/unique_fd.hpp"

namespace zevrindb::core::atomic_file {

namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Closes on scope exit; `release` hands the descriptor back for a checked close.
using Fd = ::zevrindb::core::UniqueFd;

std::optional<std::string> random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 6> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::nullopt;
  std::string out;
  for (unsigned char byte : raw) out.push_back(kAlphabet[byte % (sizeof(kAlphabet) - 1)]);
  return out;
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Everything after the temporary file exists; the caller removes it on failure.
std::expected<void, std::string> fill_and_rename(Fd& fd, const std::filesystem::path& temp,
                                                 const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes) {
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(errno_text(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return std::unexpected(errno_text(errno));
  if (::close(fd.release()) != 0) return std::unexpected(errno_text(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_if_exists(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::vector<std::uint8_t>>();
    return std::unexpected(errno_text(errno));
  }
  std::vector<std::uint8_t> content;
  std::array<std::uint8_t, 8192> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    content.insert(content.end(), chunk.begin(), chunk.begin() + n);
  }
  return content;
}

std::expected<void, std::string> write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (const std::error_code ec = make_private_folder(folder)) return std::unexpected(ec.message());

  // O_EXCL never reuses a name; a clash just draws another.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto suffix = random_suffix();
    if (!suffix) return std::unexpected(std::string("the secure random source failed"));
    const std::filesystem::path temp = folder / (".tmp" + *suffix);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno_text(errno));
    }
    auto done = fill_and_rename(fd, temp, target, bytes);
    if (!done) ::unlink(temp.c_str());
    return done;
  }
  return std::unexpected(errno_text(EEXIST));
}

}  // namespace zevrindb::core::atomic_file
