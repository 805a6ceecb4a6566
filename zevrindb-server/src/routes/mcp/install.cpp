/*
 * Offers the sidecar to MCP clients in two ways: install_config returns setup text, paths and
 * environment as JSON, and install_mcpb builds a bundle file and can start the system opener on
 * it. Both go through front_end_engine and then present_sidecar, which looks at the disk on each
 * call; a missing sidecar is a normal answer for the first and an error for the second. The bundle
 * is read, built and written by emit_bundle in one blocking job, whose text errors install_mcpb
 * turns into an internal error.
 */
#include "routes/mcp/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/random_uuid.hpp"
#include "routes/answers.hpp"
#include "routes/mcp/front_end.hpp"
#include "routes/mcp_records.hpp"
#include "routes/opener.hpp"
#include "zevrindb/core/app_dirs.hpp"
#include "zevrindb/core/app_version.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/mcp_discovery.hpp"
#include "zevrindb/core/mcp_install.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/sdk/private_dir.hpp"

namespace zevrindb::server::routes::mcp {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBundleName = "zevrindb-mcp.mcpb";

std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path_text(path)));
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path_text(path)));
  return bytes;
}

// Written under a new name created exclusively without following links, then
// renamed over the bundle name: a link planted there is replaced, never
// written through, and the opener never sees a half-written bundle.
std::expected<void, std::string> write_bundle(const fs::path& folder, const std::vector<std::uint8_t>& bytes) {
  // Kept in the target folder so that the rename stays within one file system; a random name per
  // call keeps two installs from sharing a temporary file.
  const fs::path temporary = folder / fmt::format(".{}.{}.tmp", kBundleName, random_uuid_v4(false));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("create {}: {}", path_text(temporary), std::strerror(errno)));
  std::size_t written = 0;
  // Holds the first errno that went wrong; later steps record theirs only while it is 0, so the
  // message names the original cause.
  int error = 0;
  // write may take fewer bytes than asked: if 4096 of 10000 go out, the next round starts at
  // offset 4096 with 5904 left.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that the bundle name is not moved onto contents the
  // system has yet to write out.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Runs after a failure too, since the descriptor would leak otherwise.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), (folder / kBundleName).c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    // Uses the saved value because unlink may have changed errno.
    return std::unexpected(fmt::format("write {}: {}", path_text(folder / kBundleName), std::strerror(error)));
  }
  return {};
}

// The bundle in the user's private folder; its absolute path.
std::expected<fs::path, std::string> emit_bundle(const fs::path& sidecar) {
  auto folder = sdk::prepare_private_dir("mcpb");
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::error_code error;
  // The opener gets the path as its only argument: absolute, so never an option.
  const fs::path absolute = fs::absolute(*folder, error);
  if (error) return std::unexpected(fmt::format("{}: {}", path_text(*folder), error.message()));
  auto binary = read_file(sidecar);
  if (!binary) return std::unexpected(std::move(binary.error()));
  auto bundle = core::mcp_install::build_mcpb(core::kAppVersion, *binary);
  if (!bundle) return std::unexpected(bundle.error().message());
  if (auto written = write_bundle(absolute, *bundle); !written) return std::unexpected(std::move(written.error()));
  return absolute / kBundleName;
}

}  // namespace

std::optional<fs::path> present_sidecar(const AppState& state) {
  if (!state.mcp_sidecar_path) return std::nullopt;
  std::error_code error;
  // The error_code overload returns false for a path that is missing or cannot be examined, where
  // the other would throw; a link to a regular file counts, as links are followed.
  if (!fs::is_regular_file(*state.mcp_sidecar_path, error)) return std::nullopt;
  return *state.mcp_sidecar_path;
}

// One-way: once invalid bytes are replaced, the text no longer names the file.
std::string path_text(const fs::path& path) { return core::lossy_utf8(path.native()); }

asio::awaitable<Response> install_config(const AppState& state, Request&, RouteInput&) {
  auto engine = front_end_engine(state, "/api/mcp/install/config");
  if (!engine) co_return error_answer(std::move(engine.error()));
  const auto sidecar = present_sidecar(state);
  // MCP clients start the sidecar with little more than HOME and PATH: what
  // else it needs to find this program must be in its configuration.
  const auto env = core::mcp_discovery::sidecar_environment();
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("sidecar_present");
  w.boolean(sidecar.has_value());
  w.key("sidecar_path");
  if (sidecar) {
    const std::string text = path_text(*sidecar);
    w.string(text);
    w.key("config");
    w.string(core::mcp_install::mcp_setup_instructions(text, env));
  } else {
    w.null();
    w.key("config");
    w.null();
  }
  w.key("env");
  w.begin_object();
  for (const auto& [name, value] : env) {
    w.key(name);
    w.string(value);
  }
  w.end_object();
  // The platform the bundle and the setup text are written for.
  w.key("platform");
  w.string("linux");
  // Shown to the user, who gives it to an MCP client that is set up by hand.
  w.key("data_dir");
  // A ZEVRINDB_DATA_DIR in the sidecar's environment wins over the default folder, so this field
  // agrees with the env object written above.
  const auto moved =
      std::find_if(env.begin(), env.end(), [](const auto& kv) { return kv.first == "ZEVRINDB_DATA_DIR"; });
  w.string(moved != env.end() ? moved->second : path_text(core::app_dirs::default_data_dir()));
  w.end_object();
  co_return data_answer(out);
}

asio::awaitable<Response> install_mcpb(const AppState& state, Request&, RouteInput&,
                                       const JsonBody<InstallMcpbRequest>& json_body) {
  const bool open = json_body->open;
  auto engine = front_end_engine(state, "/api/mcp/install/mcpb");
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto sidecar = present_sidecar(state);
  if (!sidecar) co_return error_answer(core::ZevrinDbError::not_found(std::string(kSidecarMissing)));

  // The work owns its path, and goes through run_blocking because reading, packing and fsync would
  // block the coroutine's thread.
  auto work = [sidecar = std::move(*sidecar)] { return emit_bundle(sidecar); };
  auto emitted = co_await core::run_blocking(std::move(work));
  if (!emitted) co_return error_answer(core::ZevrinDbError::internal("mcpb emission failed: " + emitted.error()));

  // By now the bundle is on disk, so an opener that fails is reported in open_error beside the
  // path and does not fail the request. With open false, opened is false and open_error stays
  // empty.
  bool opened = false;
  std::optional<std::string> open_error;
  if (open) {
    // The opener gets the native bytes, not path_text, which could name another file.
    auto starting = start_opener(emitted->native());
    auto started = co_await std::move(starting);
    opened = started.has_value();
    if (!started) open_error = std::move(started.error());
  }
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("path");
  w.string(path_text(*emitted));
  w.key("opened");
  w.boolean(opened);
  w.key("open_error");
  core::json::write_json(w, open_error);
  w.end_object();
  co_return data_answer(out);
}

}  // namespace zevrindb::server::routes::mcp
