#include "dto/json_scan.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utils/utf8.hpp"
#include <cstdint>

namespace zevrin_secrets_manager_core::dto::detail {
namespace {

// Deeper documents go to the document parser rather than deepen this stack.
constexpr int kMaxDepth = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_space(const char* p, const char* end) {
  while (p != end && is_space(*p)) ++p;
  return p;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits after "\u" at `p`; -1 when they are not there.
long code_unit(const char* p, const char* end) {
  if (end - p < 4) return -1;
  long unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit(p[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Where among the 8 bytes at `p` the first quote, backslash or control
// character is (the bytes a text's scan must stop at); 8 when there is none.
// Every such byte is flagged and the least significant flag is exact; on a
// big-endian machine a flag may come early, which the caller's byte check
// then passes over.
unsigned stop_offset(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  const std::uint64_t stops = zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\')) | below_space;
  if (stops == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) return static_cast<unsigned>(std::countr_zero(stops)) / 8;
  return static_cast<unsigned>(std::countl_zero(stops)) / 8;
}

#if defined(__SSE2__)
// The same over 16 bytes; 16 when there is none.
unsigned stop_offset16(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  // Below 0x20: the unsigned minimum with 0x1F is the byte itself.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
  return stops == 0 ? 16 : static_cast<unsigned>(std::countr_zero(stops));
}
#endif

// Past the closing quote of the text opening at `p` (its quote), or null.
// `escaped` tells whether its content holds escapes.
const char* scan_text(const char* p, const char* end, bool& escaped) {
  escaped = false;
  ++p;
  while (p != end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
      const unsigned offset = stop_offset16(p);
      p += offset;
      if (offset == 16) continue;
    }
#endif
    if (end - p >= 8) {
      const unsigned offset = stop_offset(p);
      p += offset;
      if (offset == 8) continue;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c < 0x20) return nullptr;
    if (c != '\\') {
      ++p;
      continue;
    }
    escaped = true;
    if (++p == end) return nullptr;
    switch (*p) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++p;
        break;
      case 'u': {
        const long unit = code_unit(p + 1, end);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return nullptr;
        p += 5;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A high surrogate is valid only with its low one.
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return nullptr;
          const long low = code_unit(p + 2, end);
          if (low < 0xDC00 || low > 0xDFFF) return nullptr;
          p += 6;
        }
        break;
      }
      default:
        return nullptr;
    }
  }
  return nullptr;
}

const char* scan_digits(const char* p, const char* end) {
  const char* start = p;
  while (p != end && is_digit(*p)) ++p;
  return p == start ? nullptr : p;
}

const char* scan_number(const char* p, const char* end) {
  const char* start = p;
  if (*p == '-') ++p;
  if (p == end) return nullptr;
  if (*p == '0') {
    ++p;
  } else if (p = scan_digits(p, end); p == nullptr) {
    return nullptr;
  }
  bool is_float = false;
  if (p != end && *p == '.') {
    if (p = scan_digits(p + 1, end); p == nullptr) return nullptr;
    is_float = true;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p = scan_digits(p, end); p == nullptr) return nullptr;
    is_float = true;
  }
  if (is_float || p - start > 18) {
    // The document parser refuses a number that overflows a double; leave
    // every doubtful one to it.
    double value = 0;
    const auto [at, error] = std::from_chars(start, p, value);
    if (error != std::errc() || at != p) return nullptr;
  }
  return p;
}

const char* scan_literal(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) return nullptr;
  return p + word.size();
}

const char* scan_value(const char* p, const char* end, int depth);
const char* scan_elements(const char* p, const char* end, int depth, std::vector<ScannedElement>& elements);

// Walks the object opening at `p`: `member(name, escaped, value)` reads the
// value opening at `value` and returns past its end, or null to refuse (the
// name is the span of its text, quotes included; `escaped` says whether it
// holds escapes). Past the object's end, or null.
template <typename Member>
const char* walk_members(const char* p, const char* end, Member&& member) {
  p = skip_space(p + 1, end);
  if (p != end && *p == '}') return p + 1;
  while (p != end) {
    bool escaped = false;
    const char* name_end = *p == '"' ? scan_text(p, end, escaped) : nullptr;
    if (name_end == nullptr) return nullptr;
    const std::string_view name(p, static_cast<std::size_t>(name_end - p));
    p = skip_space(name_end, end);
    if (p == end || *p != ':') return nullptr;
    p = skip_space(p + 1, end);
    if (p == end || (p = member(name, escaped, p)) == nullptr) return nullptr;
    p = skip_space(p, end);
    if (p == end) return nullptr;
    if (*p == '}') return p + 1;
    if (*p != ',') return nullptr;
    p = skip_space(p + 1, end);
  }
  return nullptr;
}

// The same over the array opening at `p`, each element read by `element(value)`.
template <typename Element>
const char* walk_elements(const char* p, const char* end, Element&& element) {
  p = skip_space(p + 1, end);
  if (p != end && *p == ']') return p + 1;
  while (p != end) {
    if ((p = element(p)) == nullptr) return nullptr;
    p = skip_space(p, end);
    if (p == end) return nullptr;
    if (*p == ']') return p + 1;
    if (*p != ',') return nullptr;
    p = skip_space(p + 1, end);
  }
  return nullptr;
}

// Past the closing bracket of the object or array opening at `p`, or null.
const char* scan_container(const char* p, const char* end, int depth) {
  if (depth > kMaxDepth) return nullptr;
  const auto value = [&](const char* at) { return scan_value(at, end, depth + 1); };
  if (*p == '[') return walk_elements(p, end, value);
  return walk_members(p, end, [&](std::string_view, bool, const char* at) { return value(at); });
}

const char* scan_value(const char* p, const char* end, int depth) {
  if (p == end) return nullptr;
  bool escaped = false;
  switch (*p) {
    case '{':
    case '[':
      return scan_container(p, end, depth);
    case '"':
      return scan_text(p, end, escaped);
    case 't':
      return scan_literal(p, end, "true");
    case 'f':
      return scan_literal(p, end, "false");
    case 'n':
      return scan_literal(p, end, "null");
    default:
      return *p == '-' || is_digit(*p) ? scan_number(p, end) : nullptr;
  }
}

template <typename String>
void append_utf8(String& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The content of a checked text span (quotes included) with its escapes decoded.
template <typename String = std::string>
String decode_text(std::string_view span) {
  String out;
  out.reserve(span.size());
  const char* p = span.data() + 1;
  const char* end = span.data() + span.size() - 1;
  while (p != end) {
    if (*p != '\\') {
      out += *p++;
      continue;
    }
    ++p;
    switch (*p++) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto code = static_cast<std::uint32_t>(code_unit(p, end));
        p += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
          const auto low = static_cast<std::uint32_t>(code_unit(p + 2, end));
          p += 6;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        break;
      }
      default:
        out += p[-1];  // '"', '\\' or '/'
    }
  }
  return out;
}

}  // namespace

