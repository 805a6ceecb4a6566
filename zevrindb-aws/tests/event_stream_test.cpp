/*
 * Checks the event stream codec by feeding frames to EventStreamDecoder in reads of many sizes and
 * comparing the outcome with one whole read. Most frames come from encode_event_stream_message;
 * those the encoder is not asked for, with typed headers or extreme lengths, are put together by
 * hand from a prelude and zlib checksums. zlib also serves as the reference for crc32_update. The
 * remaining tests cover how long decoded messages live, the refusal of damaged or oversize input,
 * and the replay of stored fuzz inputs.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../src/crc32.hpp"
#include "event_stream_checks.hpp"
#include "zevrindb/aws/event_stream.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::aws {
namespace {

// The header order given here is the order the flattened strings in the tests expect, so changing
// it breaks those literals.
std::string frame(std::string_view type, std::string_view payload) {
  return encode_event_stream_message({{":event-type", std::string(type)}, {":message-type", "event"}}, payload);
}

// Writes big-endian over four bytes that must already exist: 41 becomes 00 00 00 29 in
// hexadecimal, as the shifts run 24, 16, 8, 0.
void put32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

std::uint32_t crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A prelude announcing these lengths, with a valid prelude checksum.
std::string prelude(std::uint32_t total, std::uint32_t headers) {
  std::string out(12, '\0');
  put32(out, 0, total);
  put32(out, 4, headers);
  // The checksum covers the two lengths only, so both have to be in place before it is taken.
  put32(out, 8, crc(std::string_view(out).substr(0, 8)));
  return out;
}

TEST(EventStreamCrcTest, MatchesZlibAtEveryLengthOffsetAndSplit) {
  std::string bytes(700, '\0');
  // The i / 7 term keeps the pattern from repeating every 256 bytes; byte 7, for example, is (917
  // + 1) & 0xFF = 150.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  const std::string_view all(bytes);
  // Sixteen successive starts reach every alignment modulo 16, wherever the string's storage
  // happens to begin. Length 0 is included.
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; offset + length <= 600; ++length) {
      const std::string_view run = all.substr(offset, length);
      ASSERT_EQ(crc32_update(0, run), crc(run)) << offset << " " << length;
    }
  }
  // Carried on from a checksum, as a frame's is from its prelude's.
  for (std::size_t split = 0; split <= all.size(); ++split) {
    // At split 0 and split 700 one part is empty, so an empty run must leave the checksum carried
    // in unchanged.
    ASSERT_EQ(crc32_update(crc32_update(0, all.substr(0, split)), all.substr(split)), crc(all)) << split;
  }
}

TEST(EventStreamDecoderTest, SameEventsForEveryPieceSize) {
  std::string stream;
  for (int i = 0; i < 200; ++i)
    stream += frame("contentBlockDelta", R"({"delta":{"text":"piece )" + std::to_string(i) + R"("}})");
  // Larger than the biggest piece of 16384 bytes, so this message spans at least three reads in
  // every pass of the loop below.
  stream += frame("metadata", std::string(40000, 'u'));
  const auto whole = fuzz::decode_in_pieces(stream, stream.size());
  ASSERT_FALSE(whole.failed);
  ASSERT_EQ(whole.messages.size(), 201u);
  EXPECT_EQ(whole.messages[3], R"(:event-type=contentBlockDelta;:message-type=event;|{"delta":{"text":"piece 3"}})");
  for (std::size_t piece = 1; piece <= (16u << 10); piece *= 2) {
    EXPECT_EQ(fuzz::decode_in_pieces(stream, piece), whole) << piece;
  }
}

// A caller that drops most messages after each read (as the Bedrock reader
// does) and keeps a few: the kept ones stay intact while the decoder reuses
// or replaces its storage, across messages small, larger than its blocks and
// larger than what it reserves up front.
TEST(EventStreamDecoderTest, KeptMessagesSurviveStorageReuse) {
  std::string stream;
  for (int i = 0; i < 3000; ++i) {
    std::string payload = "event " + std::to_string(i);
    if (i == 1000) payload = std::string(100'000, 'm');
    // Messages 1000 and 2000 are the two large ones; neither is a multiple of 97, so the selection
    // below names them separately.
    if (i == 2000) payload = std::string(3'000'000, 'L');
    stream += frame("contentBlockDelta", payload);
  }
  const auto whole = fuzz::decode_in_pieces(stream, stream.size());
  ASSERT_EQ(whole.messages.size(), 3000u);
  // Pieces of 7 bytes never hold a whole 12-byte prelude, and even 70'000 bytes cannot hold the
  // payload of message 1000.
  for (const std::size_t piece : {std::size_t{7}, std::size_t{4096}, std::size_t{70'000}}) {
    EventStreamDecoder decoder;
    std::vector<EventStreamMessage> read;
    std::vector<EventStreamMessage> kept;
    std::size_t seen = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      ASSERT_FALSE(decoder.feed(std::string_view(stream).substr(at, piece), read).has_value());
      for (auto& message : read) {
        // Keeps 31 multiples of 97 (0 to 2910) and the two large messages, 33 in all. The rest are
        // dropped by the clear() after each read.
        if (seen % 97 == 0 || seen == 1000 || seen == 2000) kept.push_back(std::move(message));
        ++seen;
      }
      read.clear();
    }
    ASSERT_EQ(seen, 3000u) << piece;
    EXPECT_TRUE(decoder.at_boundary());
    std::size_t k = 0;
    for (std::size_t i = 0; i < seen; ++i) {
      // Must select exactly what the reading loop kept, or k pairs a kept message with the wrong
      // original.
      if (i % 97 != 0 && i != 1000 && i != 2000) continue;
      ASSERT_LT(k, kept.size());
      // The payload is looked at only now, after the whole stream has passed through the decoder,
      // so overwritten storage would show up here.
      EXPECT_EQ(":event-type=contentBlockDelta;:message-type=event;|" + std::string(kept[k++].payload()),
                whole.messages[i])
          << piece << " " << i;
    }
  }
}

// Decodes `stream` fed as two reads cut at `cut`: the flattened messages,
// or the error.
std::vector<std::string> decode_cut(std::string_view stream, std::size_t cut, std::string& error) {
  EventStreamDecoder decoder;
  std::vector<EventStreamMessage> out;
  error.clear();
  for (const std::string_view read : {stream.substr(0, cut), stream.substr(cut)}) {
    if (auto failed = decoder.feed(read, out)) {
      error = *failed;
      break;
    }
  }
  std::vector<std::string> flat;
  for (const auto& message : out) {
    std::string line;
    for (const auto& [name, value] : message.headers()) line += std::string(name) + "=" + std::string(value) + ";";
    flat.push_back(line + "|" + std::string(message.payload()));
  }
  // A stream that ends inside a message is no error to feed(), so it is reported here with a text
  // of the test's own.
  if (error.empty() && !decoder.at_boundary()) error = "left pending";
  return flat;
}

TEST(EventStreamDecoderTest, TwoReadsCutAtEveryByteDecodeAsOne) {
  // A header of every other type between the string headers, an empty
  // payload and a payload with multi-byte text.
  std::string typed_headers;
  // Each header is a name length, the name, a type byte and the value. The explicit size keeps the
  // zero bytes, and the literal is split because "\x01a" would read as one hexadecimal escape.
  typed_headers += std::string(
      "\x01"
      "a"
      "\x04\x00\x00\x00\x07",
      7);  // int32 "a"
  typed_headers += std::string(
      "\x03"
      "key"
      "\x07\x00\x02"
      "ok",
      9);  // string "key"
  typed_headers += std::string(
      "\x01"
      "b"
      "\x06\x00\x01\xff",
      6);  // bytes "b"
  typed_headers += std::string(
      "\x01"
      "t"
      "\x00",
      3);  // bool true "t"
  // The total counts the prelude, 25 bytes of headers, no payload and the closing checksum: 12 +
  // 25 + 4 = 41.
  std::string typed = prelude(static_cast<std::uint32_t>(12 + typed_headers.size() + 4),
                              static_cast<std::uint32_t>(typed_headers.size()));
  typed += typed_headers;
  typed.resize(typed.size() + 4);
  // The message checksum covers all bytes before it, including the prelude's own checksum.
  put32(typed, typed.size() - 4, crc(std::string_view(typed).substr(0, typed.size() - 4)));
  const std::string stream = frame("contentBlockDelta", "{\"delta\":{\"text\":\"caf\xc3\xa9 \xe2\x98\x83\"}}") + typed +
                             frame("metadata", "") + frame("contentBlockDelta", std::string(300, 'p'));
  std::string error;
  const auto whole = decode_cut(stream, stream.size(), error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(whole.size(), 4u);
  // The int32, bytes and bool headers are stepped over; only the string header is listed.
  EXPECT_EQ(whole[1], "key=ok;|");
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    EXPECT_EQ(decode_cut(stream, cut, error), whole) << cut;
    EXPECT_EQ(error, "") << cut;
  }
  // Damage in the last message is found wherever the reads were cut, after
  // the messages before it.
  std::string damaged = stream;
  // The last four bytes are the checksum, so this hits the payload. The lengths stay valid and
  // only the message checksum can notice.
  damaged[damaged.size() - 10] ^= 1;
  for (std::size_t cut = 0; cut <= damaged.size(); ++cut) {
    EXPECT_EQ(decode_cut(damaged, cut, error), std::vector<std::string>(whole.begin(), whole.end() - 1)) << cut;
    EXPECT_EQ(error, "message checksum mismatch") << cut;
  }
}

TEST(EventStreamDecoderTest, HeaderLooksUpStringHeadersOnly) {
  // The messages are used after both the decoder and the encoded input are gone, so they must keep
  // their bytes alive themselves. A lambda returning a value cannot use ASSERT macros, hence
  // EXPECT.
  const auto decoded = [] {
    EventStreamDecoder decoder;
    std::vector<EventStreamMessage> out;
    EXPECT_FALSE(decoder.feed(
        encode_event_stream_message({{":event-type", "metadata"}, {":message-type", "event"}}, "{}"), out));
    return out;
  }();
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].header(":message-type"), "event");
  EXPECT_EQ(decoded[0].header(":event-type"), "metadata");
  // A mere prefix of an existing name must not match.
  EXPECT_EQ(decoded[0].header(":event"), std::nullopt);
  EXPECT_EQ(decoded[0].payload(), "{}");
}

TEST(EventStreamDecoderTest, RefusesDamageAndOversizeAndStaysRefused) {
  std::string bad_message = frame("contentBlockDelta", "x");
  bad_message.back() ^= 1;
  std::string bad_prelude = frame("contentBlockDelta", "x");
  // Byte 9 lies in the prelude checksum, which fills bytes 8 to 11.
  bad_prelude[9] ^= 1;
  struct Case {
    std::string bytes;
    std::string_view error;
  };
  // The last three cases hold a prelude alone, so the refusal must come from the announced
  // lengths, before any body arrives. Two are one byte over a limit; the third announces 10 bytes,
  // less than the 16 of an empty message.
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
    // An intact frame after the failure must bring back the same error.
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
    // Either folder may be absent; the count checked after the loop stops the test from passing
    // with nothing replayed.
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
  // One message, with no header in its flattened form and the payload "x".
  EXPECT_EQ(decoded.messages, std::vector<std::string>{"|x"});
}

}  // namespace
}  // namespace zevrindb::aws
