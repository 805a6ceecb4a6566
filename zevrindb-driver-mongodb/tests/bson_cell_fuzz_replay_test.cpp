// Replays the BSON conversion's fuzz seeds (documents the stand-in sent) and
// every input that once failed through the fuzz target's property checks, and
// holds the JSON conversion, which clang cannot build, to the same inputs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bson_cell_checks.hpp"
#include "replay_inputs.hpp"
#include "zevrindb/driver_mongodb/convert.hpp"

namespace zevrindb::fuzz {
namespace {

const char* const kTooDeep = "Query failed: MongoDB error: a document from the server nests deeper than 200 levels";

// {"a": {"a": ... {} ...}} with `levels` documents under the top one.
std::vector<std::uint8_t> nested(std::size_t levels) {
  std::vector<std::uint8_t> out;
  out.reserve(8 * levels + 5);
  for (std::size_t i = 0; i < levels; ++i) {
    const auto size = static_cast<std::uint32_t>(5 + 8 * (levels - i));
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(size >> (8 * b)));
    out.insert(out.end(), {BSON_TYPE_DOCUMENT, 'a', 0});
  }
  out.insert(out.end(), {5, 0, 0, 0, 0});
  out.insert(out.end(), levels, 0);
  return out;
}

TEST(BsonCellFuzzReplayTest, CorpusAndRegressionsKeepTheirProperties) {
  const auto inputs = replay_inputs("bson_cell");
  for (const auto& [path, bytes] : inputs) {
    EXPECT_EQ(check_bson_cells(bytes), "") << path;
    // A document that libbson finds sound converts, unless it nests too deep.
    const std::vector<std::uint8_t> doc = framed_document(bytes);
    bson_t view;
    ASSERT_TRUE(bson_init_static(&view, doc.data(), doc.size())) << path;
    std::size_t offset = 0;
    const auto json = driver_mongodb::bson_doc_to_json(view);
    if (bson_validate(&view, BSON_VALIDATE_NONE, &offset) && !json) {
      EXPECT_EQ(json.error().message(), kTooDeep) << path;
    }
  }
  EXPECT_FALSE(inputs.empty()) << "no fuzz inputs for bson_cell";
}

TEST(BsonCellFuzzReplayTest, DeepNestingIsCutInsteadOfExhaustingTheStack) {
  struct Case {
    std::size_t levels;
    bool converts;
  };
  // 150 levels is more than a server stores; 100000 is what a 16 MB reply could hold many times over.
  for (const Case& c : {Case{150, true}, Case{100000, false}}) {
    const std::vector<std::uint8_t> doc = nested(c.levels);
    bson_t view;
    ASSERT_TRUE(bson_init_static(&view, doc.data(), doc.size())) << c.levels;
    const auto json = driver_mongodb::bson_doc_to_json(view);
    EXPECT_EQ(json.has_value(), c.converts) << c.levels;
    if (!json) {
      EXPECT_EQ(json.error().message(), kTooDeep);
    }

    const core::CellValue cell = driver_mongodb::bson_field_cell(view, "a");
    ASSERT_EQ(cell.kind(), core::CellValue::Kind::Text) << c.levels;
    EXPECT_EQ(std::string(cell.text()).rfind(R"({ "a": { "a": )", 0), 0u) << c.levels;
    EXPECT_EQ(std::string(cell.text()).find("{ ... }") != std::string::npos, !c.converts) << c.levels;
    EXPECT_EQ(check_bson_cells(std::string(doc.begin(), doc.end())), "") << c.levels;
  }
}

}  // namespace
}  // namespace zevrindb::fuzz
