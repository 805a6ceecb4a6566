#pragma once

// Field names and their text. Kept free of <expected>: the statement
// describer uses it and is also compiled by clang for its fuzz target.

#include <bson/bson.h>

#include <set>
#include <string>
#include <string_view>

namespace zevrindb::driver_mongodb {

// `bytes` with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Every field name at any depth of the value under `iter` (keys of documents
// inside arrays too; array positions are not names).
void collect_keys(const bson_iter_t& iter, std::set<std::string>& keys);
// The same for every entry of a whole document.
void collect_keys(const bson_t& doc, std::set<std::string>& keys);

}  // namespace zevrindb::driver_mongodb
