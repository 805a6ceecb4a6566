#include "mql.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>

#include "zevrindb/core/unicode.hpp"

namespace zevrindb::driver_mongodb::mql {
namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;

// Decodes one character at `i`; an ill-formed byte reads as U+FFFD and counts one.
char32_t decode_at(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = lead & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(decode_at(text, i));
  return out;
}

std::string utf8_of(char32_t c) {
  std::string out;
  core::append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_name_start(char32_t c) { return is_ascii_letter(c) || c == '$' || c == '_'; }

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool is_extended_json_key(std::string_view key) {
  static constexpr std::array<std::string_view, 12> keys = {
      "$oid",       "$date",      "$uuid",       "$binary",       "$minKey",        "$maxKey",
      "$numberInt", "$timestamp", "$numberLong", "$numberDouble", "$numberDecimal", "$regularExpression"};
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Array keys "0", "1", ... without a format call per element.
struct IndexKey {
  char buffer[16];
  const char* text = nullptr;
  int length = 0;
  explicit IndexKey(std::uint32_t index) {
    length = static_cast<int>(bson_uint32_to_string(index, &text, buffer, sizeof buffer));
  }
};

// A standalone document built on the stack; libbson frees it.
struct LocalBson {
  bson_t doc;
  LocalBson() { bson_init(&doc); }
  ~LocalBson() { bson_destroy(&doc); }
  LocalBson(const LocalBson&) = delete;
  LocalBson& operator=(const LocalBson&) = delete;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool read_digits(std::string_view s, std::size_t& i, std::size_t count, int& out) {
  if (i + count > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  i += count;
  return true;
}

bool expect_char(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// RFC 3339 date-time ("2024-01-15T10:30:45.123+05:30") to milliseconds since the epoch.
std::optional<std::int64_t> rfc3339_millis(std::string_view s) {
  std::size_t i = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(s, i, 4, year) || !expect_char(s, i, '-') || !read_digits(s, i, 2, month) ||
      !expect_char(s, i, '-') || !read_digits(s, i, 2, day))
    return std::nullopt;
  if (i >= s.size() || (s[i] != 'T' && s[i] != 't')) return std::nullopt;
  ++i;
  if (!read_digits(s, i, 2, hour) || !expect_char(s, i, ':') || !read_digits(s, i, 2, minute) ||
      !expect_char(s, i, ':') || !read_digits(s, i, 2, second))
    return std::nullopt;
  std::int64_t millis = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t first = i;
    int scale = 100;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      millis += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == first) return std::nullopt;
  }
  int offset_minutes = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const bool negative = s[i] == '-';
    ++i;
    int oh = 0, om = 0;
    if (!read_digits(s, i, 2, oh) || !expect_char(s, i, ':') || !read_digits(s, i, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset_minutes = (negative ? -1 : 1) * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  static constexpr std::array<int, 12> month_days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] || (month == 2 && day == 29 && !leap))
    return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

// The shell's date-string shorthands, normalised to RFC 3339.
std::optional<std::int64_t> date_string_millis(const std::string& s) {
  if (s.size() < 10) return std::nullopt;
  std::string text;
  if (s.size() == 10) {
    text = s + "T00:00:00Z";
  } else {
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    const std::string_view rest = std::string_view(s).substr(11);
    const std::size_t split = rest.find_first_of("+-Z");
    std::string time(rest.substr(0, split));
    std::string zone(split == std::string_view::npos ? std::string_view() : rest.substr(split));
    if (time.size() == 5) time += ":00";
    if (zone.empty()) {
      zone = "Z";
    } else if (zone.size() == 5 &&
               std::all_of(zone.begin(), zone.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      zone = zone.substr(0, 3) + ":" + zone.substr(3);
    }
    text = s.substr(0, 10) + "T" + time + zone;
  }
  return rfc3339_millis(text);
}

// Optional sign and decimal digits only, as NumberInt and NumberLong take them.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Read the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : chars_(decode(text)) {}

  const MqlSyntaxError& error() const { return error_; }
  std::size_t pos() const { return pos_; }

  bool skip_trivia() {
    for (;;) {
      const char32_t c = peek();
      if (c == kEnd) return true;
      if (is_white_space(c)) {
        ++pos_;
      } else if (c == '/' && peek(1) == '/') {
        while (pos_ < chars_.size() && chars_[pos_] != '\n') ++pos_;
      } else if (c == '/' && peek(1) == '*') {
        const std::size_t start = pos_;
        std::size_t i = pos_ + 2;
        while (i + 1 < chars_.size() && !(chars_[i] == '*' && chars_[i + 1] == '/')) ++i;
        if (i + 1 >= chars_.size()) {
          pos_ = chars_.size();
          return fail("unterminated block comment", start);
        }
        pos_ = i + 2;
      } else {
        return true;
      }
    }
  }

  bool command(MqlCommand& out) {
    if (!skip_trivia()) return false;
    const std::size_t start = pos_;
    std::size_t open = pos_;
    for (;; ++open) {
      if (open >= chars_.size()) return fail("expected '(' after the method name", chars_.size());
      const char32_t c = chars_[open];
      if (c == '(') break;
      if (is_white_space(c) || c == '"' || c == '\'' || c == ')')
        return fail("whitespace, quotes and ')' are not allowed in db.<collection>.<method>", open);
    }
    std::vector<std::string> pieces;
    std::string piece;
    bool first = true;
    std::string head_start;
    for (std::size_t i = start; i < open; ++i) {
      if (chars_[i] == '.') {
        if (first) {
          head_start = piece;
          first = false;
        } else {
          pieces.push_back(piece);
        }
        piece.clear();
      } else {
        core::append_utf8(piece, chars_[i]);
      }
    }
    if (first) {
      head_start = piece;
    } else {
      pieces.push_back(piece);
    }
    if (head_start.size() != 2 || (head_start[0] | 0x20) != 'd' || (head_start[1] | 0x20) != 'b')
      return fail("a command must start with 'db.'", start);
    if (std::any_of(pieces.begin(), pieces.end(), [](const std::string& p) { return p.empty(); }))
      return fail("empty name in db.<collection>.<method>", start);
    if (pieces.size() < 2)
      return fail("database-level methods are not supported; use db.<collection>.<method>(...)", start);
    out.method = pieces.back();
    pieces.pop_back();
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (k > 0) out.collection.push_back('.');
      out.collection += pieces[k];
    }
    pos_ = open;
    out.arguments = std::make_unique<BsonDoc>();
    if (!arguments(out.arguments->get())) return false;
    for (;;) {
      if (!skip_trivia()) return false;
      const char32_t c = peek();
      if (c == kEnd) return true;
      if (c == '.') {
        ++pos_;
        if (!skip_trivia()) return false;
        ChainCall call;
        if (!identifier(call.name)) return false;
        call.arguments = std::make_unique<BsonDoc>();
        if (!arguments(call.arguments->get())) return false;
        out.chain.push_back(std::move(call));
        continue;
      }
      if (c == ';') {
        ++pos_;
        if (!skip_trivia()) return false;
        if (peek() == kEnd) return true;
      }
      return fail("unexpected '" + utf8_of(peek()) + "' after the command; only one statement is supported", pos_);
    }
  }

  bool single_value(bson_t* dst) {
    if (!value(dst, "0", 1)) return false;
    if (!skip_trivia()) return false;
    if (peek() != kEnd) return fail("unexpected input after the value", pos_);
    return true;
  }

 private:
  char32_t peek(std::size_t ahead = 0) const { return pos_ + ahead < chars_.size() ? chars_[pos_ + ahead] : kEnd; }

  bool fail(std::string message, std::size_t position) {
    error_ = {std::move(message), position};
    return false;
  }

  bool identifier(std::string& out) {
    if (!is_name_start(peek())) return fail("expected a name", pos_);
    out.clear();
    while (is_name_start(peek()) || is_digit(peek())) out.push_back(static_cast<char>(chars_[pos_++]));
    return true;
  }

  // A parenthesised, comma-separated list appended to `dst` as "0", "1", ...
  bool arguments(bson_t* dst) {
    if (!skip_trivia()) return false;
    if (peek() != '(') return fail("expected '('", pos_);
    ++pos_;
    std::uint32_t index = 0;
    for (;;) {
      if (!skip_trivia()) return false;
      if (peek() == ')') {
        ++pos_;
        return true;
      }
      const IndexKey key(index++);
      if (!value(dst, key.text, key.length)) return false;
      if (!skip_trivia()) return false;
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == ')') {
        ++pos_;
        return true;
      } else {
        return fail("expected ',' or ')'", pos_);
      }
    }
  }

  bool value(bson_t* dst, const char* key, int key_length) {
    if (!skip_trivia()) return false;
    const char32_t c = peek();
    if (c == kEnd) return fail("unexpected end of input", chars_.size());
    if (c == '"' || c == '\'') {
      std::string text;
      if (!string(text)) return false;
      bson_append_utf8(dst, key, key_length, text.data(), static_cast<int>(text.size()));
      return true;
    }
    if (c == '-' || is_digit(c)) {
      const std::size_t start = pos_;
      std::string text;
      if (!number_text(text)) return false;
      if (!number_from_text(text, dst, key, key_length)) return fail("number out of range", start);
      return true;
    }
    if (c == '/') return regex(dst, key, key_length);
    if (c == '[') return array(dst, key, key_length);
    if (c == '{') return object(dst, key, key_length);
    if (is_name_start(c)) return identifier_value(dst, key, key_length);
    return fail("unexpected character '" + utf8_of(c) + "'", pos_);
  }

  bool enter(std::size_t error_position) {
    if (depth_ >= max_depth) return fail("nesting is deeper than 100 levels", error_position);
    ++depth_;
    return true;
  }

  bool array(bson_t* dst, const char* key, int key_length) {
    ++pos_;
    if (!enter(pos_)) return false;
    LocalBson items;
    std::uint32_t index = 0;
    for (;;) {
      if (!skip_trivia()) return false;
      if (peek() == ']') {
        ++pos_;
        break;
      }
      const IndexKey item_key(index++);
      if (!value(&items.doc, item_key.text, item_key.length)) return false;
      if (!skip_trivia()) return false;
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == ']') {
        ++pos_;
        break;
      } else {
        return fail("expected ',' or ']'", pos_);
      }
    }
    --depth_;
    if (!bson_append_array(dst, key, key_length, &items.doc)) return fail("the value is too large", pos_);
    return true;
  }

  // Replaces `key`'s value in `doc` with the only element of `holder`, in place.
  static void replace_value(bson_t* doc, const std::string& key, const bson_t* holder) {
    LocalBson rebuilt;
    bson_iter_t it;
    bson_iter_t replacement;
    bson_iter_init(&replacement, holder);
    bson_iter_next(&replacement);
    bson_iter_init(&it, doc);
    while (bson_iter_next(&it)) {
      const char* name = bson_iter_key(&it);
      const auto name_length = static_cast<int>(bson_iter_key_len(&it));
      if (key == std::string_view(name, static_cast<std::size_t>(name_length))) {
        bson_append_iter(&rebuilt.doc, name, name_length, &replacement);
      } else {
        bson_append_iter(&rebuilt.doc, name, name_length, &it);
      }
    }
    bson_destroy(doc);
    bson_copy_to(&rebuilt.doc, doc);
  }

  bool object(bson_t* dst, const char* key, int key_length) {
    const std::size_t start = pos_;
    ++pos_;
    if (!enter(pos_)) return false;
    LocalBson doc;
    std::vector<std::string> keys;
    std::unordered_set<std::string> key_set;  // once the object is large
    std::string name;
    for (;;) {
      if (!skip_trivia()) return false;
      const char32_t c = peek();
      if (c == kEnd) return fail("expected a property name", chars_.size());
      if (c == '}') {
        ++pos_;
        break;
      }
      const std::size_t key_position = pos_;
      if (c == '"' || c == '\'') {
        if (!string(name)) return false;
      } else if (is_name_start(c)) {
        if (!identifier(name)) return false;
      } else {
        return fail("expected a property name", pos_);
      }
      // BSON keys end at a NUL byte.
      if (name.find('\0') != std::string::npos)
        return fail("property names cannot contain the character U+0000", key_position);
      if (!skip_trivia()) return false;
      if (peek() != ':') return fail("expected ':'", pos_);
      ++pos_;
      bool repeated = false;
      if (keys.size() < 16) {
        repeated = std::find(keys.begin(), keys.end(), name) != keys.end();
      } else {
        if (key_set.empty()) key_set.insert(keys.begin(), keys.end());
        repeated = key_set.contains(name);
      }
      if (repeated) {
        LocalBson holder;
        if (!value(&holder.doc, "v", 1)) return false;
        replace_value(&doc.doc, name, &holder.doc);
      } else {
        if (!value(&doc.doc, name.data(), static_cast<int>(name.size()))) return false;
        if (!key_set.empty()) key_set.insert(name);
        keys.push_back(name);
      }
      if (!skip_trivia()) return false;
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == '}') {
        ++pos_;
        break;
      } else {
        return fail("expected ',' or '}'", pos_);
      }
    }
    --depth_;
    if (!keys.empty() && is_extended_json_key(keys.front()))
      return extended_json(dst, key, key_length, &doc.doc, start);
    if (!bson_append_document(dst, key, key_length, &doc.doc)) return fail("the value is too large", start);
    return true;
  }

