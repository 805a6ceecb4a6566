// The embedded front-end, compared byte for byte with the build in web/dist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <zlib.h>

#include "embedded/frontend.hpp"
#include "support/http_client.hpp"
#include "support/signed_in.hpp"
#include "support/test_server.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server {
namespace {

namespace fs = std::filesystem;
using testing::fetch;
using testing::TestServer;

// Fetches the front-end over real sockets and checks bodies, types, caching and encodings against
// the files of the build. The expected values come from the folder itself: hashed_asset finds the
// current name of a script or style sheet, read_file gives its bytes, and gunzip unpacks
// compressed answers. The build must therefore exist, with its .gz and .br copies, and be the one
// that was embedded. The last test asks the asset lookup directly, without a server.
const fs::path kDist = zevrindb::testing::source_root() / "web/dist";

// Reads in binary mode so that no byte is changed. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Build names carry a hash, so the file is found by its extension; the first match in directory
// order wins. For "x.js.gz" the extension is ".gz", so compressed copies are not picked up. The
// result starts with "/assets/": substr(1) gives the path under web/dist, substr(8) the bare file
// name. Empty when nothing matches.
std::string hashed_asset(std::string_view extension) {
  for (const auto& entry : fs::directory_iterator(kDist / "assets")) {
    if (entry.path().extension() == extension) return "/assets/" + entry.path().filename().string();
  }
  return {};
}

class FrontendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both are cleared before build_router reads them, so settings of the calling shell cannot
    // change the answers.
    unsetenv("ZEVRINDB_CORS_ORIGIN");
    unsetenv("ZEVRINDB_ALLOWED_HOSTS");
    server_ = std::make_unique<TestServer>(build_router(testing::signed_in_desktop_state()));
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<TestServer> server_;
};

TEST_F(FrontendTest, EveryBuiltFileIsServedByteForByte) {
  std::size_t files = 0;
  testing::HttpClient client(port());
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (!entry.is_regular_file()) continue;
    // Encoded copies are served in place of their file, not under their own names.
    if (entry.path().extension() == ".gz" || entry.path().extension() == ".br") continue;
    const auto relative = fs::relative(entry.path(), kDist).generic_string();
    SCOPED_TRACE(relative);
    const auto response = client.request("GET", "/" + relative);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, read_file(entry.path()));
    EXPECT_FALSE(response.header("content-encoding"));
    ++files;
  }
  // Guards against an empty folder, with which the loop would pass without checking anything.
  EXPECT_GE(files, 3u);
}

struct PageCase {
  std::string target;
  std::string content_type;
  // nullopt means that the header must be absent.
  std::optional<std::string> cache_control;
  std::string file;  // under web/dist
};

// Tells a file served under its own name from the page served as a fallback, though the bytes may
// be the same: "/index.html" answers "text/html" with no-cache, while "/" and unknown paths answer
// with a charset and no cache-control. Lookup is case-sensitive, extra leading slashes are
// dropped, and %2F does not act as a slash, so those targets fall back to the page. Hashed assets
// may be kept for 31536000 s, which is 365 days.
TEST_F(FrontendTest, CachingAndFallbackTable) {
  const auto script = hashed_asset(".js");
  const auto style = hashed_asset(".css");
  // With an empty name the substr calls in the table would throw.
  ASSERT_FALSE(script.empty());
  const std::vector<PageCase> cases = {
      {"/", "text/html; charset=utf-8", std::nullopt, "index.html"},
      {"/index.html", "text/html", "no-cache", "index.html"},
      {script, "text/javascript", "max-age=31536000, immutable", script.substr(1)},
      {style, "text/css", "max-age=31536000, immutable", style.substr(1)},
      {"/favicon.svg?x=1", "image/svg+xml", "max-age=3600", "favicon.svg"},
      {"//favicon.svg", "image/svg+xml", "max-age=3600", "favicon.svg"},
      {"/INDEX.HTML", "text/html; charset=utf-8", std::nullopt, "index.html"},
      {"/assets/missing.js", "text/html; charset=utf-8", std::nullopt, "index.html"},
      {"/api", "text/html; charset=utf-8", std::nullopt, "index.html"},
      {"/connections/42/tables", "text/html; charset=utf-8", std::nullopt, "index.html"},
      {"/assets%2F" + script.substr(8), "text/html; charset=utf-8", std::nullopt, "index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto response = fetch(port(), "GET", c.target);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), c.content_type);
    EXPECT_EQ(response.header("cache-control"), c.cache_control);
    EXPECT_EQ(response.body, read_file(kDist / c.file));
    EXPECT_EQ(response.header("x-content-type-options"), "nosniff");

    const auto head = fetch(port(), "HEAD", c.target);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.header("content-type"), c.content_type);
    // A HEAD answer has no body but must state the length that GET would send.
    EXPECT_EQ(head.header("content-length"), std::to_string(response.body.size()));
  }
}

