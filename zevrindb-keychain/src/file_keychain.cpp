// The keychain layer as one JSON document for machines without a Secret
// Service. Its only protection is the file's mode, which the start-up notice
// says plainly.
//
//   {"version": 1, "items": [{"service": "...", "account": "...", "data": "<base64>"}]}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "zevrindb/core/base64.hpp"
#include "keychain_attributes.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/unique_fd.hpp"
#include "zevrindb/keychain/keychain.hpp"

namespace zevrindb::os_keychain {

namespace {

namespace json = core::json;
using core::SecretString;
namespace base64 = core::base64;

struct FileItem {
  std::string service;
  std::string account;
  SecretString data;  // base64 of the item's bytes
};

// The one place where the encoded bytes reach the document.
struct ExposedCodec {
  static void write(json::Writer& w, const SecretString& value) { w.string(value.expose_secret()); }
  static void read(json::Reader& r, SecretString& value) { read_json(r, value); }
};

struct Document {
  std::uint32_t version = 1;
  std::vector<FileItem> items;
};

constexpr auto kItemShape =
    json::record("FileItem", json::required("service", &FileItem::service),
                 json::required("account", &FileItem::account), json::required<ExposedCodec>("data", &FileItem::data));
void write_json(json::Writer& w, const FileItem& item) { json::write_record(w, item, kItemShape); }
void read_json(json::Reader& r, FileItem& item) { json::read_record(r, item, kItemShape); }

constexpr auto kDocumentShape =
    json::record("Document", json::required("version", &Document::version), json::required("items", &Document::items));
void write_json(json::Writer& w, const Document& document) { json::write_record(w, document, kDocumentShape); }
void read_json(json::Reader& r, Document& document) { json::read_record(r, document, kDocumentShape); }

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Closes on scope exit.
using Fd = ::zevrindb::core::UniqueFd;

// A std::string holding secret text, wiped when it goes away.
struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.capacity()); }
};

// Every instance over every path shares one lock: each operation reads,
// changes and replaces the whole document.
std::mutex& file_mutex() {
  static std::mutex mutex;
  return mutex;
}

class FileStore {
 public:
  explicit FileStore(std::filesystem::path path) : path_(std::move(path)) {}

  // Empty when the file does not exist. A document that cannot be read is a
  // failure, never an empty store: writing over it would lose every secret.
  KeychainResult<Document> load() const {
    Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) return Document{};
      return std::unexpected(failure("cannot open", errno_text(errno)));
    }
    WipedText content;
    std::array<char, 8192> chunk{};
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        OPENSSL_cleanse(chunk.data(), chunk.size());
        return std::unexpected(failure("cannot read", errno_text(errno)));
      }
      if (n == 0) break;
      content.text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    OPENSSL_cleanse(chunk.data(), chunk.size());
    auto document = json::from_text<Document>(content.text);
    if (!document) return std::unexpected(failure("is not a valid keychain document", document.error().with_path()));
    if (document->version != 1) {
      return std::unexpected(failure("has an unknown version", std::to_string(document->version)));
    }
    return std::move(*document);
  }

  KeychainResult<void> save(const Document& document) const {
    const std::filesystem::path folder = path_.parent_path();
    if (auto made = make_private_folder(folder); !made) return made;
    WipedText text;
    json::TextWriter writer(text.text, json::TextWriter::Style::Pretty);
    // Room for the whole document up front, so growing leaves no stray copies.
    std::size_t estimate = 64;
    for (const auto& item : document.items)
      estimate += 64 + item.service.size() + item.account.size() + item.data.size();
    text.text.reserve(estimate * 2);
    write_json(writer, document);
    text.text.push_back('\n');
    return replace(folder, text.text);
  }

 private:
  KeychainFailure failure(std::string_view what, std::string_view detail) const {
    return KeychainFailure::platform(fmt::format("keychain file {} {}: {}", path_.string(), what, detail));
  }

  KeychainResult<void> make_private_folder(const std::filesystem::path& folder) const {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(failure("folder cannot be created", ec.message()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(failure("folder cannot be created", errno_text(errno)));
    }
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0) return std::unexpected(failure("folder cannot be read", errno_text(errno)));
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
      return std::unexpected(failure("folder cannot be made private", errno_text(errno)));
    }
    return {};
  }

  // Writes a temporary file of mode 0600 beside the document, flushes it and
  // renames it over the document; on failure the old document stays.
  KeychainResult<void> replace(const std::filesystem::path& folder, std::string_view bytes) const {
    std::array<unsigned char, 6> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
      return std::unexpected(failure("cannot be written", "the secure random source failed"));
    }
    std::string suffix;
    for (unsigned char byte : random) suffix += fmt::format("{:02x}", byte);
    const std::filesystem::path temp = folder / (".keychain-" + suffix + ".tmp");
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(failure("cannot be written", errno_text(errno)));
    auto done = fill(fd, bytes);
    if (done && ::rename(temp.c_str(), path_.c_str()) != 0) {
      done = std::unexpected(failure("cannot be written", errno_text(errno)));
    }
    if (!done) ::unlink(temp.c_str());
    return done;
  }

  KeychainResult<void> fill(Fd& fd, std::string_view bytes) const {
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(failure("cannot be written", errno_text(errno)));
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(failure("cannot be written", errno_text(errno)));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
      return std::unexpected(failure("cannot be written", errno_text(errno)));
    }
    return {};
  }

  std::filesystem::path path_;
};

