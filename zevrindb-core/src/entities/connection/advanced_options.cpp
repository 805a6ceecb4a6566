/*
 * Reads and writes AdvancedOptions as JSON tagged by "driver", accepting either an object or an
 * array. The object form collects members until the object ends, because the tag may come last,
 * then builds the variant the tag names and fills it. The array form needs the tag first and fills
 * the options directly. Both pick the member table through OptionShapes for the variant's type,
 * and writing uses that table's write side.
 */
#include "zevrindb/core/entities/connection/advanced_options.hpp"

#include <ostream>
#include <vector>

#include "entities/connection/option_enum.hpp"
#include "entities/connection/option_payload.hpp"
#include "entities/connection/option_shapes.hpp"

namespace zevrindb::core {

namespace {

using connection_detail::BufferedMember;

constexpr std::string_view kTagKey = "driver";
// Both directions work by position, so the spellings must stay in the order of the Driver
// enumerators.
constexpr auto kDrivers = json::enum_spellings<AdvancedOptions::Driver>("AdvancedOptions", "postgres", "mysql", "mssql",
                                                                        "oracle", "mongodb", "dynamodb");

// The tag's value: a string naming a variant exactly. Its errors point at the tag.
AdvancedOptions::Driver read_tag(json::Reader& r) {
  try {
    if (r.peek() != json::ValueKind::String) r.fail_invalid_type("variant identifier");
    const std::string_view text = r.consume_string();
    const auto driver = kDrivers.parse(text);
    if (!driver) r.fail(connection_detail::unknown_variant(text, kDrivers.spellings));
    return *driver;
  } catch (json::detail::ReadFailure& failure) {
    // The caller has already consumed the key or entered the array, so the path to the tag is
    // added here before the failure travels on.
    failure.prepend_key(kTagKey);
    throw;
  }
}

// Gives the visitor a record of the right type to fill, with nothing read into it yet.
AdvancedOptions::Variant empty_variant(AdvancedOptions::Driver driver) {
  switch (driver) {
    case AdvancedOptions::Driver::Postgres:
      return PostgresAdvancedOptions{};
    case AdvancedOptions::Driver::Mysql:
      return MysqlAdvancedOptions{};
    case AdvancedOptions::Driver::Mssql:
      return MssqlAdvancedOptions{};
    case AdvancedOptions::Driver::Oracle:
      return OracleAdvancedOptions{};
    case AdvancedOptions::Driver::MongoDb:
      return MongoDbAdvancedOptions{};
    case AdvancedOptions::Driver::DynamoDb:
      return DynamoDbAdvancedOptions{};
  }
  return PostgresAdvancedOptions{};
}

AdvancedOptions::Variant read_tagged_object(json::Reader& r) {
  std::optional<AdvancedOptions::Driver> driver;
  std::vector<BufferedMember> rest;
  r.begin_object();
  while (auto key = r.next_key()) {
    if (*key == kTagKey) {
      // Checked before the value is read, so a second "driver" fails even when it repeats the
      // first.
      if (driver) json::detail::fail_duplicate_field(r, kTagKey);
      driver = read_tag(r);
      continue;
    }
    BufferedMember& member = rest.emplace_back();
    member.key.assign(*key);
    // The variant is still unknown here, so any string under this key is treated as a secret. Null
    // and other types take the ordinary path and are judged when the record is filled.
    if (member.key == connection_detail::kSessionTokenKey && r.peek() == json::ValueKind::String) {
      read_json(r, member.secret.emplace());
    } else {
      read_json(r, member.value);
    }
  }
  // Can be decided only once the object has ended. Without a tag there is no table to check the
  // set-aside members against.
  if (!driver) json::detail::fail_missing_field(r, kTagKey);
  AdvancedOptions::Variant result = empty_variant(*driver);
  std::visit(
      [&]<typename T>(T& options) {
        connection_detail::read_buffered(r, rest, options, connection_detail::OptionShapes<T>::read);
      },
      result);
  return result;
}

// Element 0 is the tag and the rest follow the read table's order: ["dynamodb", "t", "u"] sets
// session_token to "t" and endpoint_url to "u".
AdvancedOptions::Variant read_positional(json::Reader& r) {
  r.begin_array();
  if (!r.next_element()) json::detail::fail_missing_field(r, kTagKey);
  AdvancedOptions::Variant result = empty_variant(read_tag(r));
  std::visit(
      [&]<typename T>(T& options) {
        connection_detail::read_positional(r, options, connection_detail::OptionShapes<T>::read);
      },
      result);
  return result;
}

}  // namespace

std::string_view wire_form(AdvancedOptions::Driver driver) noexcept { return kDrivers[driver]; }

// Works on a copy, so the live options keep their values. The Oracle override needs clearing here
// because its write table includes it, unlike the DynamoDB session token.
AdvancedOptions AdvancedOptions::redacted_for_persistence() const {
  AdvancedOptions copy = *this;
  if (auto* oracle = copy.get_if<OracleAdvancedOptions>()) oracle->connection_string_override.reset();
  if (auto* dynamo = copy.get_if<DynamoDbAdvancedOptions>()) dynamo->session_token.reset();
  return copy;
}

void write_json(json::Writer& w, const AdvancedOptions& options) {
  w.begin_object();
  w.key(kTagKey);
  w.string(wire_form(options.driver()));
  // Uses the write table, which for DynamoDB has fewer members than the read table.
  std::visit(
      [&]<typename T>(const T& payload) { json::write_members(w, payload, connection_detail::OptionShapes<T>::write); },
      options.value());
  w.end_object();
}

void read_json(json::Reader& r, AdvancedOptions& options) {
  // Built aside, so that a failed read leaves `options` as it was; whatever
  // it took in, a secret included, is dropped (and wiped) on the way out.
  switch (r.peek()) {
    case json::ValueKind::Object:
      options = AdvancedOptions(read_tagged_object(r));
      return;
    case json::ValueKind::Array:
      options = AdvancedOptions(read_positional(r));
      return;
    default:
      r.fail_invalid_type("internally tagged enum AdvancedOptions");
  }
}

std::ostream& operator<<(std::ostream& os, const AdvancedOptions& options) { return os << json::to_compact(options); }

}  // namespace zevrindb::core