const char* ScannedObject::scan(const char* p, const char* end, int depth, std::string_view array_name) {
  if (depth > kMaxDepth) return nullptr;
  members_.reserve(8);  // a record object's usual members, in one allocation
  return walk_members(p, end, [&](std::string_view name, bool escaped, const char* at) {
    // Built in its place: a member is large, and a failed scan drops the whole object anyway.
    ScannedMember& member = members_.emplace_back();
    if (escaped) {
      member.name = decode_text(name);
    } else {
      member.name.assign(name.data() + 1, name.size() - 2);
    }
    const char* value_end = nullptr;
    if (*at == '"') {
      // Escapes are rare in answers (base64 and uids hold none), so only
      // then is the content copied.
      value_end = scan_text(at, end, escaped);
      if (value_end != nullptr && escaped) {
        member.decoded = decode_text(std::string_view(at, static_cast<std::size_t>(value_end - at)));
      }
    } else if (*at == '[' && !array_name.empty() && member.name == array_name) {
      member.elements.emplace();
      value_end = scan_elements(at, end, depth + 1, *member.elements);
    } else {
      value_end = scan_value(at, end, depth + 1);
    }
    if (value_end != nullptr) member.value = std::string_view(at, static_cast<std::size_t>(value_end - at));
    return value_end;
  });
}

std::optional<ScannedObject> ScannedObject::document(std::string_view text, std::string_view array_name) {
  const char* end = text.data() + text.size();
  const char* p = skip_space(text.data(), end);
  if (p == end || *p != '{') return std::nullopt;
  ScannedObject scanned;
  p = scanned.scan(p, end, 0, array_name);
  if (p == nullptr || skip_space(p, end) != end) return std::nullopt;
  return scanned;
}

