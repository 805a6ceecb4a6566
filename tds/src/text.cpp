/*
 * Converts text between UTF-8 and what the server uses: UTF-16LE, or the code page that a
 * collation's five bytes select. Outgoing text is strict, so invalid UTF-8 fails, while incoming
 * text is lenient and puts U+FFFD where decoding fails. Decoding tries plain ASCII first and takes
 * a slower path once a byte or unit lies outside it. Code page text then goes through the UTF-8
 * check, the Windows-1252 table or iconv, whose converters are cached per thread; that cache is
 * the one piece of state that outlives a call.
 */
#include "text.hpp"

#include <iconv.h>

#include <map>
#include <memory>

#include "failure.hpp"

namespace tds::detail {
namespace {

// UTF-8 of `cp` written at `d`; returns the end of what was written.
char* put_utf8(char* d, char32_t cp) {
  if (cp < 0x80) {
    *d++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *d++ = static_cast<char>(0xC0 | (cp >> 6));
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *d++ = static_cast<char>(0xE0 | (cp >> 12));
    *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *d++ = static_cast<char>(0xF0 | (cp >> 18));
    *d++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return d;
}

// The local buffer holds the longest sequence, four bytes; append takes it as a pair of iterators,
// not as pointer and count.
void put_utf8(std::string& out, char32_t cp) {
  char buf[4];
  out.append(buf, put_utf8(buf, cp));
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `i`; returns the code point or -1 when invalid.
long next_code_point(std::string_view s, std::size_t& i) {
  // The caller must ensure i < s.size(). On failure `i` stays where it was, so callers choose
  // themselves whether to stop or to skip a byte.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
  // inside `s`.
  if (i + static_cast<std::size_t>(len) > s.size()) return -1;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point that needs each length, indexed by length. It rejects overlong forms: C0
  // 80 decodes to 0, which is below 0x80 and so may not take two bytes.
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += static_cast<std::size_t>(len);
  return static_cast<long>(cp);
}

// Windows-1252 bytes 0x80..0x9F; the rest of the upper half matches Latin-1.
constexpr char16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Exact locale ids come first because their language bits alone would mislead: 0x0C1A & 0x3FF is
// 0x1A, which the second switch maps to 1250, yet this locale needs 1251.
std::uint32_t codepage_of_lcid(std::uint32_t lcid) {
  switch (lcid) {  // Chinese varies by region
    case 0x0404:
    case 0x0C04:
    case 0x1404:
      return 950;
    case 0x0804:
    case 0x1004:
      return 936;
    case 0x0C1A:
    case 0x1C1A:
    case 0x201A:
      return 1251;  // Serbian and Bosnian in Cyrillic
    default:
      break;
  }
  // The low ten bits hold the primary language, so regional variants share one case; a language
  // not listed falls back to 1252.
  switch (lcid & 0x3FF) {
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x24:
      return 1250;
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F:
    case 0x3F:
    case 0x40:
    case 0x44:
    case 0x50:
      return 1251;
    case 0x08:
      return 1253;
    case 0x1F:
    case 0x2C:
    case 0x43:
      return 1254;
    case 0x0D:
      return 1255;
    case 0x01:
    case 0x20:
    case 0x29:
      return 1256;
    case 0x25:
    case 0x26:
    case 0x27:
      return 1257;
    case 0x2A:
      return 1258;
    case 0x1E:
      return 874;
    case 0x11:
      return 932;
    case 0x12:
      return 949;
    default:
      return 1252;
  }
}

struct IconvDeleter {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// One converter per code page and thread: iconv_open is far too slow per value.
iconv_t converter_for(std::uint32_t codepage) {
  thread_local std::map<std::uint32_t, std::unique_ptr<void, IconvDeleter>> cache;
  auto it = cache.find(codepage);
  if (it == cache.end()) {
    const std::string name = "CP" + std::to_string(codepage);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    // iconv_open reports failure as -1, not null, so this must be tested before the handle enters
    // the cache, whose deleter would pass it to iconv_close. A failed code page is not cached and
    // is tried again next time.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      fail(Error::other(ErrorKind::Encoding,
                        "the server's code page " + std::to_string(codepage) + " is not supported by this system"));
    }
    it = cache.emplace(codepage, std::unique_ptr<void, IconvDeleter>(cd)).first;
  }
  // The cache keeps ownership: callers must not close the handle nor hand it to another thread.
  return static_cast<iconv_t>(it->second.get());
}

std::string via_iconv(std::uint32_t codepage, std::span<const std::uint8_t> bytes) {
  iconv_t cd = converter_for(codepage);
  // The converter is reused between values, so shift state left by an earlier one is cleared
  // first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.resize(bytes.size() * 4 + 8);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  std::size_t in_left = bytes.size();
  char* dst = out.data();
  std::size_t out_left = out.size();
  while (in_left > 0) {
    // iconv advances both pointers and both counts itself, also when it fails, so text before a
    // bad byte is already in `out`. Success means that the input is used up.
    if (iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) break;  // cannot happen with four bytes per input byte
    // An invalid or truncated sequence: emit a replacement character and skip a byte.
    if (out_left < 3) break;
    // With code page 932, 'A' followed by a lone lead byte 0x81 gives 'A' and then these three
    // bytes, four in total; the resize below cuts off the unused rest.
    std::memcpy(dst, "\xEF\xBF\xBD", 3);
    dst += 3;
    out_left -= 3;
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

// Units before an invalid sequence are already in `out` when the failure is raised. Two bytes of
// room per input byte suffice, since one UTF-8 byte yields at most one unit.
void append_utf16le(std::vector<std::uint8_t>& out, std::string_view utf8) {
  out.reserve(out.size() + utf8.size() * 2);
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t at = i;
    const long cp = next_code_point(utf8, i);
    if (cp < 0) {
      fail(Error::other(ErrorKind::Utf8, "invalid UTF-8 at byte " + std::to_string(at) + " of the text"));
    }
    auto unit = [&out](char32_t u) {
      out.push_back(static_cast<std::uint8_t>(u & 0xFF));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    // Code points above the 16-bit range become a surrogate pair: for U+1F600, v is 0xF600, giving
    // D83D and DE00, stored as 3D D8 00 DE.
    if (cp >= 0x10000) {
      const char32_t v = static_cast<char32_t>(cp) - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(static_cast<char32_t>(cp));
    }
  }
}

// Counts 16-bit units, not characters, by the same rules as append_utf16le, which appends twice
// this many bytes for the same text.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const long cp = next_code_point(utf8, i);
    if (cp < 0) fail(Error::other(ErrorKind::Utf8, "invalid UTF-8 in the text"));
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

namespace {

// Both forms inline it, so that the returning one stays as lean as it was.
[[gnu::always_inline]] inline void put_utf16le_as_utf8(std::span<const std::uint8_t> bytes, std::string& out) {
  // `bytes` must not view the storage of `out`, which is overwritten while the input is still
  // being read.
  const std::uint8_t* in = bytes.data();
  const std::size_t n = bytes.size() / 2;
  const bool odd = bytes.size() % 2 != 0;
  // Most text is ASCII: copied in one pass that also looks for anything else,
  // sized exactly, so that a short value stays in the inline buffer.
  std::uint8_t other = odd ? 0x80 : 0;
  out.resize_and_overwrite(n, [in, n, &other](char* d, std::size_t) {
    std::uint8_t seen = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Collects every high byte and the top bit of every low byte, so `seen` stays zero exactly
      // when all units are below 0x80. Having no branch keeps the loop simple; the copy is
      // discarded if it proves wrong.
      seen |= static_cast<std::uint8_t>(in[2 * k + 1] | (in[2 * k] & 0x80));
      d[k] = static_cast<char>(in[2 * k]);
    }
    other |= seen;
    return n;
  });
  // An odd length starts `other` at 0x80, so a dangling last byte reaches the slow path even after
  // pure ASCII.
  if (other == 0) return;
  std::size_t ascii = 0;
  while (ascii < n && in[2 * ascii + 1] == 0 && in[2 * ascii] < 0x80) ++ascii;
  // A unit gives at most three bytes (a surrogate pair four for two units).
  out.resize_and_overwrite(3 * n + 3, [in, n, odd, ascii](char* d, std::size_t) {
    char* const start = d;
    for (std::size_t k = 0; k < ascii; ++k) *d++ = static_cast<char>(in[2 * k]);
    for (std::size_t k = ascii; k < n; ++k) {
      const char16_t u = static_cast<char16_t>(in[2 * k] | (in[2 * k + 1] << 8));
      if (u < 0x80) {
        *d++ = static_cast<char>(u);
      } else if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
        const char16_t low = static_cast<char16_t>(in[2 * k + 2] | (in[2 * k + 3] << 8));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step of `k` then
          // passes over the low half.
          d = put_utf8(d, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
          ++k;
        } else {
          // Only the high surrogate is replaced. The unit after it is decoded on its own next, so
          // D83D 0041 becomes U+FFFD and 'A'.
          d = put_utf8(d, kReplacement);
        }
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        d = put_utf8(d, kReplacement);
      } else {
        d = put_utf8(d, u);
      }
    }
    // The spare three bytes in the size requested above are for this replacement of the dangling
    // byte.
    if (odd) d = put_utf8(d, kReplacement);
    return static_cast<std::size_t>(d - start);
  });
}

}  // namespace

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  put_utf16le_as_utf8(bytes, out);
  return out;
}

void utf16le_to_utf8(std::span<const std::uint8_t> bytes, std::string& out) { put_utf16le_as_utf8(bytes, out); }

// The first four bytes form a little-endian number: 09 04 D0 00 gives 0x00D00409, whose low 20
// bits are locale 0x00409. With sort id 0 that ends at the default, 1252. The UTF-8 bit and the
// sort id ranges take precedence over the locale.
std::uint32_t codepage_of_collation(std::span<const std::uint8_t, 5> c) {
  const std::uint32_t info = c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<std::uint32_t>(c[3]) << 24);
  if ((info & (1U << 26)) != 0) return 65001;
  const std::uint8_t sort_id = c[4];
  if (sort_id >= 30 && sort_id <= 34) return 437;
  if (sort_id >= 40 && sort_id <= 49) return 850;
  return codepage_of_lcid(info & 0xFFFFF);
}

