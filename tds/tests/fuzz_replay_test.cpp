// The decoder fuzz targets' checks over their seed corpus and every input that
// once failed (fuzz/corpus and fuzz/regressions), in the sanitized build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "replay_inputs.hpp"
#include "tds_checks.hpp"
#include "zevrindb/testing/test_env.hpp"

// As the fuzz runs do: an allocation sized by what the server merely announces fails the replay.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=256"; }

namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <typename Check>
void replay(const char* target, Check check) {
  const auto inputs = zevrindb::fuzz::replay_inputs(target);
  EXPECT_FALSE(inputs.empty()) << target;
  for (const auto& [path, bytes] : inputs) EXPECT_EQ(check(bytes), "") << path;
}

TEST(TdsFuzzReplay, ResponseCorpusKeepsItsProperties) { replay("tds_response", zevrindb::fuzz::check_tds_response); }

TEST(TdsFuzzReplay, TypeInfoCorpusKeepsItsProperties) { replay("tds_type_info", zevrindb::fuzz::check_tds_type_info); }

// The harness really decodes: a seed's items are what the peer scripted.
TEST(TdsFuzzReplay, SeedsDecodeToWhatThePeerSent) {
  const std::filesystem::path corpus = zevrindb::testing::source_root() / "fuzz/corpus";
  const auto first_cells = [](tds::detail::MessageReader& reader, std::vector<std::string>& items) {
    tds::detail::SessionState session;
    tds::detail::ResponseDecoder decoder(reader, session);
    while (auto item = decoder.next()) {
      if (const auto* row = std::get_if<tds::Row>(&*item)) {
        items.push_back(zevrindb::fuzz::describe_value(row->value(0)));
      }
    }
    items.push_back("affected " + std::to_string(decoder.rows_affected()));
  };
  const auto response = zevrindb::fuzz::decode_in_packets(
      read_bytes(corpus / "tds_response/select_1_as_a_select_2_as_b"), 5, first_cells);
  EXPECT_EQ(response.verdict, "ok");
  EXPECT_EQ(response.items, (std::vector<std::string>{"i32 1", "i32 2", "affected 2"}));

  const auto values = [](tds::detail::MessageReader& reader, std::vector<std::string>& items) {
    tds::Column column;
    tds::detail::ColumnDecoder decoder;
    tds::detail::read_type_info(reader, column, decoder);
    while (!reader.at_end()) items.push_back(zevrindb::fuzz::describe_value(tds::detail::read_value(reader, decoder)));
  };
  const auto decimal = zevrindb::fuzz::decode_in_packets(read_bytes(corpus / "tds_type_info/c_decimal_neg"), 3, values);
  EXPECT_EQ(decimal.verdict, "ok");
  EXPECT_EQ(decimal.items, (std::vector<std::string>{"value -12.50", "null"}));
}

}  // namespace
