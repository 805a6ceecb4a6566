/*
 * Checks what is produced to install the MCP sidecar in a client: the bundle's manifest and
 * archive, the arguments for Claude Code's command line, the reading of that tool's output, and a
 * setup text for other clients. The bundle test writes the archive and its expected contents to a
 * temporary folder and lets outside programs read them through run and shell_quote. It therefore
 * needs a POSIX shell, Python and unzip on the machine.
 */
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/mcp_install.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::core::mcp_install {
namespace {

// Inside single quotes a POSIX shell takes everything literally except the single quote itself.
// Each one therefore closes the quoting, adds an escaped quote and opens it again, so that it's
// becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Standard output of a command the test itself composes; fails the test on a
// non-zero exit.
std::string run(const std::string& command) {
  // The deleter closes the pipe if the function is left early, for instance by an exception. On
  // the normal path release() gives the pointer up first, so that pclose runs once and its status
  // can be tested.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string out;
  // Output longer than the buffer is gathered over several reads, until a read returns zero bytes.
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
  // pclose waits for the command and returns its status. The output has to be read to the end
  // before this, or a command still writing could be stopped by the closed pipe and seem to fail.
  EXPECT_EQ(::pclose(pipe.release()), 0) << command << "\n" << out;
  return out;
}

std::vector<std::uint8_t> fake_binary() {
  std::vector<std::uint8_t> binary(70'000);
  // The cast keeps the low byte, so the values run 7, 138, 13 (269 - 256) and so on. As 131 is
  // odd, all 256 byte values occur before the pattern repeats, which would expose a reader or
  // writer that alters certain bytes.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 131 + 7);
  binary[0] = 0x7F;  // ELF-like start
  return binary;
}

TEST(McpInstallTest, ManifestIsTheFixedPrettyObject) {
  // The whole text is compared, so the order of members, the indentation and the raw UTF-8 dash
  // all count.
  const std::string text = json::to_pretty(mcpb_manifest("1.4.0"));
  EXPECT_EQ(text,
            "{\n"
            "  \"manifest_version\": \"0.3\",\n"
            "  \"name\": \"zevrindb-mcp\",\n"
            "  \"display_name\": \"ZevrinDB MCP\",\n"
            "  \"version\": \"1.4.0\",\n"
            "  \"description\": \"Read-only MCP access to your local ZevrinDB desktop. Installing grants nothing "
            "\xE2\x80\x94 access is granted when you approve the pairing request inside ZevrinDB.\",\n"
            "  \"author\": {\n"
            "    \"name\": \"Zevrin, Inc.\"\n"
            "  },\n"
            "  \"server\": {\n"
            "    \"type\": \"binary\",\n"
            "    \"entry_point\": \"server/zevrindb-mcp\",\n"
            "    \"mcp_config\": {\n"
            "      \"command\": \"${__dirname}/server/zevrindb-mcp\",\n"
            "      \"args\": [],\n"
            "      \"env\": {}\n"
            "    }\n"
            "  },\n"
            "  \"compatibility\": {\n"
            "    \"platforms\": [\n"
            "      \"darwin\"\n"
            "    ]\n"
            "  }\n"
            "}");
  // The version is carried over as given, with its suffix.
  EXPECT_EQ(nlohmann::ordered_json::parse(json::to_compact(mcpb_manifest("2.0.1-beta")))["version"], "2.0.1-beta");
}

TEST(McpInstallTest, BundleIsReproducibleAndReadsBackInTwoReaders) {
  const auto binary = fake_binary();
  const auto first = build_mcpb("1.4.0", binary);
  ASSERT_TRUE(first) << first.error();
  const auto second = build_mcpb("1.4.0", binary);
  ASSERT_TRUE(second) << second.error();
  // Equal input must give equal bytes, which rules out the current time or anything else that
  // varies between runs. The next check shows that the version does reach the archive.
  EXPECT_EQ(*first, *second);
  EXPECT_NE(*build_mcpb("1.4.1", binary), *first);

  const testing::TempDir dir;
  const auto bundle = dir.path() / "zevrindb-mcp.mcpb";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before another program opens it.
  std::ofstream(bundle, std::ios::binary)
      .write(reinterpret_cast<const char*>(first->data()), static_cast<std::streamsize>(first->size()));
  const auto manifest_copy = dir.path() / "manifest.json";
  std::ofstream(manifest_copy, std::ios::binary) << json::to_pretty(mcpb_manifest("1.4.0"));
  const auto binary_copy = dir.path() / "binary";
  std::ofstream(binary_copy, std::ios::binary)
      .write(reinterpret_cast<const char*>(binary.data()), static_cast<std::streamsize>(binary.size()));

  // Python's zipfile: names, modes, methods, dates and contents, with CRCs checked.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "assert z.comment == b''\n"
      "for i in z.infolist():\n"
      "    print(i.filename, oct(i.external_attr >> 16), i.compress_type, i.create_system, i.date_time, i.flag_bits)\n"
      "assert z.read('manifest.json') == open(sys.argv[2], 'rb').read()\n"
      "assert z.read('server/zevrindb-mcp') == open(sys.argv[3], 'rb').read()\n";
  // The columns after the name are the Unix mode, method 0 (stored), system 3 (Unix), the earliest
  // date a zip entry can hold, and no flags. The sidecar needs mode 755, or it could not be
  // started once unpacked with its modes.
  EXPECT_EQ(run(testing::python_interpreter() + " -c " + shell_quote(script) + " " + shell_quote(bundle.string()) +
                " " + shell_quote(manifest_copy.string()) + " " + shell_quote(binary_copy.string())),
            "manifest.json 0o100644 0 3 (1980, 1, 1, 0, 0, 0) 0\n"
            "server/zevrindb-mcp 0o100755 0 3 (1980, 1, 1, 0, 0, 0) 0\n");

  // Info-ZIP's reader, which shares nothing with libzip or Python.
  const std::string listing = run("unzip -Z -T " + shell_quote(bundle.string()));
  const std::string expected_size = std::to_string(binary.size());
  EXPECT_NE(listing.find("-rw-r--r--"), std::string::npos) << listing;
  EXPECT_NE(listing.find("stor 19800101.000000 manifest.json\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("-rwxr-xr-x"), std::string::npos) << listing;
  // The size is followed by b for binary and a dash for no extra field. The check on the manifest
  // leaves these columns out.
  EXPECT_NE(listing.find(expected_size + " b- stor 19800101.000000 server/zevrindb-mcp\n"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("2 files"), std::string::npos) << listing;
  EXPECT_LT(listing.find("manifest.json"), listing.find("server/zevrindb-mcp"));
  // Unpacks in memory to test the checksums; run fails the test if unzip reports an error.
  run("unzip -tq " + shell_quote(bundle.string()));
}

TEST(McpInstallTest, ClaudeCodeArgumentsKeepThePathWhole) {
  // Each path must stay one element of the vector, with no quoting added. The "--" before it ends
  // the options, so that even "-rf" is taken as the command and not as a flag.
  const char* paths[] = {"/opt/ZevrinDB/zevrindb-mcp", "/home/a b/Zevrin DB/zevrindb-mcp",
                         "/tmp/x\"; rm -rf ~; echo \"", "-rf", "/tmp/it's $(here)"};
  for (const char* path : paths) {
    EXPECT_EQ(claude_code_add_args(path),
              (std::vector<std::string>{"mcp", "add", "-s", "user", "zevrindb", "--", path}));
  }
  // Environment pairs become -e KEY=VALUE and stand before the server's name, ahead of the "--".
  EXPECT_EQ(claude_code_add_args("/opt/zevrindb-mcp", {{"ZEVRINDB_DATA_DIR", "/srv/z"}}),
            (std::vector<std::string>{"mcp", "add", "-s", "user", "-e", "ZEVRINDB_DATA_DIR=/srv/z", "zevrindb", "--",
                                      "/opt/zevrindb-mcp"}));
}

TEST(McpInstallTest, ParsesTheRegisteredCommand) {
  struct Case {
    std::string output;
    std::optional<std::string> command;
  };
  // The label must match in case and be followed directly by its colon, and the first match wins.
  // Blanks, tabs and a carriage return around the value are trimmed, while blanks inside it stay.
  // A label with nothing after it gives an empty string, which differs from no label at all.
  const Case cases[] = {
      {"zevrindb:\n  Scope: User config\n  Type: stdio\n  Command:   /opt/z/zevrindb-mcp  \n  Args: \n",
       "/opt/z/zevrindb-mcp"},
      {"  command: /opt/z/zevrindb-mcp\n", std::nullopt},
      {"zevrindb:\r\n  Command: /Users/a b/zevrindb-mcp\r\n  Args:\r\n", "/Users/a b/zevrindb-mcp"},
      {"Command: first\nCommand: second\n", "first"},
      {"  Command:\n", ""},
      {"\tCommand:\t/x\t", "/x"},
      {"Commands: x\n", std::nullopt},
      {"No MCP server found with name: zevrindb\n", std::nullopt},
      {"", std::nullopt},
      {"\n\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_claude_code_command(c.output), c.command) << c.output;
}

TEST(McpInstallTest, SetupTextCarriesThePathUnchanged) {
  // The blank in the path is neither quoted nor escaped, because the text is meant to be read and
  // not run by a shell.
  EXPECT_EQ(mcp_setup_instructions("/Applications/Zevrin DB.app/mcp-sidecar/zevrindb-mcp"),
            "Please configure the ZevrinDB MCP server in this client.\n\nName: zevrindb\nTransport: stdio\n"
            "Command: /Applications/Zevrin DB.app/mcp-sidecar/zevrindb-mcp\n\n"
            "Determine the correct MCP configuration format and file location for this client. Add the server and "
            "enable it for this client.");
  // The Environment line appears only when pairs are given; the rest of the text is the same.
  EXPECT_EQ(mcp_setup_instructions("/opt/zevrindb-mcp", {{"ZEVRINDB_DATA_DIR", "/srv/z data"}}),
            "Please configure the ZevrinDB MCP server in this client.\n\nName: zevrindb\nTransport: stdio\n"
            "Command: /opt/zevrindb-mcp\nEnvironment: ZEVRINDB_DATA_DIR=/srv/z data\n\n"
            "Determine the correct MCP configuration format and file location for this client. Add the server and "
            "enable it for this client.");
}

}  // namespace
}  // namespace zevrindb::core::mcp_install
