#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <openssl/crypto.h>

#include <fmt/format.h>

#include "json/text_format.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::json {

namespace {

// The outer value is level 1; a container that would open level 128 fails.
constexpr std::uint32_t kMaxDepth = 127;

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Eight bytes at a time, for the long texts of a request body (an import's
// data): a word with none of the bytes asked for is passed over whole.
constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

std::uint64_t word_at(std::string_view text, std::size_t at) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// Non-zero when some byte of `word` is below `limit` (at most 0x80).
constexpr std::uint64_t byte_below(std::uint64_t word, std::uint8_t limit) noexcept {
  return (word - kEveryByte * limit) & ~word & kHighBits;
}

// Non-zero when some byte of `word` is `byte`.
constexpr std::uint64_t byte_equal(std::uint64_t word, std::uint8_t byte) noexcept {
  return byte_below(word ^ (kEveryByte * byte), 1);
}

// The offset of the first word from `at` holding a quote, a backslash or a
// control character (or the last whole word's end): the bytes before it need
// no look inside a string.
std::size_t plain_string_bytes_end(std::string_view text, std::size_t at) noexcept {
  for (; at + 8 <= text.size(); at += 8) {
    const std::uint64_t word = word_at(text, at);
    if ((byte_equal(word, '"') | byte_equal(word, '\\') | byte_below(word, 0x20)) != 0) break;
  }
  return at;
}

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and
// code points above U+10FFFF included), or npos.
std::size_t invalid_utf8_at(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      while (i + 8 <= s.size() && (word_at(s, i) & kHighBits) == 0) i += 8;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= s.size()) return i + k;
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return i + k;
    }
    i += len;
  }
  return std::string_view::npos;
}