namespace {

bool all_ascii(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    if (b >= 0x80) return false;
  }
  return true;
}

}  // namespace

void codepage_to_utf8(std::uint32_t codepage, std::span<const std::uint8_t> bytes, std::string& out) {
  // ASCII, the common case, is copied while it is checked.
  std::uint8_t seen = 0;
  // The size is taken from here, not from the callback's argument: GCC 12
  // passes the grown capacity there.
  out.resize_and_overwrite(bytes.size(), [&bytes, &seen](char* d, std::size_t) {
    const std::size_t n = bytes.size();
    std::uint8_t high = 0;
    for (std::size_t k = 0; k < n; ++k) {
      high |= bytes[k];
      d[k] = static_cast<char>(bytes[k]);
    }
    seen = high;
    return n;
  });
  // The bytes just copied are not UTF-8 in general, so the result is decoded afresh from `bytes`
  // and replaces them.
  if ((seen & 0x80) != 0) out = codepage_to_utf8(codepage, bytes);
}

std::string codepage_to_utf8(std::uint32_t codepage, std::span<const std::uint8_t> bytes) {
  if (all_ascii(bytes)) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (codepage == 65001) {
    const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
      const std::size_t at = i;
      const long cp = next_code_point(s, i);
      if (cp < 0) {
        // Only one byte is skipped, so decoding resumes as early as possible: E2 82 41 gives two
        // replacements and then 'A'.
        put_utf8(out, kReplacement);
        i = at + 1;
      } else {
        out.append(s.substr(at, i - at));
      }
    }
    return out;
  }
  if (codepage == 1252) {
    std::string out;
    // A guess at the size, not a bound: 0x80 alone becomes the three bytes of U+20AC, and the
    // string grows if needed.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (std::uint8_t b : bytes) {
      if (b < 0x80)
        out.push_back(static_cast<char>(b));
      else if (b < 0xA0)
        put_utf8(out, kCp1252High[b - 0x80]);
      else
        put_utf8(out, b);
    }
    return out;
  }
  return via_iconv(codepage, bytes);
}

}  // namespace tds::detail
