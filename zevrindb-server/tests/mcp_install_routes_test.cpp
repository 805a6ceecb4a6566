// The install routes over loopback: the setup text, the MCP bundle read back
// by Python's zipfile and unzip, handed to a recording opener, and the Claude
// Code registration driven against a fake `claude` first on PATH that records
// its argument vectors, found by Debian's real `which`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/mcp_world.hpp"
#include "support/scoped_env.hpp"
#include "zevrindb/core/app_dirs.hpp"
#include "zevrindb/core/app_version.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/mcp_install.hpp"

namespace zevrindb::server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zevrindb::testing::eventually;
using zevrindb::testing::TempDir;

// Creates missing parent folders and replaces earlier content. The inner block closes the stream
// before returning, which matters for the scripts: Linux refuses to execute a file that is still
// open for writing. The mode is set explicitly afterwards, so the umask has no say in it.
void write_file(const fs::path& path, std::string_view text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::permissions(path, mode);
}

// A file that cannot be opened reads as an empty string. Polling for the opener's record and
// reading an absent call log both rely on this.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the command through the shell and returns its standard output. A failed start gives an
// empty string and the exit status is dropped, so callers must judge by the text. Paths put into
// the command have to be quoted by the caller.
std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A private runtime folder, a sidecar file and a recording opener.
struct InstallRig {
  // Declaration order matters: the paths below are built from dir, so it must come first. The two
  // environment guards come last and are therefore destroyed before the folder.
  TempDir dir;
  fs::path runtime = dir.path() / "run";
  fs::path sidecar = dir.path() / "app" / "zevrindb-mcp";
  fs::path opened = dir.path() / "opened";
  fs::path bundle = runtime / "zevrindb" / "mcpb" / "zevrindb-mcp.mcpb";
  // The length is given because the bytes contain a NUL, at which a plain C-string constructor
  // would stop after 13 bytes. 22 is the 21 characters written plus the literal's closing NUL. The
  // literal is split after \x7f because the escape would otherwise swallow the E as another hex
  // digit.
  std::string sidecar_bytes = std::string(
      "\x7f"
      "ELF sidecar \0\xff bytes",
      22);
  std::optional<ScopedEnv> runtime_env;
  std::optional<ScopedEnv> opener_env;

  InstallRig() {
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms(0700));
    write_file(sidecar, sidecar_bytes, fs::perms(0755));
    // The script appends the number of arguments and then each argument on its own line, so a
    // single argument /x is recorded as "1" and "/x". A path split in two would show up in the
    // count.
    write_file(dir.path() / "opener",
               "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" +
                   opened.string() + "'\n",
               fs::perms(0755));
    // Set only now, when the runtime folder and the opener script already exist.
    runtime_env.emplace("XDG_RUNTIME_DIR", runtime.string());
    opener_env.emplace("ZEVRINDB_OPENER", (dir.path() / "opener").string());
  }
};

// The expected text is spelled out here instead of being taken from the program, so any change of
// its wording fails the test.
std::string setup_text(const std::string& path) {
  return "Please configure the ZevrinDB MCP server in this client.\n\nName: zevrindb\nTransport: stdio\nCommand: " +
         path +
         "\n\nDetermine the correct MCP configuration format and file location for this client. Add the server and "
         "enable it for this client.";
}

// Opens a new session for each call, so the tests need not carry one along.
ClientResponse session_call(McpWorld& mcp, std::string_view method, std::string_view target,
                            std::string_view body = {}) {
  return mcp.world().send(method, target, mcp.world().as(mcp.world().open_session()), body);
}