class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}
  ~TextReader() override { wipe_scratch(); }

  ValueKind peek() override {
    skip_blanks();
    if (pos_ >= text_.size()) fail_at_end("EOF while parsing a value");
    switch (text_[pos_]) {
      case 'n':
        return ValueKind::Null;
      case 't':
      case 'f':
        return ValueKind::Bool;
      case '"':
        return ValueKind::String;
      case '[':
        return ValueKind::Array;
      case '{':
        return ValueKind::Object;
      default:
        if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) return ValueKind::Number;
        fail_at(pos_, "expected value");
    }
  }

  void consume_null() override {
    skip_blanks();
    take_literal("null");
  }

  bool consume_bool() override {
    skip_blanks();
    const bool value = pos_ < text_.size() && text_[pos_] == 't';
    take_literal(value ? "true" : "false");
    return value;
  }

  std::string_view consume_number() override {
    skip_blanks();
    const std::size_t length = detail::number_length(text_.substr(pos_));
    if (length == 0) {
      const std::size_t at = number_error_at();
      if (at >= text_.size()) fail_at_end("invalid number");
      fail_at(at, "invalid number");
    }
    const std::string_view text = text_.substr(pos_, length);
    pos_ += length;
    mark_ = pos_;
    return text;
  }

  std::string_view consume_string() override {
    skip_blanks();
    const std::size_t start = pos_ + 1;  // after the opening quote
    std::size_t end = start;
    bool escaped = false;
    for (;; ++end) {
      end = plain_string_bytes_end(text_, end);
      if (end >= text_.size()) fail_at_end("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(text_[end]);
      if (c == '"') break;
      if (c < 0x20) fail_at(end, "control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        escaped = true;
        ++end;
        if (end >= text_.size()) fail_at_end("EOF while parsing a string");
      }
    }
    const std::string_view raw = text_.substr(start, end - start);
    if (const std::size_t bad = invalid_utf8_at(raw); bad != std::string_view::npos) {
      fail_at(start + bad, "invalid unicode code point");
    }
    pos_ = end + 1;
    mark_ = pos_;
    if (!escaped) return raw;
    unescape(start, raw);
    mark_ = pos_;
    return scratch_;
  }

  // The string just consumed, as an owned text: an unescaped one is handed
  // over instead of copied, so that a large field (an import's data) is not
  // held twice.
  std::string take_string(std::string_view consumed) {
    if (consumed.data() != scratch_.data()) return std::string(consumed);
    std::string out = std::move(scratch_);
    scratch_ = std::string();
    return out;
  }

  void begin_array() override { open(); }
  void begin_object() override { open(); }

  bool next_element() override {
    skip_blanks();
    if (pos_ >= text_.size()) fail_at_end("EOF while parsing a list");
    const char c = text_[pos_];
    if (c == ']') return close();
    if (first_[depth_]) {
      first_[depth_] = false;
      return true;
    }
    if (c != ',') fail_at(pos_, "expected `,` or `]`");
    ++pos_;
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == ']') fail_at(pos_, "trailing comma");
    return true;
  }

  std::optional<std::string_view> next_key() override {
    skip_blanks();
    if (pos_ >= text_.size()) fail_at_end("EOF while parsing an object");
    char c = text_[pos_];
    if (c == '}') {
      close();
      return std::nullopt;
    }
    if (!first_[depth_]) {
      if (c != ',') fail_at(pos_, "expected `,` or `}`");
      ++pos_;
      skip_blanks();
      if (pos_ >= text_.size()) fail_at_end("EOF while parsing an object");
      c = text_[pos_];
      if (c == '}') fail_at(pos_, "trailing comma");
    }
    first_[depth_] = false;
    if (c != '"') fail_at(pos_, "key must be a string");
    const std::string_view key = consume_string();
    const std::size_t key_end = mark_;
    skip_blanks();
    if (pos_ >= text_.size()) fail_at_end("EOF while parsing an object");
    if (text_[pos_] != ':') fail_at(pos_, "expected `:`");
    ++pos_;
    mark_ = key_end;  // errors about the key point at its end
    return key;
  }

  void wipe_scratch() noexcept override {
    if (scratch_.capacity() > 0) OPENSSL_cleanse(scratch_.data(), scratch_.capacity());
    scratch_.clear();
  }

  void finish() {
    skip_blanks();
    if (pos_ < text_.size()) fail_at(pos_, "trailing characters");
  }

 protected:
  void locate(JsonError& error) const override {
    const std::string_view before = text_.substr(0, mark_);
    const std::size_t line_start = before.rfind('\n');
    error.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    error.column = line_start == std::string_view::npos ? mark_ : mark_ - line_start - 1;
    error.message += fmt::format(" at line {} column {}", error.line, error.column);
  }

 private:
  void skip_blanks() noexcept {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // The error concerns the byte at `at`: the column counts it.
  [[noreturn]] void fail_at(std::size_t at, std::string_view text) {
    mark_ = at + 1;
    fail(text);
  }
  [[noreturn]] void fail_at_end(std::string_view text) {
    mark_ = text_.size();
    fail(text);
  }

  void take_literal(std::string_view literal) {
    for (std::size_t i = 0; i < literal.size(); ++i) {
      if (pos_ + i >= text_.size()) fail_at_end("EOF while parsing a value");
      if (text_[pos_ + i] != literal[i]) fail_at(pos_ + i, "expected ident");
    }
    pos_ += literal.size();
    mark_ = pos_;
  }

  // The first byte at which the number starting at pos_ stops being one.
  std::size_t number_error_at() const noexcept {
    std::size_t i = pos_;
    if (i < text_.size() && text_[i] == '-') ++i;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
    if (i < text_.size() && text_[i] == '.') ++i;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    return i;
  }

  void open() {
    skip_blanks();
    if (depth_ >= kMaxDepth) fail_at(pos_, "recursion limit exceeded");
    ++pos_;
    mark_ = pos_;
    ++depth_;
    first_[depth_] = true;
  }

  bool close() {
    ++pos_;
    mark_ = pos_;
    --depth_;
    return false;
  }

  // Decodes the escapes of `raw` (which starts at `start`) into scratch_. The
  // buffer is sized first, so a secret never leaves a copy behind in a buffer
  // that growth gave back to the allocator.
  void unescape(std::size_t start, std::string_view raw) {
    if (scratch_.capacity() < raw.size()) {
      wipe_scratch();
      scratch_.reserve(raw.size());
    }
    scratch_.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        const std::size_t run_end = std::min(raw.find('\\', i), raw.size());
        scratch_.append(raw.substr(i, run_end - i));
        i = run_end - 1;
        continue;
      }
      const char e = raw[++i];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          scratch_.push_back(e);
          break;
        case 'b':
          scratch_.push_back('\b');
          break;
        case 'f':
          scratch_.push_back('\f');
          break;
        case 'n':
          scratch_.push_back('\n');
          break;
        case 'r':
          scratch_.push_back('\r');
          break;
        case 't':
          scratch_.push_back('\t');
          break;
        case 'u': {
          char32_t cp = hex4(start, raw, i + 1);
          i += 4;
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at(start + i, "lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u') {
              fail_at(start + i, "lone leading surrogate in hex escape");
            }
            const char32_t low = hex4(start, raw, i + 3);
            if (low < 0xDC00 || low > 0xDFFF) fail_at(start + i + 6, "lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
          append_utf8(scratch_, cp);
          break;
        }
        default:
          fail_at(start + i, "invalid escape");
      }
    }
  }

  char32_t hex4(std::size_t start, std::string_view raw, std::size_t at) {
    char32_t cp = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (at + k >= raw.size()) fail_at(start + raw.size(), "unexpected end of hex escape");
      const int v = hex_value(raw[at + k]);
      if (v < 0) fail_at(start + at + k, "invalid escape");
      cp = (cp << 4) | static_cast<char32_t>(v);
    }
    return cp;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t mark_ = 0;  // end of what the next error points at
  std::uint32_t depth_ = 0;
  std::array<bool, kMaxDepth + 1> first_{};  // per open level: no member or element yet
  std::string scratch_;
};

