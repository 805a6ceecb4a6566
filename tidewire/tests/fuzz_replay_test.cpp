// Replays the wire decoders' fuzz seeds and every input that once failed
// through the fuzz targets' property checks, so a fixed fault stays fixed
// without a fuzzer build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tidewire_checks.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::fuzz {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TidewireFuzzReplayTest, CorpusAndRegressionsKeepTheirProperties) {
  const std::filesystem::path fuzz = zevrindb::testing::source_root() / "fuzz";
  struct Target {
    const char* name;
    std::string (*check)(std::string_view);
  };
  for (const Target& target : {Target{"tidewire_describe", check_describe}, Target{"tidewire_number", check_number},
                               Target{"tidewire_oson", check_oson}}) {
    std::size_t replayed = 0;
    for (const char* folder : {"corpus", "regressions"}) {
      const std::filesystem::path dir = fuzz / folder / target.name;
      if (!std::filesystem::is_directory(dir)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(target.check(read_bytes(entry.path())), "") << entry.path();
        ++replayed;
      }
    }
    EXPECT_GT(replayed, 0u) << "no fuzz inputs for " << target.name;
  }
}

TEST(TidewireFuzzReplayTest, MalformedNumbersReadAsPlainTextOrFail) {
  // What the fuzzer found: zero digits padded with the exponent's zeros,
  // zero bytes ahead of the first digit, and digits past any NUMBER.
  struct Case {
    tidewire::Bytes bytes;
    std::optional<std::string> text;  // none: refused
  };
  const Case cases[] = {
      {{0x3D, 0x66}, "0"},          {{0xC3, 0x01}, "0"}, {{0xFF, 0x01, 0x0A}, "9" + std::string(122, '0')},
      {{0xC1, 0x01, 0x02}, "0.01"}, {{0xC1, 0x02}, "1"}, {tidewire::Bytes(23, 0x4E), std::nullopt},
  };
  for (const Case& c : cases) {
    auto number = tidewire::decode_oracle_number(c.bytes);
    if (!c.text) {
      EXPECT_FALSE(number) << c.bytes.size() << " bytes";
      continue;
    }
    ASSERT_TRUE(number) << *c.text << ": " << number.error().message();
    EXPECT_EQ(number->value, *c.text);
  }
}

}  // namespace
}  // namespace zevrindb::fuzz