std::string gunzip(std::string_view bytes) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own.
  EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  std::string out;
  char buffer[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  // Fills the buffer again and again until the stream ends or an error stops it. Input that is cut
  // short ends in an error code as well, so the check after the loop catches it.
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the room left over, so the difference is what this round produced.
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&stream);
  return out;
}

TEST_F(FrontendTest, TextAssetsAnswerInTheEncodingTheBrowserAccepts) {
  const auto script = hashed_asset(".js");
  ASSERT_TRUE(fs::exists(kDist / (script.substr(1) + ".gz")));
  ASSERT_TRUE(fs::exists(kDist / (script.substr(1) + ".br")));
  struct Case {
    std::string accept;
    std::optional<std::string> encoding;
  };
  // Brotli is preferred when both are accepted, and "*" accepts it too. A q of 0 rules an encoding
  // out even beside "*": "*, br;q=0.000" leaves gzip. Names and the q parameter are read in any
  // case.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"identity", std::nullopt},
      {"gzip, deflate", "gzip"},          // Chromium over plain HTTP
      {"gzip, deflate, br, zstd", "br"},  // and over HTTPS
      {"br;q=0, gzip", "gzip"},
      {"GZIP;Q=1.0", "gzip"},
      {"gzip;q=0", std::nullopt},
      {"*", "br"},
      {"*, br;q=0.000", "gzip"},
  };
  // A hashed file, the root and a fallback path, as the page must be compressed however it is
  // reached.
  for (const auto& target : {script, std::string("/"), std::string("/connections/42/tables")}) {
    const std::string file = target == script ? script.substr(1) : "index.html";
    const std::string plain = read_file(kDist / file);
    for (const auto& c : cases) {
      SCOPED_TRACE(target + " accepting " + c.accept);
      const auto response = fetch(port(), "GET", target, {{"accept-encoding", c.accept}});
      ASSERT_EQ(response.status, 200);
      EXPECT_EQ(response.header("content-encoding"), c.encoding);
      // Sent with uncompressed answers too, so a shared cache keeps the variants apart.
      EXPECT_EQ(response.header("vary"), "accept-encoding");
      if (!c.encoding) {
        EXPECT_EQ(response.body, plain);
      } else if (*c.encoding == "gzip") {
        EXPECT_EQ(gunzip(response.body), plain);
      } else {
        // Compared with the built copy in its packed form, where the gzip answer is unpacked
        // first.
        EXPECT_EQ(response.body, read_file(kDist / (file + ".br")));
      }
    }
  }
}

TEST_F(FrontendTest, UnknownApiPathsAreNotThePage) {
  for (std::string_view target : {"/api/nope", "/api/health/", "/api/", "//api/nope"}) {
    SCOPED_TRACE(target);
    // Signed in, so that the 404 comes from routing and not from the authentication gate.
    const auto response = fetch(port(), "GET", target, testing::signed_in_headers());
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "Not found");
    EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
  }
}

TEST(FrontendAssetsTest, LookupIsExactWithBackslashesAsSlashes) {
  EXPECT_TRUE(FrontendAssets::get("index.html"));
  // substr(8) drops "/assets/", and the backslash stands in for the separator.
  EXPECT_TRUE(FrontendAssets::get("assets\\" + hashed_asset(".js").substr(8)));
  EXPECT_FALSE(FrontendAssets::get("Index.html"));
  EXPECT_FALSE(FrontendAssets::get("/index.html"));
  EXPECT_FALSE(FrontendAssets::get(""));
  EXPECT_EQ(mime_type_for("a/b.PNG"), "image/png");
  // The dot belongs to the folder, so the file has no extension.
  EXPECT_EQ(mime_type_for("a.b/c"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("x.unknown"), "application/octet-stream");
}

}  // namespace
}  // namespace zevrindb::server
