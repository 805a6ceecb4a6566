#pragma once

// Drivers that can read a whole table a page at a time on one server-side
// cursor implement this beside DatabaseDriver: a large export then never holds
// more than one page of rows.

#include <cstdint>
#include <functional>
#include <string_view>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::core {

// One page of rows with the table's columns; an error stops the reading and
// comes back from stream_rows unchanged. The sink may take the page's rows
// (to render them on another thread): the driver does not read them again.
using RowPageSink = std::function<std::expected<void, ZevrinDbError>(QueryResult& page)>;

class TableRowStream {
 public:
  virtual ~TableRowStream() = default;
  // At most `max_rows` rows of the table in the data browser's stable order,
  // handed over in pages of at most `page_rows`; the first page carries the
  // columns even when the table is empty.
  virtual std::expected<void, ZevrinDbError> stream_rows(std::string_view schema, std::string_view table,
                                                         std::uint32_t max_rows, std::uint32_t page_rows,
                                                         const RowPageSink& sink) const = 0;
};

}  // namespace zevrindb::core