  // Writes the object as relaxed Extended JSON and reads it back as a typed value.
  bool extended_json(bson_t* dst, const char* key, int key_length, const bson_t* doc, std::size_t start) {
    std::size_t json_length = 0;
    char* json = bson_as_relaxed_extended_json(doc, &json_length);
    if (json == nullptr) return fail("invalid Extended JSON value: the object cannot be written as JSON", start);
    std::string wrapped = "{\"v\": ";
    wrapped.append(json, json_length);
    wrapped += "}";
    bson_free(json);
    bson_error_t error{};
    bson_t* holder = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(wrapped.data()),
                                        static_cast<ssize_t>(wrapped.size()), &error);
    if (holder == nullptr) return fail("invalid Extended JSON value: " + first_chars(error.message), start);
    bson_iter_t it;
    const bool found = bson_iter_init_find(&it, holder, "v");
    if (found) bson_append_iter(dst, key, key_length, &it);
    bson_destroy(holder);
    if (!found) return fail("invalid Extended JSON value: no value was read", start);
    return true;
  }

  bool hex_quad(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_value(peek());
      if (digit < 0) return fail("expected four hex digits after \\u", std::min(pos_, chars_.size()));
      out = out * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return true;
  }

  bool string(std::string& out) {
    out.clear();
    const std::size_t start = pos_;
    const char32_t quote = chars_[pos_++];
    for (;;) {
      if (pos_ >= chars_.size()) return fail("unterminated string", start);
      const char32_t c = chars_[pos_];
      if (c == quote) {
        ++pos_;
        return true;
      }
      if (c == '\n' || c == '\r') return fail("line break inside a string literal", pos_);
      if (c != '\\') {
        core::append_utf8(out, c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= chars_.size()) return fail("unterminated string", chars_.size());
      const char32_t e = chars_[pos_];
      switch (e) {
        case '"':
        case '\'':
        case '/':
        case '\\':
          core::append_utf8(out, e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          ++pos_;
          std::uint32_t unit = 0;
          if (!hex_quad(unit)) return false;
          if (unit < 0xD800 || unit > 0xDFFF) {
            core::append_utf8(out, unit);
            continue;
          }
          if (unit > 0xDBFF || peek() != '\\' || peek(1) != 'u')
            return fail("unpaired surrogate in unicode escape", pos_);
          pos_ += 2;
          std::uint32_t low = 0;
          if (!hex_quad(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired surrogate in unicode escape", pos_);
          core::append_utf8(out, 0x10000 + ((unit & 0x3FF) << 10) + (low & 0x3FF));
          continue;
        }
        default:
          return fail("unknown escape sequence '\\" + utf8_of(e) + "'", pos_);
      }
      ++pos_;
    }
  }

  bool number_text(std::string& out) {
    out.clear();
    if (peek() == '-') out.push_back(static_cast<char>(chars_[pos_++]));
    if (peek() == '0') {
      out.push_back(static_cast<char>(chars_[pos_++]));
    } else if (is_digit(peek())) {
      while (is_digit(peek())) out.push_back(static_cast<char>(chars_[pos_++]));
    } else {
      return fail("expected a digit", pos_);
    }
    if (peek() == '.') {
      out.push_back(static_cast<char>(chars_[pos_++]));
      if (!is_digit(peek())) return fail("expected digits after '.'", pos_);
      while (is_digit(peek())) out.push_back(static_cast<char>(chars_[pos_++]));
    }
    if (peek() == 'e' || peek() == 'E') {
      out.push_back(static_cast<char>(chars_[pos_++]));
      if (peek() == '+' || peek() == '-') out.push_back(static_cast<char>(chars_[pos_++]));
      if (!is_digit(peek())) return fail("expected digits in the exponent", pos_);
      while (is_digit(peek())) out.push_back(static_cast<char>(chars_[pos_++]));
    }
    return true;
  }

  bool regex(bson_t* dst, const char* key, int key_length) {
    const std::size_t start = pos_;
    ++pos_;
    std::string pattern;
    bool in_class = false;
    for (;;) {
      const char32_t c = peek();
      if (c == kEnd || c == '\n' || c == '\r') return fail("unterminated regular expression", start);
      ++pos_;
      if (c == '\\') {
        const char32_t next = peek();
        if (next == kEnd || next == '\n' || next == '\r') return fail("unterminated regular expression", start);
        core::append_utf8(pattern, c);
        core::append_utf8(pattern, next);
        ++pos_;
        continue;
      }
      if (c == '/' && !in_class) break;
      if (c == '[') in_class = true;
      if (c == ']') in_class = false;
      core::append_utf8(pattern, c);
    }
    std::string flags;
    while (is_ascii_letter(peek())) {
      const char32_t f = peek();
      if ((f != 'i' && f != 'm' && f != 's' && f != 'x' && f != 'u') ||
          flags.find(static_cast<char>(f)) != std::string::npos)
        return fail("unsupported or repeated regular expression flag '" + utf8_of(f) + "' (allowed: i m s x u)", pos_);
      flags.push_back(static_cast<char>(f));
      ++pos_;
    }
    std::sort(flags.begin(), flags.end());
    // A BSON pattern ends at its first NUL byte.
    if (pattern.find('\0') != std::string::npos)
      return fail("regular expressions cannot contain the character U+0000", start);
    bson_append_regex_w_len(dst, key, key_length, pattern.data(), static_cast<int>(pattern.size()), flags.c_str());
    return true;
  }

  bool identifier_value(bson_t* dst, const char* key, int key_length) {
    const std::size_t start = pos_;
    std::string name;
    if (!identifier(name)) return false;
    if (name == "true" || name == "false") {
      bson_append_bool(dst, key, key_length, name == "true");
      return true;
    }
    if (name == "null") {
      bson_append_null(dst, key, key_length);
      return true;
    }
    if (name == "new") {
      if (!skip_trivia()) return false;
      const std::size_t name_position = pos_;
      if (!identifier(name)) return false;
      return nested(dst, key, key_length, name, name_position, true);
    }
    return nested(dst, key, key_length, name, start, false);
  }

  // A constructor call under the nesting limit.
  bool nested(bson_t* dst, const char* key, int key_length, const std::string& name, std::size_t position,
              bool with_new) {
    if (!enter(pos_)) return false;
    const bool ok = constructor(dst, key, key_length, name, position, with_new);
    --depth_;
    return ok;
  }

  bool constructor(bson_t* dst, const char* key, int key_length, const std::string& name, std::size_t position,
                   bool with_new) {
    if (name == "ObjectId" || name == "ObjectID") return object_id(dst, key, key_length, position);
    if (name == "ISODate" || (name == "Date" && with_new)) return date(dst, key, key_length, name, position);
    if (name == "Date") return fail("Date(...) returns a string in JavaScript; use new Date(...)", position);
    if (name == "NumberInt" || name == "NumberLong" || name == "NumberDecimal")
      return number_constructor(dst, key, key_length, name, position);
    return fail("unsupported identifier '" + first_chars(name) + "'", position);
  }

  bool object_id(bson_t* dst, const char* key, int key_length, std::size_t position) {
    LocalBson args;
    if (!arguments(&args.doc)) return false;
    bson_oid_t oid;
    const std::uint32_t count = bson_count_keys(&args.doc);
    if (count == 0) {
      bson_oid_init(&oid, nullptr);
      bson_append_oid(dst, key, key_length, &oid);
      return true;
    }
    bson_iter_t it;
    bson_iter_init(&it, &args.doc);
    bson_iter_next(&it);
    if (count != 1 || !BSON_ITER_HOLDS_UTF8(&it))
      return fail("ObjectId expects no arguments or one 24-character hex string", position);
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(&it, &length);
    if (length != 24 || !bson_oid_is_valid(text, length))
      return fail("invalid ObjectId: expected a 24-character hex string", position);
    bson_oid_init_from_string(&oid, text);
    bson_append_oid(dst, key, key_length, &oid);
    return true;
  }

  bool date(bson_t* dst, const char* key, int key_length, const std::string& name, std::size_t position) {
    LocalBson args;
    if (!arguments(&args.doc)) return false;
    const std::uint32_t count = bson_count_keys(&args.doc);
    if (count == 0) {
      bson_append_now_utc(dst, key, key_length);
      return true;
    }
    bson_iter_t it;
    bson_iter_init(&it, &args.doc);
    bson_iter_next(&it);
    if (count == 1 && BSON_ITER_HOLDS_UTF8(&it)) {
      std::uint32_t length = 0;
      const char* text = bson_iter_utf8(&it, &length);
      const auto millis = date_string_millis(std::string(text, length));
      if (!millis) return fail("invalid date string; expected YYYY-MM-DD[THH:MM[:SS[.sss]]][Z|+HH:MM]", position);
      bson_append_date_time(dst, key, key_length, *millis);
      return true;
    }
    if (count == 1 && name == "Date" && (BSON_ITER_HOLDS_INT32(&it) || BSON_ITER_HOLDS_INT64(&it))) {
      bson_append_date_time(dst, key, key_length, bson_iter_as_int64(&it));
      return true;
    }
    return fail(name + " expects no arguments or one ISO date string (new Date also accepts integer milliseconds)",
                position);
  }

  bool number_constructor(bson_t* dst, const char* key, int key_length, const std::string& name, std::size_t position) {
    if (!skip_trivia()) return false;
    if (peek() != '(') return fail("expected '('", pos_);
    ++pos_;
    if (!skip_trivia()) return false;
    std::string text;
    const char32_t c = peek();
    if (c == '"' || c == '\'') {
      if (!string(text)) return false;
    } else if (c == '-' || is_digit(c)) {
      if (!number_text(text)) return false;
    } else {
      return fail(name + " expects a number or a numeric string", std::min(pos_, chars_.size()));
    }
    if (!skip_trivia()) return false;
    if (peek() != ')') return fail("expected ')'", pos_);
    ++pos_;
    const std::string invalid = name + ": invalid or out-of-range value";
    if (name == "NumberDecimal") {
      bson_decimal128_t decimal;
      if (!bson_decimal128_from_string_w_len(text.data(), static_cast<int>(text.size()), &decimal))
        return fail(invalid, position);
      bson_append_decimal128(dst, key, key_length, &decimal);
      return true;
    }
    const auto number = signed_decimal(text);
    if (!number) return fail(invalid, position);
    if (name == "NumberInt") {
      if (*number < INT32_MIN || *number > INT32_MAX) return fail(invalid, position);
      bson_append_int32(dst, key, key_length, static_cast<std::int32_t>(*number));
    } else {
      bson_append_int64(dst, key, key_length, *number);
    }
    return true;
  }

  std::u32string chars_;
  std::size_t pos_ = 0;
  unsigned depth_ = 0;
  MqlSyntaxError error_;
};

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) decode_at(text, i);
  return count;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) decode_at(text, i);
  return std::string(text.substr(0, i));
}

