/*
 * Checks, repairs and classifies Unicode text on top of the base library's UTF-8 decoder. The
 * UTF-8 loops here advance by the steps that decoder returns: a valid step carries a code point
 * and its length, an invalid one the number of bytes to pass over, or length 0 when the text ends
 * inside a sequence. That zero has to end a loop, since adding it would never move the index.
 * utf8_fault reports the first bad step, while the lossy functions and unicode_upper put U+FFFD in
 * its place.
 */
#include "tidewire/utf8.hpp"

#include <cwctype>
#include <locale.h>

#include "zevrindb/base/utf8.hpp"

namespace tidewire {
namespace {

using Step = Utf8Char;

std::string_view as_text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

Step step_at(ByteView s, std::size_t i) { return zevrindb::base::utf8_char_at(as_text(s), i); }

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

Utf8Char utf8_char_at(ByteView bytes, std::size_t index) { return step_at(bytes, index); }

void append_utf8(char32_t cp, std::string& out) { zevrindb::base::append_utf8(cp, out); }

std::optional<std::string> utf8_fault(ByteView bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step step = step_at(bytes, i);
    if (!step.valid) {
      if (step.length == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " + std::to_string(i);
    }
    i += step.length;
  }
  return std::nullopt;
}

// Copies valid stretches whole and breaks them only at a bad sequence: for a, a bad byte, b the
// output is a, U+FFFD, b. An incomplete tail becomes a single U+FFFD.
std::string utf8_lossy(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run_start = 0;  // valid bytes are copied a run at a time
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const Step step = step_at(bytes, i);
    if (step.valid) {
      i += step.length;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + run_start), i - run_start);
    append_utf8(kReplacement, out);
    if (step.length == 0) return out;
    i += step.length;
    // The next run starts behind the bad bytes, so they are never copied.
    run_start = i;
  }
  out.append(reinterpret_cast<const char*>(bytes.data() + run_start), i - run_start);
  return out;
}

std::string unicode_upper(std::string_view text) {
  const ByteView bytes = as_bytes(text);
  std::string out;
  // Only an estimate; replacements and case changes can alter the length.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step step = step_at(bytes, i);
    if (!step.valid) {
      append_utf8(kReplacement, out);
      if (step.length == 0) break;
      i += step.length;
      continue;
    }
    zevrindb::base::append_upper(step.code_point, out);
    i += step.length;
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) noexcept {
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// ASCII is answered without the locale. If the locale could not be had, other characters count as
// not alphabetic.
bool is_unicode_alphabetic(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const locale_t loc = zevrindb::base::utf8_locale();
  return loc != static_cast<locale_t>(nullptr) && iswalpha_l(static_cast<wint_t>(c), loc) != 0;
}

bool is_unicode_alphanumeric(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const locale_t loc = zevrindb::base::utf8_locale();
  // The C library files the digits of other scripts under its alphabetic class.
  return loc != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

char32_t simple_upper(char32_t c) noexcept { return zevrindb::base::simple_upper(c); }

std::string utf16be_lossy(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const char32_t unit = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
    i += 2;
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the
    // second unit is no low surrogate, it is not consumed and the next round reads it on its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
      const char32_t low = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        append_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
        continue;
      }
    }
    append_utf8(unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit, out);
  }
  // An odd byte at the end is half a unit and becomes one U+FFFD.
  if (i < bytes.size()) append_utf8(kReplacement, out);
  return out;
}

}  // namespace tidewire
