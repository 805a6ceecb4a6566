#pragma once

// The data browser's access to one session's table rows: pages with their
// count, and single-row inserts, updates and deletes. Made per request over
// the session's shared driver; it holds no lock, so row work runs beside the
// statements of the same session. Driver calls run on the blocking pool and
// own what they use, so an abandoned request leaves nothing dangling.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/ops/schema/catalogue_cache.hpp"

namespace zevrindb::ops::data {

class DataManager {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<core::DbResult<T>>;

  static constexpr std::uint32_t kMaxPageSize = 500;

  // `read_only`: the session refuses writes (its statements run under the
  // read-only rail, or its driver was opened read-only); the three row
  // writes then fail with ReadOnlyMode before the driver sees them.
  // With the session's catalogue cache, a table's facts (columns, keys,
  // order indexes) are read once and kept there for its later pages, until
  // the cache is emptied.
  explicit DataManager(std::shared_ptr<const core::DatabaseDriver> driver, bool read_only = false,
                       std::shared_ptr<schema::CatalogueCache> catalogue = nullptr);

  // One page: `page` 0 reads as 1 and `page_size` is held at 500. Unless
  // the driver already counted or `skip_count` is set, the matching rows are
  // counted with the same filters; a failed count leaves `total_rows` null.
  // A page planned from kept facts that fails has the facts read again; when
  // they changed (the table was altered elsewhere), the page is planned anew
  // once, else the failure is the answer.
  Result<core::QueryResult> get_rows(std::string schema, std::string table, core::RowQueryOptions options) const;
  Result<void> insert_row(std::string schema, std::string table, core::json::JsonObject row) const;
  // A key without a column fails with BadRequest "Primary key must have at
  // least one column.": a WHERE clause without it would reach every row.
  // On SQL databases the key must also name one row: the table's whole
  // primary key or a whole unique key over NOT NULL columns, or, for a table
  // without a primary key, all its columns; anything else is BadRequest
  // naming what the key needs, and a table the database lacks NotFound, both
  // before any write is sent. The edit is kept only when the driver counts
  // exactly one row (update_one_row, delete_one_row); where it cannot count,
  // only a key the database vouches for is edited. Document and key-value
  // drivers keep their own keys.
  Result<void> update_row(std::string schema, std::string table, core::PrimaryKey key,
                          core::json::JsonObject changes) const;
  Result<void> delete_row(std::string schema, std::string table, core::PrimaryKey key) const;

  bool read_only() const noexcept { return read_only_; }

 private:
  std::shared_ptr<const core::DatabaseDriver> driver_;
  bool read_only_;
  std::shared_ptr<schema::CatalogueCache> catalogue_;
};

// The row identity of an update or delete body: one (column, value) pair per
// member, in body order. null → Null, booleans → Bool, a number that fits a
// signed 64-bit integer → Integer, any other number → Float, a string →
// Text, an array or object → Text holding its compact JSON.
core::PrimaryKey json_to_primary_key(const core::json::JsonObject& key);

}  // namespace zevrindb::ops::data