bool number_from_text(std::string_view text, bson_t* dst, const char* key, int key_length) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const bool integer = text.find_first_of(".eE") == std::string_view::npos;
  if (integer) {
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec == std::errc() && end == last) {
      if (number >= INT32_MIN && number <= INT32_MAX) {
        bson_append_int32(dst, key, key_length, static_cast<std::int32_t>(number));
      } else {
        bson_append_int64(dst, key, key_length, number);
      }
      return true;
    }
    if (ec != std::errc::result_out_of_range) return false;
  }
  double number = 0;
  const auto [end, ec] = std::from_chars(first, last, number);
  if (ec != std::errc() || end != last || !std::isfinite(number)) return false;
  bson_append_double(dst, key, key_length, number);
  return true;
}

Parsed<MqlCommand> parse_command(std::string_view text) {
  Parser parser(text);
  MqlCommand command;
  if (!parser.command(command)) return parser.error();
  return command;
}

Parsed<Values> parse_value(std::string_view text) {
  Parser parser(text);
  auto holder = std::make_unique<BsonDoc>();
  if (!parser.single_value(holder->get())) return parser.error();
  return holder;
}

Parsed<std::string_view> skip_leading_trivia(std::string_view text) {
  Parser parser(text);
  if (!parser.skip_trivia()) return parser.error();
  std::size_t offset = 0;
  for (std::size_t n = 0; n < parser.pos() && offset < text.size(); ++n) decode_at(text, offset);
  return text.substr(offset);
}

}  // namespace zevrindb::driver_mongodb::mql
