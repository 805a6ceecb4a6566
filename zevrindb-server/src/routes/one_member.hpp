/*
 * Builds the text of a JSON object with a single member, so that a route can answer one named
 * value without declaring a struct and writer.
 */
#pragma once

#include <string>
#include <string_view>

#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::server::routes {

// {"<key>": <value>}, compact.
template <core::json::JsonWritable T>
std::string one_member(std::string_view key, const T& value) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key(key);
  write_json(w, value);
  w.end_object();
  return out;
}

}  // namespace zevrindb::server::routes