class ValueReader final : public Reader {
 public:
  explicit ValueReader(const JsonValue& value) : pending_(&value) {}

  ValueKind peek() override {
    if (pending_ == nullptr) fail("expected value");
    return static_cast<ValueKind>(pending_->kind());
  }
  void consume_null() override { take(); }
  bool consume_bool() override { return take().as_bool(); }
  std::string_view consume_number() override { return take().number_text(); }
  std::string_view consume_string() override { return take().as_string(); }

  void begin_array() override { open(); }
  void begin_object() override { open(); }

  bool next_element() override {
    Frame& frame = frames_.back();
    const JsonArray& items = frame.container->as_array();
    if (frame.next == items.size()) {
      frames_.pop_back();
      return false;
    }
    pending_ = &items[frame.next++];
    return true;
  }

  std::optional<std::string_view> next_key() override {
    Frame& frame = frames_.back();
    const auto& members = frame.container->as_object().members();
    if (frame.next == members.size()) {
      frames_.pop_back();
      return std::nullopt;
    }
    const auto& member = members[frame.next++];
    pending_ = &member.second;
    return member.first;
  }

  void wipe_scratch() noexcept override {}

 protected:
  void locate(JsonError&) const override {}

 private:
  struct Frame {
    const JsonValue* container;
    std::size_t next;
  };

  const JsonValue& take() {
    const JsonValue& value = *pending_;
    pending_ = nullptr;
    return value;
  }

  void open() {
    if (frames_.size() >= kMaxDepth) fail("recursion limit exceeded");
    frames_.push_back({&take(), 0});
  }

  const JsonValue* pending_;
  std::vector<Frame> frames_;
};

static_assert(static_cast<int>(ValueKind::Object) == static_cast<int>(JsonValue::Kind::Object));

int lower_hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Copies a JSON text less the blanks between its tokens, which is its compact
// text when every string escapes exactly as the writer would (so the raw
// bytes between the quotes are the writer's) and no object repeats a key (so
// reading keeps every member where it stands). Anything else, valid or not,
// stops the copy: the caller then reads the text the full way, which decides.
class CompactCopy {
 public:
  // `keys` is scratch room, cleared here: a caller that copies many texts
  // keeps one for all of them.
  CompactCopy(std::string_view text, char* out, std::vector<std::string_view>& keys)
      : text_(text), out_(out), at_(out), keys_(keys) {
    keys_.clear();
  }

  // The bytes written, or none when the text is not of that form.
  std::optional<std::size_t> run() {
    skip_blanks();
    if (!value(0)) return std::nullopt;
    skip_blanks();
    if (pos_ != text_.size()) return std::nullopt;
    return static_cast<std::size_t>(at_ - out_);
  }

 private:
  // Objects with more keys than this are not checked out of key order.
  static constexpr std::size_t kUnorderedKeys = 64;

