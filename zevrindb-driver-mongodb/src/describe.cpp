#include "describe_statement.hpp"

#include <string>

#include "zevrindb/driver_mongodb/keys.hpp"

namespace zevrindb::driver_mongodb {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_empty_document(const bson_iter_t& iter) {
  if (!BSON_ITER_HOLDS_DOCUMENT(&iter)) return false;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  bson_iter_document(&iter, &length, &data);
  return length == 5;  // a document with no fields
}

bool is_zero(const bson_iter_t& iter) {
  if (BSON_ITER_HOLDS_INT32(&iter)) return bson_iter_int32(&iter) == 0;
  if (BSON_ITER_HOLDS_INT64(&iter)) return bson_iter_int64(&iter) == 0;
  if (BSON_ITER_HOLDS_DOUBLE(&iter)) return bson_iter_double(&iter) == 0.0;
  return false;
}

bool is_number(const bson_iter_t& iter) {
  return BSON_ITER_HOLDS_INT32(&iter) || BSON_ITER_HOLDS_INT64(&iter) || BSON_ITER_HOLDS_DOUBLE(&iter) ||
         BSON_ITER_HOLDS_DECIMAL128(&iter);
}

// True when the array under `field` holds a document entry with an empty "q"
// that `applies` to the rest of the entry. Iterators go by pointer: bson_iter_t
// is over-aligned, which by-value lambda arguments do not keep.
template <typename Applies>
bool has_unfiltered_entry(const bson_t& command, const char* field, Applies applies) {
  bson_iter_t array;
  bson_iter_t entry;
  if (!bson_iter_init_find(&array, &command, field) || !BSON_ITER_HOLDS_ARRAY(&array) ||
      !bson_iter_recurse(&array, &entry))
    return false;
  while (bson_iter_next(&entry)) {
    bson_iter_t q;
    if (!BSON_ITER_HOLDS_DOCUMENT(&entry) || !bson_iter_recurse(&entry, &q)) continue;
    bson_iter_t rest = q;
    if (!bson_iter_find(&q, "q") || !is_empty_document(q)) continue;
    if (applies(&rest)) return true;
  }
  return false;
}

core::DocumentCommand describe_json(const bson_t& command) {
  core::DocumentCommand out;
  out.json_command = true;
  bson_iter_t first;
  if (bson_iter_init(&first, &command) && bson_iter_next(&first))
    out.name = lossy_utf8(std::string_view(bson_iter_key(&first), bson_iter_key_len(&first)));
  collect_keys(command, out.keys);
  if (equals_ignoring_ascii_case(out.name, "delete")) {
    out.delete_without_filter = has_unfiltered_entry(command, "deletes", [](bson_iter_t* entry) {
      if (!bson_iter_find(entry, "limit")) return true;
      return !is_number(*entry) || is_zero(*entry);
    });
  }
  if (equals_ignoring_ascii_case(out.name, "update")) {
    out.update_without_filter = has_unfiltered_entry(command, "updates", [](bson_iter_t* entry) {
      return bson_iter_find(entry, "multi") && BSON_ITER_HOLDS_BOOL(entry) && bson_iter_bool(entry);
    });
  }
  return out;
}

void collect_argument_keys(const bson_t& arguments, std::set<std::string>& keys) {
  bson_iter_t iter;
  if (!bson_iter_init(&iter, &arguments)) return;
  while (bson_iter_next(&iter)) collect_keys(iter, keys);
}

core::DocumentCommand describe_shell(const mql::MqlCommand& command) {
  core::DocumentCommand out;
  out.name = command.method;
  collect_argument_keys(*command.arguments->get(), out.keys);
  for (const mql::ChainCall& call : command.chain) {
    out.chain.push_back(call.name);
    collect_argument_keys(*call.arguments->get(), out.keys);
  }
  bson_iter_t first;
  const bool unfiltered = bson_iter_init_find(&first, command.arguments->get(), "0") && is_empty_document(first);
  out.delete_without_filter = unfiltered && (equals_ignoring_ascii_case(command.method, "remove") ||
                                             equals_ignoring_ascii_case(command.method, "deleteMany"));
  out.update_without_filter = unfiltered && equals_ignoring_ascii_case(command.method, "updateMany");
  return out;
}

}  // namespace

bool starts_with_db(std::string_view text) {
  return text.size() >= 3 && (text[0] | 0x20) == 'd' && (text[1] | 0x20) == 'b' && text[2] == '.';
}

UniqueBson command_document_of(const mql::Values& values) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, values->get(), "0") || !BSON_ITER_HOLDS_DOCUMENT(&iter)) return nullptr;
  return copy_of_embedded(iter);
}

std::optional<core::DocumentCommand> describe_statement(std::string_view text) {
  const auto rest = mql::skip_leading_trivia(text);
  if (!rest.ok()) return std::nullopt;
  const std::string_view start = rest.value();
  if (!start.empty() && start.front() == '{') {
    const auto parsed = mql::parse_value(text);
    if (!parsed.ok()) return std::nullopt;
    const UniqueBson command = command_document_of(parsed.value());
    if (!command) return std::nullopt;
    return describe_json(*command->get());
  }
  if (starts_with_db(start)) {
    const auto parsed = mql::parse_command(text);
    if (!parsed.ok()) return std::nullopt;
    return describe_shell(parsed.value());
  }
  return std::nullopt;
}

}  // namespace zevrindb::driver_mongodb