// A data folder elsewhere than the default: the sidecar is told where, since
// MCP clients hand it no environment of the program's.
TEST(McpInstallRoutes, TheSetupTextListsTheDataFolderWhenItIsNotTheDefault) {
  InstallRig rig;
  // With HOME inside the rig and XDG_DATA_HOME unset, the default data folder is
  // .local/share/ZevrinDB under the rig, which is what "usual" spells out.
  const ScopedEnv home("HOME", rig.dir.path().string());
  const ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  struct Case {
    std::optional<std::string> data_dir;
    json env;
    std::string shown;  // the folder the page lists
  };
  const std::string elsewhere = (rig.dir.path() / "elsewhere").string();
  const std::string usual = (rig.dir.path() / ".local/share/ZevrinDB").string();
  // The default folder named explicitly, even with a trailing slash, still counts as the default:
  // env stays empty and the slash is not shown. Only the folder elsewhere has to be passed on to
  // the sidecar.
  const Case cases[] = {
      {std::nullopt, json::object(), usual},
      {usual + "/", json::object(), usual},
      {elsewhere, {{"ZEVRINDB_DATA_DIR", elsewhere}}, elsewhere},
  };
  for (const Case& c : cases) {
    // Must be set before the world is built, so that the server starts under it; nullopt leaves
    // the variable unset.
    const ScopedEnv data("ZEVRINDB_DATA_DIR", c.data_dir);
    McpWorld mcp({.sidecar = rig.sidecar});
    const json data_answer = body_of(session_call(mcp, "GET", "/api/mcp/install/config")).at("data");
    EXPECT_EQ(data_answer.at("env"), c.env) << c.data_dir.value_or("unset");
    EXPECT_EQ(data_answer.at("data_dir"), c.shown) << c.data_dir.value_or("unset");
    const std::string config = data_answer.at("config");
    // Compares two yes-or-no values, so the Environment line must be present when env has an entry
    // and absent when it is empty.
    EXPECT_EQ(config.find("Environment: ZEVRINDB_DATA_DIR=" + elsewhere + "\n") != std::string::npos, !c.env.empty())
        << config;
  }
}

TEST(McpInstallRoutes, TheSetupTextNamesTheSidecarWhileItsFileIsThere) {
  InstallRig rig;
  // Unset for this test, so env is expected to be empty and data_dir to be the default.
  const ScopedEnv default_data("ZEVRINDB_DATA_DIR", std::nullopt);
  const std::string usual = core::app_dirs::default_data_dir().string();
  // A folder name that is not valid UTF-8.
  const fs::path odd = rig.dir.path() / "caf\xe9" / "zevrindb-mcp";
  write_file(odd, "x", fs::perms(0755));
  struct Case {
    fs::path sidecar;
    std::string text;
  };
  // The lone byte e9 is not valid UTF-8, which JSON text requires, so the answer shows the
  // replacement character (ef bf bd) in its place. sidecar_present is still true, so the file is
  // looked up by its real name and not by the altered text.
  const Case cases[] = {
      {rig.sidecar, rig.sidecar.string()},
      {odd, (rig.dir.path() / "caf\xef\xbf\xbd" / "zevrindb-mcp").string()},
  };
  for (const Case& c : cases) {
    McpWorld mcp({.sidecar = c.sidecar});
    const auto answer = session_call(mcp, "GET", "/api/mcp/install/config");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(body_of(answer), (json{{"data",
                                      {{"sidecar_present", true},
                                       {"sidecar_path", c.text},
                                       {"config", setup_text(c.text)},
                                       {"env", json::object()},
                                       {"platform", "linux"},
                                       {"data_dir", usual}}}}));
    // The comparison above ignores the order of keys, so the raw text is checked to begin with
    // these two.
    EXPECT_EQ(answer.body.find(R"({"data":{"sidecar_present":true,"sidecar_path":)"), 0u);
  }

  McpWorld mcp({.sidecar = rig.sidecar});
  // Deleted while the server is running: the answer changes to false, so the file is looked for on
  // request and not just once at the start.
  fs::remove(rig.sidecar);
  EXPECT_EQ(
      session_call(mcp, "GET", "/api/mcp/install/config").body,
      R"({"data":{"sidecar_present":false,"sidecar_path":null,"config":null,"env":{},"platform":"linux","data_dir":)" +
          json(usual).dump() + "}}");
  const auto bundle = session_call(mcp, "POST", "/api/mcp/install/mcpb", "{}");
  EXPECT_EQ(bundle.status, 404u);
  EXPECT_EQ(error_of(bundle).at("message"), "Not found: MCP sidecar binary is not bundled with this build");
  // A world given no sidecar path at all reports the same as one whose file has gone.
  McpWorld none;
  EXPECT_EQ(body_of(session_call(none, "GET", "/api/mcp/install/config")).at("data").at("sidecar_present"), false);
}

