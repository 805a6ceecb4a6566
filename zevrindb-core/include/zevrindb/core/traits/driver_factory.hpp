#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::core {

struct ConnectionInfo;

// Makes drivers of one database kind; the engine's registry holds one per kind.
class DriverFactory {
 public:
  virtual ~DriverFactory() = default;

  virtual DatabaseType database_type() const = 0;
  // The kind's name for people.
  virtual std::string_view display_name() const = 0;
  // None for kinds without a fixed default port.
  virtual std::optional<std::uint16_t> default_port() const = 0;
  virtual DbResult<std::unique_ptr<DatabaseDriver>> create(const ConnectionInfo& info) const = 0;
  // A driver whose sessions the server itself keeps read-only, or null when
  // the kind has no such mode (the engine then relies on the query pipeline's
  // read-only rail). Default: null.
  virtual DbResult<std::unique_ptr<DatabaseDriver>> create_read_only(const ConnectionInfo& info) const;
};

}  // namespace zevrindb::core