namespace {

// Reads the array opening at `p` into `elements`, each object element's
// members with it; past its end, or null.
const char* scan_elements(const char* p, const char* end, int depth, std::vector<ScannedElement>& elements) {
  if (depth > kMaxDepth) return nullptr;
  return walk_elements(p, end, [&](const char* at) {
    ScannedElement element;
    const char* value_end = nullptr;
    if (*at == '{') {
      element.object.emplace();
      value_end = element.object->scan(at, end, depth + 1);
    } else {
      value_end = scan_value(at, end, depth + 1);
    }
    if (value_end == nullptr) return value_end;
    element.value = std::string_view(at, static_cast<std::size_t>(value_end - at));
    elements.push_back(std::move(element));
    return value_end;
  });
}

const char* build_value(const char* p, const char* end, int depth, SecretJson& out);

// Reads the members of the object opening at `p`, handing each to `take`
// (name, value); past the object's end, or null.
template <typename Take>
const char* build_members(const char* p, const char* end, int depth, Take&& take) {
  return walk_members(p, end, [&](std::string_view name, bool escaped, const char* at) {
    SecretJson value;
    const char* value_end = build_value(at, end, depth + 1, value);
    if (value_end == nullptr) return value_end;
    take(escaped ? decode_text<SecretString>(name) : SecretString(name.substr(1, name.size() - 2)), std::move(value));
    return value_end;
  });
}

const char* build_value(const char* p, const char* end, int depth, SecretJson& out) {
  if (depth > kMaxDepth || p == end) return nullptr;
  bool escaped = false;
  switch (*p) {
    case '{': {
      out = SecretJson::object();
      // Members gather here first: the object's own vector holds pairs with a
      // const name, which it copies, value and all, whenever it grows.
      std::vector<std::pair<SecretString, SecretJson>, CleansingAllocator<std::pair<SecretString, SecretJson>>> members;
      members.reserve(4);  // record data objects are small: one allocation for most
      p = build_members(p, end, depth, [&](SecretString name, SecretJson value) {
        members.emplace_back(std::move(name), std::move(value));
      });
      if (p == nullptr) return nullptr;
      auto& object = out.get_ref<SecretJson::object_t&>();
      object.reserve(members.size());
      for (auto& [name, value] : members) {
        // As the document parser does: a name given twice keeps its first
        // place and its last value.
        const auto known =
            std::ranges::find(object, name, [](const auto& m) -> const SecretString& { return m.first; });
        if (known != object.end()) {
          known->second = std::move(value);
        } else {
          object.emplace_back(std::move(name), std::move(value));
        }
      }
      return p;
    }
    case '[': {
      out = SecretJson::array();
      return walk_elements(p, end, [&](const char* at) {
        SecretJson value;
        const char* value_end = build_value(at, end, depth + 1, value);
        if (value_end != nullptr) out.push_back(std::move(value));
        return value_end;
      });
    }
    case '"': {
      const char* text_end = scan_text(p, end, escaped);
      if (text_end == nullptr) return nullptr;
      const std::string_view span(p, static_cast<std::size_t>(text_end - p));
      out = escaped ? decode_text<SecretString>(span) : SecretString(span.substr(1, span.size() - 2));
      return text_end;
    }
    case 't':
    case 'f':
    case 'n': {
      const std::string_view word = *p == 't' ? "true" : *p == 'f' ? "false" : "null";
      const char* word_end = scan_literal(p, end, word);
      if (word_end != nullptr) out = *p == 'n' ? SecretJson() : SecretJson(*p == 't');
      return word_end;
    }
    default: {
      const char* number_end = *p == '-' || is_digit(*p) ? scan_number(p, end) : nullptr;
      if (number_end == nullptr) return nullptr;
      // Numbers are rare in record data; the parser gives them their type.
      out = SecretJson::parse(p, number_end, nullptr, false);
      return out.is_discarded() ? nullptr : number_end;
    }
  }
}

// A scanned literal, empty container or short integer as the document parser
// types it (unsigned when not negative), without starting a parser per member.
std::optional<nlohmann::json> simple_value(std::string_view span) {
  if (span == "[]") return nlohmann::json::array();
  if (span == "{}") return nlohmann::json::object();
  if (span == "true") return nlohmann::json(true);
  if (span == "false") return nlohmann::json(false);
  if (span == "null") return nlohmann::json(nullptr);
  if (span.empty() || span.size() > 18 || span.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  const char* end = span.data() + span.size();
  if (span.front() == '-') {
    std::int64_t value = 0;
    const auto [at, error] = std::from_chars(span.data(), end, value);
    if (error != std::errc() || at != end) return std::nullopt;
    return nlohmann::json(value);
  }
  std::uint64_t value = 0;
  const auto [at, error] = std::from_chars(span.data(), end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  return nlohmann::json(value);
}

bool name_is(std::string_view span, bool escaped, std::string_view name) {
  return escaped ? decode_text(span) == name : span.substr(1, span.size() - 2) == name;
}

template <typename String>
std::optional<String> text_content(std::string_view span) {
  if (span.empty() || span.front() != '"') return std::nullopt;
  if (span.find('\\') == std::string_view::npos) return String(span.substr(1, span.size() - 2));
  return decode_text<String>(span);
}

// Whether a value span is the text `word`, decoding only a text with escapes.
bool text_is(std::string_view span, std::string_view word) {
  if (span.empty() || span.front() != '"') return false;
  const std::string_view content = span.substr(1, span.size() - 2);
  if (content.find('\\') == std::string_view::npos) return content == word;
  return decode_text(span) == word;
}

std::string_view span_of(const char* from, const char* to) {
  return to == nullptr ? std::string_view() : std::string_view(from, static_cast<std::size_t>(to - from));
}

// Reads a "fields" array opening at `p`, keeping in `values` the "value"
// span of its first field typed "password"; past its end, or null.
const char* scan_fields(const char* p, const char* end, int depth, std::optional<std::string_view>& values) {
  values.reset();
  return walk_elements(p, end, [&](const char* at) {
    if (*at != '{') return scan_value(at, end, depth + 1);
    std::string_view type;
    std::string_view value;
    const char* element_end = walk_members(at, end, [&](std::string_view name, bool escaped, const char* v) {
      const char* v_end = scan_value(v, end, depth + 2);
      if (name_is(name, escaped, "type")) {
        type = span_of(v, v_end);
      } else if (name_is(name, escaped, "value")) {
        value = span_of(v, v_end);
      }
      return v_end;
    });
    if (!values && text_is(type, "password")) values = value;
    return element_end;
  });
}

}  // namespace

std::optional<RecordHeads> record_heads(std::string_view text) {
  const char* end = text.data() + text.size();
  const char* p = skip_space(text.data(), end);
  if (p == end || *p != '{') return std::nullopt;
  std::string_view title;
  std::string_view type;
  RecordHeads heads;
  p = walk_members(p, end, [&](std::string_view name, bool escaped, const char* at) {
    if (name_is(name, escaped, "fields")) {
      if (*at == '[') return scan_fields(at, end, 1, heads.password_values);
      heads.password_values.reset();
      return scan_value(at, end, 1);
    }
    const char* value_end = scan_value(at, end, 1);
    if (name_is(name, escaped, "title")) {
      title = span_of(at, value_end);
    } else if (name_is(name, escaped, "type")) {
      type = span_of(at, value_end);
    }
    return value_end;
  });
  if (p == nullptr || skip_space(p, end) != end) return std::nullopt;
  heads.title = text_content<std::string>(title);
  heads.type = text_content<std::string>(type);
  return heads;
}

std::optional<SecretString> first_text(std::string_view values) {
  if (values.empty() || values.front() != '[') return std::nullopt;
  const char* end = values.data() + values.size();
  const char* first = skip_space(values.data() + 1, end);
  bool escaped = false;
  const char* first_end = first != end && *first == '"' ? scan_text(first, end, escaped) : nullptr;
  if (first_end == nullptr) return std::nullopt;
  return text_content<SecretString>(span_of(first, first_end));
}

std::optional<SecretJsonMap> secret_members(std::string_view text) {
  if (utils::utf8_error(text)) return std::nullopt;
  const char* end = text.data() + text.size();
  const char* p = skip_space(text.data(), end);
  if (p == end || *p != '{') return std::nullopt;
  SecretJsonMap members;
  p = build_members(p, end, 0, [&](SecretString name, SecretJson value) {
    members.insert_or_assign(std::move(name), std::move(value));
  });
  if (p == nullptr || skip_space(p, end) != end) return std::nullopt;
  return members;
}

std::optional<SecretJson> secret_document(std::string_view text) {
  // The parser refuses ill-formed UTF-8 inside texts, which the scan does not look at.
  if (utils::utf8_error(text)) return std::nullopt;
  const char* end = text.data() + text.size();
  SecretJson document;
  const char* p = build_value(skip_space(text.data(), end), end, 0, document);
  if (p == nullptr || skip_space(p, end) != end) return std::nullopt;
  return document;
}

std::optional<std::vector<ScannedElement>> ScannedObject::take_elements(std::string_view name) {
  for (auto at = members_.rbegin(); at != members_.rend(); ++at) {
    if (at->name == name) return std::exchange(at->elements, std::nullopt);
  }
  return std::nullopt;
}

std::string_view ScannedMember::text() const {
  return decoded.empty() ? value.substr(1, value.size() - 2) : std::string_view(decoded);
}

const ScannedMember* ScannedObject::find(std::string_view name) const {
  for (auto at = members_.rbegin(); at != members_.rend(); ++at) {
    if (at->name == name) return &*at;
  }
  return nullptr;
}

std::optional<std::string_view> ScannedObject::text(std::string_view name) const {
  const auto* member = find(name);
  if (member == nullptr || !member->is_text()) return std::nullopt;
  return member->text();
}

const nlohmann::json* ScannedObject::value(std::string_view name) const {
  const auto* member = find(name);
  if (member == nullptr) return nullptr;
  if (!member->parsed) {
    auto simple = simple_value(member->value);
    member->parsed = simple ? std::move(*simple) : nlohmann::json::parse(member->value, nullptr, false);
  }
  return member->parsed->is_discarded() ? nullptr : &*member->parsed;
}

}  // namespace zevrin_secrets_manager_core::dto::detail
