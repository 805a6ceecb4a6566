// Decoders get bytes from the network: damaged input must end in an error (or
// some value), never in a crash or a read outside the input. These loops are
// meant to run under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tidewire/buffer/read_buffer.hpp"
#include "tidewire/types/date.hpp"
#include "tidewire/types/number.hpp"
#include "tidewire/types/oson.hpp"
#include "tidewire/types/pickle.hpp"
#include "tidewire/types/vector.hpp"

namespace tidewire {
namespace {

using nlohmann::ordered_json;

constexpr int kMutationsPerSeed = 3000;

// Flip, overwrite, insert, drop, cut and repeat bytes of a valid input.
Bytes mutate(const Bytes& input, std::mt19937_64& rng) {
  Bytes out = input;
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::size_t edits = 1 + pick(4);
  for (std::size_t e = 0; e < edits; ++e) {
    switch (pick(7)) {
      case 0:
        if (!out.empty()) out[pick(out.size())] ^= static_cast<std::uint8_t>(1U << pick(8));
        break;
      case 1:
        if (!out.empty()) out[pick(out.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 2: {
        const std::uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFD, 0xFE, 0xFF};
        if (!out.empty()) out[pick(out.size())] = interesting[pick(std::size(interesting))];
        break;
      }
      case 3:
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)), static_cast<std::uint8_t>(rng()));
        break;
      case 4:
        if (!out.empty()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size())));
        break;
      case 5:
        out.resize(pick(out.size() + 1));
        break;
      default: {
        if (out.empty()) break;
        const std::size_t from = pick(out.size());
        const std::size_t length = 1 + pick(std::min<std::size_t>(8, out.size() - from));
        const Bytes piece(out.begin() + static_cast<std::ptrdiff_t>(from),
                          out.begin() + static_cast<std::ptrdiff_t>(from + length));
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)), piece.begin(), piece.end());
        break;
      }
    }
  }
  return out;
}

// Runs `decode` on every seed and on its mutations; returns how many mutations
// decoded, so that a loop that only ever fails on its first byte shows up.
std::size_t run_loop(std::uint64_t seed, const std::vector<Bytes>& seeds,
                     const std::function<bool(const Bytes&)>& decode) {
  std::mt19937_64 rng(seed);
  std::size_t decoded = 0;
  for (const auto& s : seeds) {
    EXPECT_TRUE(decode(s)) << "seed inputs are valid";
    for (int i = 0; i < kMutationsPerSeed; ++i) decoded += decode(mutate(s, rng)) ? 1 : 0;
  }
  return decoded;
}

TEST(TidewireMutationTest, ReadBuffer) {
  const std::vector<Bytes> seeds = {
      {0x82, 0x01, 0x00, 0x03, 0x01, 0x02, 0x03, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0xFF},
      {0xFE, 0x01, 0x03, 'a', 'b', 'c', 0x01, 0x02, 'd', 'e', 0x00, 0xFD, 0x02, 'o', 'k', 0x01, 0x09, 0x02, 'h', 'i'},
  };
  run_loop(1, seeds, [](const Bytes& input) {
    ReadBuffer in(input);
    // Walk the whole input with a mix of reads until one fails.
    for (int step = 0;; step = (step + 1) % 9) {
      bool ok = true;
      switch (step) {
        case 0:
          ok = in.read_ub2().has_value();
          break;
        case 1:
          ok = in.read_sb2().has_value();
          break;
        case 2:
          ok = in.read_ub4().has_value();
          break;
        case 3:
          ok = in.read_ub8().has_value();
          break;
        case 4:
          ok = in.read_bytes_with_length().has_value();
          break;
        case 5:
          ok = in.read_string_with_length().has_value();
          break;
        case 6:
          ok = in.read_string_with_ub4_length().has_value();
          break;
        case 7:
          ok = in.skip_raw_bytes_chunked().has_value();
          break;
        default:
          ok = in.skip_ub8().has_value();
          break;
      }
      if (!ok) return true;
      if (in.remaining() == 0) return true;
    }
  });
}

TEST(TidewireMutationTest, NumberDateAndTimestamp) {
  const std::vector<Bytes> seeds = {
      {0xC2, 0x02, 0x18}, {0x3E, 0x64, 0x66},
      {0xFF, 0x65},       {0x80, 0x02},
      {0xC1, 0x02, 0x33}, {0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C, 0x00, 0x0F, 0x42, 0x40, 0x19, 0x3C},
  };
  const auto decoded = run_loop(2, seeds, [](const Bytes& input) {
    auto number = decode_oracle_number(input);
    if (number) {
      for (char c : number->value) EXPECT_TRUE((c >= '0' && c <= '9') || c == '.' || c == '-') << number->value;
      (void)number->to_i64();
    }
    auto date = decode_oracle_date(input);
    auto ts = decode_oracle_timestamp(input);
    return number.has_value() || date.has_value() || ts.has_value();
  });
  EXPECT_GT(decoded, 0U);
  // Number texts: the encoder sees arbitrary text as well.
  std::mt19937_64 rng(3);
  const std::string texts[] = {"-123.456e-7", "9.99e125", "0.0001", "  42 ", "1e-130"};
  for (const auto& t : texts) {
    for (int i = 0; i < kMutationsPerSeed; ++i) {
      const Bytes mutated = mutate(Bytes(t.begin(), t.end()), rng);
      auto encoded = encode_oracle_number(std::string(mutated.begin(), mutated.end()));
      if (encoded) {
        EXPECT_LE(encoded->size(), 21U);
        EXPECT_TRUE(decode_oracle_number(*encoded));
      }
    }
  }
}

