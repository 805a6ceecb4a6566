#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "event_stream_checks.hpp"
#include "zevrindb/aws/event_stream.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::aws {
namespace {

std::string frame(std::string_view type, std::string_view payload) {
  return encode_event_stream_message({{":event-type", std::string(type)}, {":message-type", "event"}}, payload);
}

void put32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

std::uint32_t crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A prelude announcing these lengths, with a valid prelude checksum.
std::string prelude(std::uint32_t total, std::uint32_t headers) {
  std::string out(12, '\0');
  put32(out, 0, total);
  put32(out, 4, headers);
  put32(out, 8, crc(std::string_view(out).substr(0, 8)));
  return out;
}

TEST(EventStreamDecoderTest, SameEventsForEveryPieceSize) {
  std::string stream;
  for (int i = 0; i < 200; ++i) stream += frame("contentBlockDelta", R"({"delta":{"text":"piece )" + std::to_string(i) + R"("}})");
  stream += frame("metadata", std::string(40000, 'u'));
  const auto whole = fuzz::decode_in_pieces(stream, stream.size());
  ASSERT_FALSE(whole.failed);
  ASSERT_EQ(whole.messages.size(), 201u);
  EXPECT_EQ(whole.messages[3], R"(:event-type=contentBlockDelta;:message-type=event;|{"delta":{"text":"piece 3"}})");
  for (std::size_t piece = 1; piece <= (16u << 10); piece *= 2) {
    EXPECT_EQ(fuzz::decode_in_pieces(stream, piece), whole) << piece;
  }
}

TEST(EventStreamDecoderTest, RefusesDamageAndOversizeAndStaysRefused) {
  std::string bad_message = frame("contentBlockDelta", "x");
  bad_message.back() ^= 1;
  std::string bad_prelude = frame("contentBlockDelta", "x");
  bad_prelude[9] ^= 1;
  struct Case {
    std::string bytes;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {frame("a", "ok") + bad_message, "message checksum mismatch"},
      {bad_prelude, "prelude checksum mismatch"},
      {prelude(12 + 4 + kEventStreamMaxHeaders + 1, kEventStreamMaxHeaders + 1), "headers exceed 128 KiB"},
      {prelude(12 + 4 + kEventStreamMaxPayload + 1, 0), "payload exceeds 16 MiB"},
      {prelude(10, 0), "message length too short"},
  };
  for (const auto& c : cases) {
    EventStreamDecoder decoder;
    std::vector<EventStreamMessage> out;
    const auto error = decoder.feed(c.bytes, out);
    ASSERT_TRUE(error.has_value()) << c.error;
    EXPECT_EQ(*error, c.error);
    EXPECT_EQ(decoder.feed(frame("b", "later"), out), error);
  }
  // The largest allowed payload is announced without complaint.
  EventStreamDecoder decoder;
  std::vector<EventStreamMessage> out;
  EXPECT_FALSE(decoder.feed(prelude(12 + 4 + kEventStreamMaxPayload, 0), out).has_value());
  EXPECT_FALSE(decoder.at_boundary());
}

TEST(EventStreamDecoderTest, CorpusKeepsItsProperties) {
  const std::filesystem::path dir = zevrindb::testing::source_root() / "fuzz";
  std::size_t replayed = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    const std::filesystem::path inputs = dir / folder / "event_stream";
    if (!std::filesystem::is_directory(inputs)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(inputs)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_EQ(fuzz::check_event_stream(bytes), "") << entry.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
  std::ifstream typed(dir / "corpus/event_stream/typed_headers", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(typed), std::istreambuf_iterator<char>()};
  const auto decoded = fuzz::decode_in_pieces(bytes, bytes.size());
  EXPECT_FALSE(decoded.failed);
  EXPECT_EQ(decoded.messages, std::vector<std::string>{"|x"});
}

}  // namespace
}  // namespace zevrindb::aws
