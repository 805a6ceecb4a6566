#include "zevrindb/web/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zevrindb::web {
namespace {

std::string read_dist_file(const std::string& relative) {
  std::ifstream in(std::string(ZEVRINDB_WEB_DIST) + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(EmbeddedAssetsTest, IndexPageMatchesTheBuiltFile) {
  const EmbeddedAsset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(index->bytes, read_dist_file("/index.html"));
  EXPECT_NE(index->bytes.find("<div id=\"root\"></div>"), std::string_view::npos);
}

TEST(EmbeddedAssetsTest, EveryAssetIsExactAndTyped) {
  bool saw_script = false;
  for (const auto& asset : embedded_assets()) {
    EXPECT_EQ(asset.bytes, read_dist_file(std::string(asset.path))) << asset.path;
    EXPECT_FALSE(asset.content_type.empty()) << asset.path;
    if (asset.path.ends_with(".js")) {
      saw_script = true;
      EXPECT_EQ(asset.content_type, "text/javascript; charset=utf-8");
    }
  }
  EXPECT_TRUE(saw_script);
  EXPECT_EQ(find_asset("/missing.js"), nullptr);
}

}  // namespace
}  // namespace zevrindb::web
