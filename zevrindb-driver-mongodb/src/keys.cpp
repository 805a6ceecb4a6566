#include "zevrindb/driver_mongodb/keys.hpp"

#include "bson_text.hpp"
#include "zevrindb/core/unicode.hpp"

namespace zevrindb::driver_mongodb {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (Unicode table 3-7).
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      length = 2;
    else if (c == 0xE0)
      length = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
      length = 3;
    else if (c == 0xED)
      length = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
      length = 3;
    else if (c == 0xF0)
      length = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      length = 4;
    else if (c == 0xF4)
      length = 4, hi = 0x8F;
    std::size_t good = length == 0 ? 0 : 1;
    while (good > 0 && good < length && i + good < n) {
      const unsigned char next = p[i + good];
      const bool in_range = good == 1 ? (next >= lo && next <= hi) : (next >= 0x80 && next <= 0xBF);
      if (!in_range) break;
      ++good;
    }
    if (length != 0 && good == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      core::append_utf8(out, U'\uFFFD');
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

void collect_keys(const bson_iter_t& iter, std::set<std::string>& keys) {
  const bson_type_t type = bson_iter_type(&iter);
  if (type != BSON_TYPE_DOCUMENT && type != BSON_TYPE_ARRAY) return;
  bson_iter_t child;
  if (!bson_iter_recurse(&iter, &child)) return;
  while (bson_iter_next(&child)) {
    if (type == BSON_TYPE_DOCUMENT) keys.insert(key_text(child));
    collect_keys(child, keys);
  }
}

void collect_keys(const bson_t& doc, std::set<std::string>& keys) {
  bson_iter_t iter;
  if (!bson_iter_init(&iter, &doc)) return;
  while (bson_iter_next(&iter)) {
    keys.insert(key_text(iter));
    collect_keys(iter, keys);
  }
}

}  // namespace zevrindb::driver_mongodb
