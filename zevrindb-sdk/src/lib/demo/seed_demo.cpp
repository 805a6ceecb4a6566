#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "lib/demo/demo_script.hpp"
#include "lib/engine_state.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/demo_database.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace fs = std::filesystem;

namespace {

// One demo file is written at a time, whoever asks.
AsyncMutex demo_seed_lock;

// SQLite keeps a database's transaction state in files beside it; a new
// database must not meet an old one's.
constexpr std::array<std::string_view, 3> kCompanions = {"-journal", "-wal", "-shm"};

std::string os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

core::ZevrinDbError remove_failed(int error) {
  return core::ZevrinDbError::internal(fmt::format("rm prior demo db: {}", os_error(error)));
}

// Removes the name without following a link; a folder there is an error.
std::expected<void, core::ZevrinDbError> remove_if_present(const fs::path& path) {
  struct stat seen{};
  if (::lstat(path.c_str(), &seen) != 0) return {};  // nothing readable there: nothing to remove
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(remove_failed(errno));
  return {};
}

std::expected<void, core::ZevrinDbError> remove_database(const fs::path& path) {
  if (auto removed = remove_if_present(path); !removed) return removed;
  for (const std::string_view suffix : kCompanions) {
    fs::path companion = path;
    companion += suffix;
    if (auto removed = remove_if_present(companion); !removed) return removed;
  }
  return {};
}

std::expected<void, std::string> make_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  // The demo folder is the user's own; any other folder is made as asked.
  if (parent == DemoDatabase::demo_dir()) return DemoDatabase::prepare_demo_dir();
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return std::unexpected(error.message());
  return {};
}

// An empty file, new at that name: never through a link, never an existing one.
std::expected<void, core::ZevrinDbError> create_empty(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(core::ZevrinDbError::internal(fmt::format("create demo db: {}", os_error(errno))));
  ::close(fd);
  return {};
}

// Opens the new file, runs the whole script in one execution, closes it.
boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> write_script(ZevrinDb& engine, fs::path path) {
  // The operation keeps a reference to the settings until it ends.
  const core::ConnectionInfo info = DemoDatabase::demo_connection_info(path);
  auto opening = engine.connector().connect_driver(info, false);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  std::shared_ptr<const core::DatabaseDriver> driver = std::move(*opened);
  auto seed = [driver] { return driver->seed_from_sql(detail::demo_script()); };
  if (auto ran = co_await core::run_blocking(std::move(seed)); !ran) co_return std::unexpected(std::move(ran.error()));
  auto close = [driver] { return driver->disconnect(); };
  co_return co_await core::run_blocking(std::move(close));
}

bool same_file(const std::string& host, const fs::path& path) {
  if (host == path.string()) return true;
  std::error_code error;
  return fs::equivalent(fs::path(host), path, error) && !error;
}

}  // namespace

DemoDatabase::Result<fs::path> DemoDatabase::seed_demo_chinook_db(fs::path path) {
  auto locking = demo_seed_lock.lock();
  AsyncMutex::Guard held = co_await std::move(locking);

  if (auto made = make_parent(path); !made) {
    co_return std::unexpected(core::ZevrinDbError::internal(fmt::format("create demo dir: {}", made.error())));
  }
  if (auto removed = remove_database(path); !removed) co_return std::unexpected(std::move(removed.error()));
  if (auto created = create_empty(path); !created) co_return std::unexpected(std::move(created.error()));

  // From here a failure leaves no half-written database behind.
  auto seeding = write_script(db_, path);
  if (auto done = co_await std::move(seeding); !done) {
    (void)remove_database(path);
    co_return std::unexpected(std::move(done.error()));
  }
  co_return path;
}

core::ConnectionInfo DemoDatabase::demo_connection_info(const fs::path& path) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Sqlite;
  info.host = path.string();
  return info;
}

bool DemoDatabase::sqlite_file_in_use(const fs::path& path, std::string_view except_token) const {
  return s_.sessions.any([&](const std::string& token, const ActiveSession& session) {
    if (token == except_token || !session.info.is_object()) return false;
    const auto* kind = session.info.as_object().find("database_type");
    const auto* host = session.info.as_object().find("host");
    if (kind == nullptr || !kind->is_string() || kind->as_string() != "sqlite") return false;
    return host != nullptr && host->is_string() && same_file(host->as_string(), path);
  });
}

}  // namespace zevrindb::sdk
