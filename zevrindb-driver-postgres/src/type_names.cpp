/*
 * Maps a PostgreSQL type identifier to a display name by binary search in a table built at compile
 * time, so a lookup allocates nothing and needs no set-up. Identifiers that are not in the table,
 * such as those of types created by users or extensions, come back as "?".
 */
#include <algorithm>
#include <array>
#include <iterator>

#include "zevrindb/driver_postgres/types.hpp"

namespace zevrindb::driver_postgres {

namespace {

// The name views a string literal, so what pg_type_name returns stays valid for the life of the
// program.
struct NamedType {
  Oid oid;
  std::string_view name;
};

// The built-in types the driver names, and their arrays, by object
// identifier (fixed in the server's catalogue), sorted for binary search.
constexpr auto kTypes = std::to_array<NamedType>({
    {16, "BOOL"},
    {17, "BYTEA"},
    {18, "\"CHAR\""},
    {19, "NAME"},
    {20, "INT8"},
    {21, "INT2"},
    {23, "INT4"},
    {25, "TEXT"},
    {26, "OID"},
    {114, "JSON"},
    {199, "JSON[]"},
    {600, "POINT"},
    {601, "LSEG"},
    {602, "PATH"},
    {603, "BOX"},
    {604, "POLYGON"},
    {628, "LINE"},
    {629, "LINE[]"},
    {650, "CIDR"},
    {651, "CIDR[]"},
    {700, "FLOAT4"},
    {701, "FLOAT8"},
    {705, "UNKNOWN"},
    {718, "CIRCLE"},
    {719, "CIRCLE[]"},
    {774, "MACADDR8"},
    {775, "MACADDR8[]"},
    {790, "MONEY"},
    {791, "MONEY[]"},
    {829, "MACADDR"},
    {869, "INET"},
    {1000, "BOOL[]"},
    {1001, "BYTEA[]"},
    {1002, "\"CHAR\"[]"},
    {1003, "NAME[]"},
    {1005, "INT2[]"},
    {1007, "INT4[]"},
    {1009, "TEXT[]"},
    {1014, "CHAR[]"},
    {1015, "VARCHAR[]"},
    {1016, "INT8[]"},
    {1017, "POINT[]"},
    {1018, "LSEG[]"},
    {1019, "PATH[]"},
    {1020, "BOX[]"},
    {1021, "FLOAT4[]"},
    {1022, "FLOAT8[]"},
    {1027, "POLYGON[]"},
    {1028, "OID[]"},
    {1040, "MACADDR[]"},
    {1041, "INET[]"},
    {1042, "CHAR"},
    {1043, "VARCHAR"},
    {1082, "DATE"},
    {1083, "TIME"},
    {1114, "TIMESTAMP"},
    {1115, "TIMESTAMP[]"},
    {1182, "DATE[]"},
    {1183, "TIME[]"},
    {1184, "TIMESTAMPTZ"},
    {1185, "TIMESTAMPTZ[]"},
    {1186, "INTERVAL"},
    {1187, "INTERVAL[]"},
    {1231, "NUMERIC[]"},
    {1266, "TIMETZ"},
    {1270, "TIMETZ[]"},
    {1560, "BIT"},
    {1561, "BIT[]"},
    {1562, "VARBIT"},
    {1563, "VARBIT[]"},
    {1700, "NUMERIC"},
    {2249, "RECORD"},
    {2278, "VOID"},
    {2287, "RECORD[]"},
    {2950, "UUID"},
    {2951, "UUID[]"},
    {3802, "JSONB"},
    {3807, "JSONB[]"},
    {3904, "INT4RANGE"},
    {3905, "INT4RANGE[]"},
    {3906, "NUMRANGE"},
    {3907, "NUMRANGE[]"},
    {3908, "TSRANGE"},
    {3909, "TSRANGE[]"},
    {3910, "TSTZRANGE"},
    {3911, "TSTZRANGE[]"},
    {3912, "DATERANGE"},
    {3913, "DATERANGE[]"},
    {3926, "INT8RANGE"},
    {3927, "INT8RANGE[]"},
    {4072, "JSONPATH"},
    {4073, "JSONPATH[]"},
});

// An entry out of order would make the binary search miss types without any error, so it stops the
// build instead. Equal neighbours still pass, and the lookup would then return the first of them.
static_assert(std::ranges::is_sorted(kTypes, {}, &NamedType::oid));

}  // namespace

std::string_view pg_type_name(Oid type) noexcept {
  const auto* it = std::ranges::lower_bound(kTypes, type, {}, &NamedType::oid);
  // lower_bound gives the first entry not below `type`, which need not be a match: 24 lands on 25
  // (TEXT) and must give "?". Anything above 4073 lands on the end, so that is tested before the
  // entry is read.
  if (it != std::end(kTypes) && it->oid == type) return it->name;
  return "?";
}

}  // namespace zevrindb::driver_postgres
