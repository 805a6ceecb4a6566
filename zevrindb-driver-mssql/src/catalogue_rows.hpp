#pragma once

// Reading catalogue answers: rows read whole, then mapped field by field, where
// a NULL or a value of another kind is "absent" and the caller decides whether
// that drops the row.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tds/client.hpp"
#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_mssql/driver.hpp"

namespace zevrindb::driver_mssql {

enum class ResultSets : std::uint8_t { First, All };

// The rows of the first (or every) result set, the response read to its end.
std::expected<std::vector<tds::Row>, tds::Error> read_rows(tds::ResultStream& stream, ResultSets sets);

// Sends `sql` through sp_executesql with `names` bound as @P1, @P2, ... and
// reads the rows of the first (or every) result set. A failure is Query with
// the client's text unchanged: catalogue reads name only the caller's objects.
core::DbResult<std::vector<tds::Row>> catalogue_rows(tds::Client& client, std::string_view sql,
                                                     std::span<const std::string_view> names,
                                                     ResultSets sets = ResultSets::First);

// catalogue_rows on a client of the pool, given back at the end; a check-out failure as the pool gives it.
core::DbResult<std::vector<tds::Row>> pooled_catalogue_rows(const MssqlPool& pool, std::string_view sql,
                                                            std::span<const std::string_view> names,
                                                            ResultSets sets = ResultSets::First);

std::optional<std::size_t> column_index(const tds::Row& row, std::string_view name);
std::optional<std::string> text_field(const tds::Row& row, std::string_view name);
std::optional<std::int32_t> i32_field(const tds::Row& row, std::string_view name);
std::optional<std::int64_t> i64_field(const tds::Row& row, std::string_view name);
std::optional<bool> bool_field(const tds::Row& row, std::string_view name);

// Texts of one column over all rows, rows without a readable text left out.
std::vector<std::string> texts_of(std::span<const tds::Row> rows, std::string_view name);

}  // namespace zevrindb::driver_mssql

namespace zevrindb::driver_mssql {

// The server's referential action number: 0 NO ACTION, 1 CASCADE, 2 SET NULL,
// 3 SET DEFAULT; none for anything else.
std::optional<core::ReferentialAction> referential_action(std::optional<std::int32_t> code);

}  // namespace zevrindb::driver_mssql
