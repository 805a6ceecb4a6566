#pragma once

// Properties of the MongoDB driver's BSON-to-cell conversion over documents a
// server could send, shared by its libFuzzer target and the unit test that
// replays the corpus and past failures. Each check returns an empty string,
// or what went wrong.

#include <bson/bson.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bson_text.hpp"
#include "checks.hpp"

namespace zevrindb::fuzz {

// The input as one BSON document: its length field made the input's size and
// its last byte the closing zero, so that mutations land in the elements.
inline std::vector<std::uint8_t> framed_document(std::string_view bytes) {
  std::vector<std::uint8_t> doc(bytes.begin(), bytes.end());
  if (doc.size() < 5) doc.resize(5, 0);
  const auto size = static_cast<std::uint32_t>(doc.size());
  for (int i = 0; i < 4; ++i) doc[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  doc.back() = 0;
  return doc;
}

inline std::string check_bson_cells(std::string_view bytes) {
  using driver_mongodb::CellParts;
  const std::vector<std::uint8_t> doc = framed_document(bytes);
  bson_t view;
  if (!bson_init_static(&view, doc.data(), doc.size())) return "bson_init_static refused a framed document";
  bson_iter_t iter;
  if (!bson_iter_init(&iter, &view)) return {};
  while (bson_iter_next(&iter)) {
    const std::string where = "field '" + driver_mongodb::key_text(iter) + "'";
    const CellParts cell = driver_mongodb::cell_parts(iter);
    if (cell.kind == CellParts::Kind::Text && !is_valid_utf8(cell.text)) return where + ": cell text is not UTF-8";
    const std::string text = driver_mongodb::display_text(iter);
    if (!is_valid_utf8(text)) return where + ": display text is not UTF-8";
    // Every element costs at least a few bytes, and none shows as more than a
    // few hundred characters: a longer text means a walk gone astray.
    if (text.size() > 64 * doc.size() + 64) return where + ": display text far longer than the document";
    const bson_type_t type = bson_iter_type(&iter);
    if (type == BSON_TYPE_DOCUMENT && (text.front() != '{' || text.back() != '}'))
      return where + ": a document's text is not in braces";
    if (type == BSON_TYPE_ARRAY && (text.front() != '[' || text.back() != ']'))
      return where + ": an array's text is not in brackets";
    if (type == BSON_TYPE_UTF8) {
      std::uint32_t length = 0;
      const char* raw = bson_iter_utf8(&iter, &length);
      const std::string_view original(raw, length);
      if (is_valid_utf8(original) && cell.text != original) return where + ": a UTF-8 string's cell differs from it";
    }
    if (driver_mongodb::display_text(iter) != text) return where + ": display text differs between two calls";
  }
  return {};
}

}  // namespace zevrindb::fuzz
