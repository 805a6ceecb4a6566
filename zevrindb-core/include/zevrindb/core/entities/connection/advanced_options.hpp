#pragma once

// Per-database connection options in one tagged record.
//
// JSON: one object whose "driver" names the variant ("postgres", "mysql",
// "mssql", "oracle", "mongodb", "dynamodb") and whose other keys are that
// variant's options. Every option is optional.
//
// Writing (compact, pretty and value alike: json::to_compact, to_pretty,
// to_value): "driver" first, then the set options in declared order; an
// absent option is left out, never null; the DynamoDB session token never.
//
// Reading (json::from_text / from_value, or as a member of a carrier):
//   - an object: "driver" may stand anywhere; the other members are set
//     aside until the whole object is read, then fill the variant's record:
//     its own keys once each, null as absent, any other key (another
//     variant's, or one differing in case) ignored;
//   - an array: the tag, then the record's options by position;
//   - the read fails whole. Errors about the tag's value carry the path
//     "driver"; every other error is about the record as a whole (empty
//     path), so a carrier shows "advanced_options.driver: unknown variant
//     `sqlite`, ..." or "advanced_options: invalid type: ...", which is the
//     path-tracking form (json::JsonError::with_path); .message is the plain one.
//
// The session token is never held in a plain string on the way in: a read
// that fails after taking it wipes it before the error returns.

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "zevrindb/core/entities/connection/dynamodb_options.hpp"
#include "zevrindb/core/entities/connection/mongodb_options.hpp"
#include "zevrindb/core/entities/connection/mssql_options.hpp"
#include "zevrindb/core/entities/connection/mysql_options.hpp"
#include "zevrindb/core/entities/connection/oracle_options.hpp"
#include "zevrindb/core/entities/connection/postgres_options.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

class AdvancedOptions {
 public:
  // The variants in declared order; the value of "driver" is wire_form(Driver).
  enum class Driver : std::uint8_t { Postgres, Mysql, Mssql, Oracle, MongoDb, DynamoDb };
  using Variant = std::variant<PostgresAdvancedOptions, MysqlAdvancedOptions, MssqlAdvancedOptions,
                               OracleAdvancedOptions, MongoDbAdvancedOptions, DynamoDbAdvancedOptions>;

  AdvancedOptions() = default;  // Postgres with no options
  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  AdvancedOptions(T&& options) : value_(std::forward<T>(options)) {}  // NOLINT: implicit by design

  Driver driver() const noexcept { return static_cast<Driver>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  Variant& value() noexcept { return value_; }

  template <typename T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  T* get_if() noexcept {
    return std::get_if<T>(&value_);
  }

  // The copy that may be stored when a connection is saved: without the
  // Oracle connect-string override and the DynamoDB session token, all else
  // as it is. The variant never changes.
  AdvancedOptions redacted_for_persistence() const;

  friend bool operator==(const AdvancedOptions&, const AdvancedOptions&) = default;

 private:
  Variant value_;
};

std::string_view wire_form(AdvancedOptions::Driver driver) noexcept;

void write_json(json::Writer& w, const AdvancedOptions& options);
void read_json(json::Reader& r, AdvancedOptions& options);

// For logs: the compact written form, which never holds the session token.
std::ostream& operator<<(std::ostream& os, const AdvancedOptions& options);

}  // namespace zevrindb::core