TEST(TidewireMutationTest, Oson) {
  std::vector<Bytes> seeds;
  const ordered_json docs[] = {
      ordered_json::parse(R"({"name":"tidewire","n":[1,2.5,-3,null,true],"o":{"d":"x","e":[]},"t":")" +
                          std::string(300, 'x') + R"("})"),
      ordered_json::parse(R"([{"a":1},{"a":2,"b":[{"c":{}}]}])"),
      ordered_json("scalar"),
  };
  for (const auto& d : docs) seeds.push_back(OsonEncoder::encode(d).value());
  // A version-3 image with a long name, and hand-made images with relative
  // offsets, a shared field-id list and the date and binary nodes.
  ordered_json long_name = ordered_json::object();
  long_name[std::string(300, 'k')] = 1;
  long_name["short"] = ordered_json::array({1, 2});
  seeds.push_back(OsonEncoder::encode(long_name).value());
  seeds.push_back({0xFF, 0x4A, 0x5A, 0x01, 0x21, 0x03, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00,
                   0xE0, 0x01, 0x00, 0x00, 0x00, 0x06, 0xE0, 0x01, 0x00, 0x00, 0x00, 0x06, 0x31});
  seeds.push_back({0xFF, 0x4A, 0x5A, 0x01, 0x21, 0x02, 0x02, 0x00, 0x04, 0x00, 0x31, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x02, 0x01, 'a',  0x01, 'b',  0xE0, 0x02, 0,    0,    0,    10,   0,
                   0,    0,    24,   0xA4, 0x02, 0x01, 0x02, 0,    0,    0,    22,   0,    0,    0,    23,
                   0x31, 0x32, 0xBC, 0,    0,    0,    10,   0,    0,    0,    37,   0,    0,    0,    45,
                   0x3C, 0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C, 0x3A, 0x00, 0x01, 0x07});
  std::size_t decoded = 0;
  decoded += run_loop(4, seeds, [](const Bytes& input) { return OsonDecoder::decode(input).has_value(); });
  EXPECT_GT(decoded, 0U);
}

TEST(TidewireMutationTest, Collections) {
  struct Sample {
    std::optional<OracleType> element;
    std::vector<Value> values;
  };
  const Sample samples[] = {
      {OracleType::Varchar, {Value::string("A"), Value::null(), Value::string(std::string(300, 'v'))}},
      {OracleType::Number, {Value::integer(1), Value::number({"1.5", false, false}), Value::integer(-7)}},
      {OracleType::Date, {Value::date({2022, 12, 31, 23, 59, 59}), Value::null()}},
      {OracleType::TimestampTz, {Value::timestamp({2022, 12, 31, 23, 59, 59, 1, 0, 0})}},
      {OracleType::Boolean, {Value::boolean(true), Value::boolean(false)}},
      {OracleType::BinaryFloat, {Value::floating(1.0), Value::floating(-2.5)}},
      {OracleType::BinaryDouble, {Value::floating(1e100)}},
      {OracleType::BinaryInteger, {Value::integer(7), Value::integer(65536)}},
      {OracleType::Raw, {Value::bytes({1, 2, 3})}},
  };
  std::size_t decoded = 0;
  for (std::uint8_t kind = 0; kind < 3; ++kind) {
    for (const auto& sample : samples) {
      const auto type = DbObjectType::collection("S", "C", kind, sample.element);
      DbObject collection("S.C");
      collection.is_collection = true;
      collection.elements = sample.values;
      const Bytes image = encode_collection(collection, type).value();
      decoded += run_loop(5 + kind, {image},
                          [&type](const Bytes& input) { return decode_collection(type, input).has_value(); });
    }
  }
  EXPECT_GT(decoded, 0U);
}

TEST(TidewireMutationTest, Vectors) {
  std::vector<Bytes> seeds = {
      {0xDB, 0x00, 0x00, 0x12, 0x02, 0x00, 0x00, 0x00, 0x02, 0,    0,    0,   0,
       0,    0,    0,    0,    0xBF, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00},
      {0xDB, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0xFF, 0x05},
  };
  seeds.push_back(encode_vector(OracleVector(SparseVector{1000, {3, 7}, std::vector<double>{0.5, -0.5}})).value());
  seeds.push_back(encode_vector(OracleVector(std::in_place_index<0>, std::vector<std::uint8_t>{1, 2})).value());
  const auto decoded = run_loop(6, seeds, [](const Bytes& input) { return decode_vector(input).has_value(); });
  EXPECT_GT(decoded, 0U);
}

}  // namespace
}  // namespace tidewire