TEST(McpInstallRoutes, TheBundleIsWrittenPrivatelyAndHandedToTheOpener) {
  InstallRig rig;
  McpWorld mcp({.sidecar = rig.sidecar});
  // Links planted where the bundle could have been written: neither is followed.
  const fs::path victim = rig.dir.path() / "victim";
  write_file(victim, "keep me");
  // Makes the rig the temporary folder, so a bundle written there under its plain name would also
  // run into a planted link.
  const ScopedEnv tmp("TMPDIR", rig.dir.path().string());
  fs::create_symlink(victim, rig.dir.path() / "zevrindb-mcp.mcpb");
  fs::create_directories(rig.bundle.parent_path());
  // This link sits at the bundle's final path. Writing through it would overwrite the victim, so
  // the route has to replace the link itself with a regular file.
  fs::create_symlink(victim, rig.bundle);

  const auto answer = session_call(mcp, "POST", "/api/mcp/install/mcpb", "{}");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.body, R"({"data":{"path":")" + rig.bundle.string() + R"(","opened":true,"open_error":null}})");
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(rig.bundle));
  // The test created this folder without asking for a mode, so the route has to bring an existing
  // folder to 0700 and not just a new one.
  EXPECT_EQ(fs::status(rig.bundle.parent_path()).permissions(), fs::perms(0700));
  // The opener got the absolute path as its one argument.
  ASSERT_TRUE(eventually([&] { return read_file(rig.opened) == "1\n" + rig.bundle.string() + "\n"; }))
      << read_file(rig.opened);

  // Exactly two entries, with their modes, read back by Python and by unzip.
  const std::string listed = capture(
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist(): print(i.filename, oct((i.external_attr >> 16) & 0o777))\n"
      "sys.stdout.write(z.read(\"manifest.json\").decode())\n"
      "open(sys.argv[2], \"wb\").write(z.read(\"server/zevrindb-mcp\"))' '" +
      rig.bundle.string() + "' '" + (rig.dir.path() / "unpacked").string() + "'");
  // The upper 16 bits of a zip entry's external attributes hold its Unix mode, which the script
  // prints in octal. The output is these two lines followed by the manifest text, so cutting off
  // the head leaves pure JSON.
  const std::string head = "manifest.json 0o644\nserver/zevrindb-mcp 0o755\n";
  ASSERT_EQ(listed.substr(0, head.size()), head) << listed;
  // Both sides are parsed, so spacing and key order do not matter, only the content.
  EXPECT_EQ(json::parse(listed.substr(head.size())),
            json::parse(core::json::to_compact(core::mcp_install::mcpb_manifest(core::kAppVersion))));
  // The sidecar's bytes include a NUL and an ff, so a copy treated as text anywhere on the way
  // would differ.
  EXPECT_EQ(read_file(rig.dir.path() / "unpacked"), rig.sidecar_bytes);
  const std::string unzip = capture("unzip -Z '" + rig.bundle.string() + "'");
  EXPECT_NE(unzip.find("-rw-r--r--"), std::string::npos) << unzip;
  EXPECT_NE(unzip.find("-rwxr-xr-x"), std::string::npos) << unzip;
  EXPECT_NE(unzip.find("2 files"), std::string::npos) << unzip;

  // Again without opening: one bundle, no temporary file left, no opener run.
  fs::remove(rig.opened);
  EXPECT_EQ(session_call(mcp, "POST", "/api/mcp/install/mcpb", R"({"open":false})").body,
            R"({"data":{"path":")" + rig.bundle.string() + R"(","opened":false,"open_error":null}})");
  // The whole listing must equal this one name, so a leftover temporary file under any name fails
  // the test.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(rig.bundle.parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"zevrindb-mcp.mcpb"});
  // The earlier record was deleted before the call, so a file here could only come from a new run
  // of the opener.
  EXPECT_FALSE(fs::exists(rig.opened));

  // An opener that cannot start: still written, not opened, the reason given.
  const ScopedEnv missing("ZEVRINDB_OPENER", (rig.dir.path() / "no-opener").string());
  // The variable was changed while the server was running, so the opener is looked up for each
  // request. A failed start is reported inside a normal answer, because the bundle has been
  // written by then.
  const json failed = body_of(session_call(mcp, "POST", "/api/mcp/install/mcpb", R"({"open":true})")).at("data");
  EXPECT_EQ(failed.at("opened"), false);
  EXPECT_EQ(failed.at("open_error"),
            "cannot start " + (rig.dir.path() / "no-opener").string() + ": No such file or directory");
  // A string is refused and not converted to a boolean.
  EXPECT_EQ(session_call(mcp, "POST", "/api/mcp/install/mcpb", R"({"open":"yes"})").status, 422u);
}