auto find(Document& document, std::string_view service, std::string_view account) {
  return std::find_if(document.items.begin(), document.items.end(),
                      [&](const FileItem& item) { return item.service == service && item.account == account; });
}

KeychainResult<SecretString> decode_item(const FileItem& item) {
  auto bytes = base64::decode(item.data.expose_secret(), base64::Alphabet::Standard, base64::Padding::Required);
  if (!bytes) return std::unexpected(KeychainFailure::platform("keychain file holds an item that is not base64"));
  return std::move(*bytes);
}

class FileEntry final : public KeychainEntry {
 public:
  FileEntry(std::filesystem::path path, std::string service, std::string account)
      : store_(std::move(path)), service_(std::move(service)), account_(std::move(account)) {}

  KeychainResult<SecretString> read() override {
    return with_item([](Document&, auto it) -> KeychainResult<SecretString> {
      if (!it) return std::unexpected(KeychainFailure::not_found());
      return decode_item(**it);
    });
  }

  KeychainResult<void> write(std::string_view bytes) override { return put(bytes, /*replace=*/true); }
  KeychainResult<void> add(std::string_view bytes) override { return put(bytes, /*replace=*/false); }

  KeychainResult<void> remove() override {
    return with_item([&](Document& document, auto it) -> KeychainResult<void> {
      if (!it) return std::unexpected(KeychainFailure::not_found());
      document.items.erase(*it);
      return store_.save(document);
    });
  }

  KeychainResult<bool> exists() override {
    return with_item([](Document&, auto it) -> KeychainResult<bool> { return it.has_value(); });
  }

 private:
  using ItemRef = std::optional<std::vector<FileItem>::iterator>;

  // Runs `step` on the loaded document and this entry's item (none when
  // absent) while holding the file lock.
  template <typename Step>
  auto with_item(Step step) -> decltype(step(std::declval<Document&>(), ItemRef())) {
    const std::lock_guard lock(file_mutex());
    auto document = store_.load();
    if (!document) return std::unexpected(std::move(document.error()));
    const auto it = find(*document, service_, account_);
    return step(*document, it == document->items.end() ? ItemRef() : ItemRef(it));
  }

  KeychainResult<void> put(std::string_view bytes, bool replace) {
    return with_item([&](Document& document, auto it) -> KeychainResult<void> {
      if (it && !replace) return std::unexpected(KeychainFailure::already_exists());
      if (it) {
        (*it)->data = base64::encode_secret(bytes);
      } else {
        document.items.push_back(FileItem{service_, account_, base64::encode_secret(bytes)});
      }
      return store_.save(document);
    });
  }

  FileStore store_;
  std::string service_;
  std::string account_;
};

class FileKeychain final : public KeychainAccess {
 public:
  explicit FileKeychain(std::filesystem::path path) : path_(std::move(path)) {}

  KeychainResult<std::unique_ptr<KeychainEntry>> open(std::string_view service, std::string_view account) override {
    if (auto invalid = check_attributes(service, account)) return std::unexpected(std::move(*invalid));
    return std::make_unique<FileEntry>(path_, std::string(service), std::string(account));
  }

  KeychainResult<std::size_t> remove_service(std::string_view service) override {
    if (service.empty()) return std::unexpected(KeychainFailure::invalid_attribute("service", "cannot be empty"));
    const std::lock_guard lock(file_mutex());
    const FileStore store(path_);
    auto document = store.load();
    if (!document) return std::unexpected(std::move(document.error()));
    const std::size_t removed =
        std::erase_if(document->items, [&](const FileItem& item) { return item.service == service; });
    if (removed == 0) return std::size_t{0};
    if (auto saved = store.save(*document); !saved) return std::unexpected(std::move(saved.error()));
    return removed;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::filesystem::path file_keychain_path(const std::filesystem::path& data_dir) {
  return data_dir / "keychain" / "keychain.json";
}

std::shared_ptr<KeychainAccess> make_file_keychain(std::filesystem::path data_dir) {
  return std::make_shared<FileKeychain>(file_keychain_path(data_dir));
}

}  // namespace zevrindb::os_keychain