  void skip_blanks() noexcept {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  void put(std::string_view bytes) noexcept {
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }

  bool take(char c) noexcept {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    *at_++ = c;
    return true;
  }

  bool literal(std::string_view word) noexcept {
    if (text_.substr(pos_, word.size()) != word) return false;
    put(word);
    pos_ += word.size();
    return true;
  }

  // `open` containers enclose this value.
  bool value(std::uint32_t open) {
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '"':
        return string().has_value();
      case '{':
        return open < kMaxDepth && object(open + 1);
      case '[':
        return open < kMaxDepth && array(open + 1);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        const std::size_t length = detail::number_length(text_.substr(pos_));
        if (length == 0) return false;
        put(text_.substr(pos_, length));
        pos_ += length;
        return true;
      }
    }
  }

  // The string at pos_, quotes included, as copied.
  std::optional<std::string_view> string() {
    const std::size_t start = pos_;
    std::size_t i = pos_ + 1;
    for (;;) {
      if (i >= text_.size()) return std::nullopt;
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') break;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        ++i;
        continue;
      }
      if (i + 1 >= text_.size()) return std::nullopt;
      const char e = text_[i + 1];
      if (e == 'u') {
        // Only the six-byte form the writer gives a control byte with no short escape.
        if (i + 5 >= text_.size() || text_[i + 2] != '0' || text_[i + 3] != '0') return std::nullopt;
        const int high = lower_hex_value(text_[i + 4]);
        const int low = lower_hex_value(text_[i + 5]);
        if (high < 0 || low < 0 || high > 1 || detail::kEscapes[static_cast<std::size_t>(high * 16 + low)] != 'u') {
          return std::nullopt;
        }
        i += 6;
        continue;
      }
      // The two-byte escapes, each the writer's for its byte.
      if (std::string_view("\"\\bfnrt").find(e) == std::string_view::npos) return std::nullopt;
      i += 2;
    }
    if (invalid_utf8_at(text_.substr(start + 1, i - start - 1)) != std::string_view::npos) return std::nullopt;
    const std::string_view quoted = text_.substr(start, i + 1 - start);
    put(quoted);
    pos_ = i + 1;
    return quoted;
  }

  // A key past the greatest one so far in (length, bytes) order, as jsonb
  // writes its keys, is distinct without a search.
  static bool before(std::string_view a, std::string_view b) noexcept {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }

  bool distinct(std::size_t frame, std::string_view greatest, std::string_view key) const {
    if (keys_.size() == frame || before(greatest, key)) return true;
    if (keys_.size() - frame > kUnorderedKeys) return false;
    return std::find(keys_.begin() + static_cast<std::ptrdiff_t>(frame), keys_.end(), key) == keys_.end();
  }

  bool object(std::uint32_t open) {
    take('{');
    skip_blanks();
    if (take('}')) return true;
    const std::size_t frame = keys_.size();
    std::string_view greatest;
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] != '"') return false;
      const auto key = string();
      if (!key || !distinct(frame, greatest, *key)) return false;
      if (keys_.size() == frame || before(greatest, *key)) greatest = *key;
      keys_.push_back(*key);
      skip_blanks();
      if (!take(':')) return false;
      skip_blanks();
      if (!value(open)) return false;
      skip_blanks();
      if (take('}')) break;
      if (!take(',')) return false;
      skip_blanks();
    }
    keys_.resize(frame);
    return true;
  }

  bool array(std::uint32_t open) {
    take('[');
    skip_blanks();
    if (take(']')) return true;
    for (;;) {
      if (!value(open)) return false;
      skip_blanks();
      if (take(']')) return true;
      if (!take(',')) return false;
      skip_blanks();
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  char* out_;
  char* at_;
  std::vector<std::string_view>& keys_;  // of the open objects, innermost last
};

}  // namespace

bool compact_text(std::string_view text, std::string& out) {
  // Dropping blanks never lengthens the text.
  out.resize(text.size());
  // Kept between calls, but not the room of a rare object with many keys.
  constexpr std::size_t kKeptKeys = 4096;
  thread_local std::vector<std::string_view> keys;
  const auto written = CompactCopy(text, out.data(), keys).run();
  if (keys.capacity() > kKeptKeys) std::vector<std::string_view>().swap(keys);
  out.resize(written.value_or(0));
  if (written) return true;
  auto parsed = parse(text);
  if (!parsed) return false;
  out.clear();
  append_compact(out, *parsed);
  return true;
}

std::string Reader::read_string() {
  const std::string_view consumed = read_string_view();
  if (auto* text = dynamic_cast<TextReader*>(this)) return text->take_string(consumed);
  return std::string(consumed);
}

namespace detail {

std::expected<void, JsonError> run_on_text(std::string_view text, ReadStep step, void* target) {
  TextReader reader(text);
  try {
    step(reader, target);
    reader.finish();
  } catch (ReadFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
  return {};
}

std::expected<void, JsonError> run_on_value(const JsonValue& value, ReadStep step, void* target) {
  ValueReader reader(value);
  try {
    step(reader, target);
  } catch (ReadFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
  return {};
}

}  // namespace detail

}  // namespace zevrindb::core::json