TEST(McpInstallRoutes, APrivateFolderThatIsALinkIsRefused) {
  InstallRig rig;
  McpWorld mcp({.sidecar = rig.sidecar});
  const fs::path elsewhere = rig.dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(rig.runtime / "zevrindb");
  // Here the folder itself is the link, not the file in it. A link at the bundle's path is
  // replaced, but a linked folder would carry the write elsewhere, so the route gives up.
  fs::create_symlink(elsewhere, rig.runtime / "zevrindb" / "mcpb");
  const auto answer = session_call(mcp, "POST", "/api/mcp/install/mcpb", R"({"open":false})");
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(error_of(answer).at("message"), "Internal error");
  // The caller sees just a general error, so the empty folder is the evidence that nothing was
  // written through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A fake `claude` that records each argument vector (one argument a line, then
// "--end--") and answers `mcp get` from the file "get_output" with the status
// in "get_status"; `mcp add` exits with the status in "add_status".
struct ClaudeRig : InstallRig {
  fs::path bin = dir.path() / "bin";
  fs::path calls = bin / "calls";
  std::optional<ScopedEnv> path_env;

  explicit ClaudeRig(bool with_claude = true) {
    fs::create_directories(bin);
    if (with_claude) {
      // The fake chooses by its second argument, since the first is "mcp". Missing files mean
      // empty output and status 0, so a test writes only what it wants to change. Its remove
      // always fails with 1, as for a name that is not registered, so an install has to carry on
      // past that.
      write_file(bin / "claude",
                 "#!/bin/sh\n"
                 "dir=$(dirname \"$0\")\n"
                 "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --end--; } >> \"$dir/calls\"\n"
                 "case \"$2\" in\n"
                 "  get) cat \"$dir/get_output\" 2>/dev/null; exit $(cat \"$dir/get_status\" 2>/dev/null || echo 0);;\n"
                 "  add) echo 'Added stdio MCP server zevrindb'; echo 'note' >&2;"
                 " exit $(cat \"$dir/add_status\" 2>/dev/null || echo 0);;\n"
                 "  remove) echo 'No MCP server named zevrindb' >&2; exit 1;;\n"
                 "esac\n",
                 fs::perms(0755));
    }
    // The rig's folder comes first, so its fakes hide installed programs of the same name. The
    // system folders stay because the scripts need cat and dirname and the lookup needs which.
    path_env.emplace("PATH", bin.string() + ":/usr/bin:/bin");
  }

  // The recorded argument vectors, without the program name.
  std::vector<std::vector<std::string>> recorded() const {
    // Starts with one empty vector and opens another at each "--end--", so the last is always a
    // spare. The lines mcp, get, zevrindb, --end-- give one full vector and one empty one, and
    // pop_back leaves the full one. A missing file gives no vectors.
    std::vector<std::vector<std::string>> all(1);
    std::istringstream in(read_file(calls));
    for (std::string line; std::getline(in, line);) {
      if (line == "--end--")
        all.emplace_back();
      else
        all.back().push_back(line);
    }
    all.pop_back();
    return all;
  }
};

// The exact vectors expected. Removing and adding both name the user scope, so the entry taken
// away is the kind that is then added.
const std::vector<std::string> kGet = {"mcp", "get", "zevrindb"};
const std::vector<std::string> kRemove = {"mcp", "remove", "-s", "user", "zevrindb"};

// The "--" ends the options, so whatever follows is taken as the command to register.
std::vector<std::string> add_args(const std::string& path) {
  return {"mcp", "add", "-s", "user", "zevrindb", "--", path};
}

TEST(ClaudeCodeRoutes, RegistrationFollowsWhatClaudeReports) {
  struct Case {
    const char* label;
    std::string get_output;  // {} stands for the sidecar path
    int get_status;
    bool installed;
  };
  // Installed means that get exits with 0 and a "Command:" line holds exactly the sidecar path
  // once surrounding blanks and the carriage return are trimmed. The label's case counts, a
  // trailing slash makes it another path, and a matching line does not help when get fails.
  const Case cases[] = {
      {"same path, indented, CRLF", "zevrindb:\r\n  Scope: User\r\n  Command: {}  \r\n  Args:\r\n", 0, true},
      {"another path", "zevrindb:\n  Command: /opt/other/zevrindb-mcp\n", 0, false},
      {"lower-case line only", "zevrindb:\n  command: {}\n", 0, false},
      {"a trailing slash", "  Command: {}/\n", 0, false},
      {"not registered", "No MCP server found with name: zevrindb\n", 1, false},
      {"registered but get fails", "  Command: {}\n", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClaudeRig rig;
    McpWorld mcp({.sidecar = rig.sidecar});
    std::string output = c.get_output;
    // Puts the rig's own sidecar path in place of the two characters {}; outputs without them are
    // used as they are.
    if (const auto at = output.find("{}"); at != std::string::npos) output.replace(at, 2, rig.sidecar.string());
    write_file(rig.bin / "get_output", output);
    write_file(rig.bin / "get_status", std::to_string(c.get_status));

    const auto status = session_call(mcp, "GET", "/api/mcp/install/claude-code");
    EXPECT_EQ(status.body, std::string(R"({"data":{"available":true,"already_installed":)") +
                               (c.installed ? "true" : "false") + R"(,"timed_out":false}})");
    // Drops what the status request recorded, so that recorded() below holds the calls of the
    // install alone.
    fs::remove(rig.calls);
    const auto installed = session_call(mcp, "POST", "/api/mcp/install/claude-code");
    ASSERT_EQ(installed.status, 200u) << installed.body;
    if (c.installed) {
      EXPECT_EQ(installed.body, R"({"data":{"already_installed":true,"exit_code":0,"stdout":"","stderr":""}})");
      // An entry that already matches is left alone: get is the one call made, and nothing is
      // removed or added.
      EXPECT_EQ(rig.recorded(), (std::vector<std::vector<std::string>>{kGet}));
    } else {
      EXPECT_EQ(
          installed.body,
          R"({"data":{"already_installed":false,"exit_code":0,"stdout":"Added stdio MCP server zevrindb\n","stderr":"note\n"}})");
      // The old entry is removed before the new one is added. The fake's remove exits with 1 and
      // writes to stderr, yet the answer has exit_code 0 and only add's output, so remove's result
      // is passed over.
      EXPECT_EQ(rig.recorded(), (std::vector<std::vector<std::string>>{kGet, kRemove, add_args(rig.sidecar)}));
    }
  }
}

TEST(ClaudeCodeRoutes, APathWithSpacesStaysOneArgumentAndAFailedAddIsReported) {
  ClaudeRig rig;
  // A shell would split this path at the spaces and the semicolon, so it arrives whole only if the
  // arguments are handed over as a vector.
  const fs::path spaced = rig.dir.path() / "My Apps" / "-x; echo" / "zevrindb-mcp";
  write_file(spaced, "x", fs::perms(0755));
  McpWorld mcp({.sidecar = spaced});
  write_file(rig.bin / "add_status", "3");
  const auto answer = session_call(mcp, "POST", "/api/mcp/install/claude-code");
  // A failed add is still a 200 answer; the failure shows in exit_code, here the 3 that the fake
  // was told to return.
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(body_of(answer).at("data").at("exit_code"), 3);
  // The add is the last call made, so back() is its vector, with the spaced path as one element.
  EXPECT_EQ(rig.recorded().back(), add_args(spaced));
}

TEST(ClaudeCodeRoutes, WithoutClaudeOnThePathNothingRuns) {
  // The rig's folder stays empty but still leads PATH. The test relies on there being no claude in
  // /usr/bin or /bin on the machine.
  ClaudeRig rig(false);
  McpWorld mcp({.sidecar = rig.sidecar});
  EXPECT_EQ(session_call(mcp, "GET", "/api/mcp/install/claude-code").body,
            R"({"data":{"available":false,"already_installed":false,"timed_out":false}})");
  const auto install = session_call(mcp, "POST", "/api/mcp/install/claude-code");
  EXPECT_EQ(install.status, 404u);
  EXPECT_EQ(error_of(install).at("message"), "Not found: claude CLI not found on PATH");

  // With claude but no sidecar: found, not installed; the install refuses.
  ClaudeRig with_claude;
  // with_claude set PATH after rig did, so its folder is now the one searched first. This world is
  // given no sidecar path.
  McpWorld no_sidecar;
  EXPECT_EQ(session_call(no_sidecar, "GET", "/api/mcp/install/claude-code").body,
            R"({"data":{"available":true,"already_installed":false,"timed_out":false}})");
  const auto refused = session_call(no_sidecar, "POST", "/api/mcp/install/claude-code");
  EXPECT_EQ(refused.status, 404u);
  EXPECT_EQ(error_of(refused).at("message"), "Not found: MCP sidecar binary is not bundled with this build");
  // The status reported claude as available without running it, and the install refused before any
  // call, so no record was made.
  EXPECT_FALSE(fs::exists(with_claude.calls));
}

// A process that was killed but not yet reaped still has its /proc entry, so this also checks the
// reaping. An empty pid counts as gone, which is why the caller first asserts that the lookup's
// pid was recorded.
bool process_gone(const std::string& pid) { return pid.empty() || !fs::exists("/proc/" + pid); }

TEST(ClaudeCodeRoutes, AHungLookupIsKilledAtItsLimitWithNothingLeftBehind) {
  ClaudeRig rig;
  // A `which` that never answers, with a child of its own holding the pipes.
  write_file(rig.bin / "which",
             "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/which.pid\"\nsleep 300 &\n"
             "echo $! > \"$(dirname \"$0\")/sleep.pid\"\nwait\n",
             fs::perms(0755));
  McpWorld mcp({.sidecar = rig.sidecar});
  // The fake which hides the real one, as its folder comes first on PATH. The request can end only
  // when the server gives up on it, which timed_out then reports apart from a plain "not found".
  const auto status = session_call(mcp, "GET", "/api/mcp/install/claude-code");
  EXPECT_EQ(status.body, R"({"data":{"available":false,"already_installed":false,"timed_out":true}})");
  // echo ends the pid with a newline, which would make the /proc path name nothing and let the
  // check pass wrongly.
  const auto trimmed = [](std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  const std::string which_pid = trimmed(read_file(rig.bin / "which.pid"));
  const std::string sleep_pid = trimmed(read_file(rig.bin / "sleep.pid"));
  ASSERT_FALSE(which_pid.empty());
  // The child was reaped before the answer; its own child was killed with it.
  EXPECT_TRUE(process_gone(which_pid)) << which_pid;
  // Polled, unlike the check above: once its parent is dead this process is reaped by the system
  // and not by the server, which may take a moment.
  EXPECT_TRUE(eventually([&] { return process_gone(sleep_pid); })) << sleep_pid;

  // A lookup that timed out is an internal error here and not the 404 for a missing claude,
  // because it is not known whether claude is there.
  const auto install = session_call(mcp, "POST", "/api/mcp/install/claude-code");
  EXPECT_EQ(install.status, 500u);
  EXPECT_EQ(error_of(install).at("message"), "Internal error");
  EXPECT_FALSE(fs::exists(rig.calls));
}

TEST(McpInstallRoutes, WithoutTheBridgeEachRouteIsNotFoundByItsPath) {
  InstallRig rig;
  // The sidecar is present, so a 404 that names the route can only come from the missing bridge
  // and not from a missing file.
  McpWorld mcp({.bridge_available = false, .sidecar = rig.sidecar});
  const std::pair<const char*, const char*> routes[] = {{"GET", "/api/mcp/install/config"},
                                                        {"POST", "/api/mcp/install/mcpb"},
                                                        {"GET", "/api/mcp/install/claude-code"},
                                                        {"POST", "/api/mcp/install/claude-code"}};
  for (const auto& [method, path] : routes) {
    // The POST calls get a valid empty object, so that the body is no reason for refusing them.
    const auto answer = session_call(mcp, method, path, std::string_view(method) == "POST" ? "{}" : "");
    EXPECT_EQ(answer.status, 404u) << method << " " << path;
    EXPECT_EQ(error_of(answer).at("message"), std::string("Not found: ") + path);
  }
  EXPECT_FALSE(fs::exists(rig.bundle));
}

}  // namespace
}  // namespace zevrindb::server::testing
