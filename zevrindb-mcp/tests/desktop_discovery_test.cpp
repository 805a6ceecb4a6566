// Discovery against the real desktop program, headless, sharing one HOME with
// the sidecar side so both find the one discovery file.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "peer_fixture.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/mcp/discovery.hpp"
#include "zevrindb/testing/scoped_env.hpp"
#include "zevrindb/testing/wait_until.hpp"

// The process environment, declared here by hand as POSIX leaves that to the program.
extern char** environ;

namespace zevrindb::mcp {
namespace {

// Owns one child process: the constructor starts the desktop program, and the destructor asks it
// to end and waits until it has. Copying is deleted because two owners would signal and wait for
// the same pid.
class HeadlessDesktop {
 public:
  explicit HeadlessDesktop(const std::filesystem::path& home) {
    if (!std::filesystem::exists(ZEVRINDB_DESKTOP_PROGRAM)) {
      throw std::runtime_error(std::string("the desktop program was not built: ") + ZEVRINDB_DESKTOP_PROGRAM);
    }
    // The child sees these four variables and nothing else of the test's environment. HOME is the
    // directory the test side also uses, which is what makes both arrive at one discovery file.
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "ZEVRINDB_KEYCHAIN=file",
                                    "ZEVRINDB_OWNER_PROMPT=allow"};
    // These pointers lead into the strings held by env, so env must stay alive and unchanged until
    // posix_spawn has returned. The closing nullptr marks the end of the list.
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = ZEVRINDB_DESKTOP_PROGRAM;
    std::string headless = "--headless";
    char* argv[] = {program.data(), headless.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (home / "desktop.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so this must follow the open of stdout;
    // stderr then lands in desktop.out as well.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int started = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A throw from the constructor means the destructor never runs, so kill is not called with the
    // initial pid of -1, which would address far more than one process.
    if (started != 0) throw std::runtime_error("could not start the desktop program");
  }
  ~HeadlessDesktop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  HeadlessDesktop(const HeadlessDesktop&) = delete;
  HeadlessDesktop& operator=(const HeadlessDesktop&) = delete;

  // With WNOHANG, waitpid returns 0 at once while the child is still running; its pid or -1 counts
  // as ended.
  bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// A file that cannot be opened gives an empty string, so a failure message can use this without a
// check of its own.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(DesktopDiscovery, FreshFileValidatesAndARewrittenInstanceIsStale) {
  testing::TempDir home;
  // Both variables are set before the default path is asked for, since that call takes no
  // argument. XDG_DATA_HOME is absent from the child's list too, so HOME alone steers both sides.
  const zevrindb::testing::ScopedEnv home_env("HOME", home.path().string());
  const zevrindb::testing::ScopedEnv xdg_env("XDG_DATA_HOME", std::nullopt);
  const auto file = core::mcp_discovery::default_discovery_path();
  // Declared after home and the environment settings, so it is destroyed first and the program has
  // ended before they are undone.
  HeadlessDesktop desktop(home.path());

  // Generous deadline: a loaded machine starts the program slowly.
  // Stops early when the program has ended without writing it.
  zevrindb::testing::wait_until([&] { return std::filesystem::exists(file) || !desktop.running(); },
                                std::chrono::seconds(90));
  ASSERT_TRUE(std::filesystem::exists(file))
      << "no discovery file at " << file << ": " << read_all(home.path() / "desktop.out");
  // The file is replaced whole, so once it exists it parses.
  const Discovery discovery(file, "1.4.0");
  const auto hint = discovery.read_hint();
  ASSERT_TRUE(hint);
  const auto endpoint = discovery.validated_endpoint_blocking();
  ASSERT_TRUE(endpoint) << endpoint.error().message();
  EXPECT_EQ(endpoint->base_url, "http://127.0.0.1:" + std::to_string(hint->port));
  EXPECT_EQ(endpoint->instance_id, hint->instance_id);

  // Only the instance id changes; the port still leads to the running program. The refusal
  // therefore comes from comparing ids and not from a failed connection.
  auto stale = *hint;
  stale.instance_id += "-gone";
  testing::write_file(file, core::mcp_discovery::to_pretty_json(stale));
  // Capturing starts after the successful validation, so its events are not counted among those
  // expected to be exactly one.
  core::logging::LogCapture capture;
  const auto refused = discovery.validated_endpoint_blocking();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "zevrindb_not_running");
  const auto events = capture.events("zevrindb_mcp::discovery");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].message, "instance_id mismatch \u2014 stale discovery file");
}

}  // namespace
}  // namespace zevrindb::mcp
