#pragma once

// Maps from text to a value, as JSON objects.
//
// Written in the map's own order: a std::map writes its keys in ascending
// byte order, so equal maps always give equal text. Read from an object only
// (anything else fails "invalid type: {found}, expected a map"); a key given
// twice keeps the later value, and a failing value reports its key in the
// error's path.

#include <map>
#include <string>
#include <utility>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::json {

template <typename T, typename Compare, typename Alloc>
  requires JsonWritable<T>
void write_json(Writer& w, const std::map<std::string, T, Compare, Alloc>& map) {
  w.begin_object();
  for (const auto& [key, value] : map) {
    w.key(key);
    write_json(w, value);
  }
  w.end_object();
}

template <typename T, typename Compare, typename Alloc>
void read_json(Reader& r, std::map<std::string, T, Compare, Alloc>& out) {
  if (r.peek() != ValueKind::Object) r.fail_invalid_type("a map");
  r.begin_object();
  out.clear();
  while (auto key_view = r.next_key()) {
    std::string key(*key_view);  // the view ends with the next step
    T value{};
    try {
      read_json(r, value);
    } catch (detail::ReadFailure& failure) {
      failure.prepend_key(key);
      throw;
    }
    out.insert_or_assign(std::move(key), std::move(value));
  }
}

}  // namespace zevrindb::core::json
