#include "lib/demo/demo_script.hpp"

#include <cstddef>

// The script is over a megabyte: the assembler copies the generated file in
// as it is, which keeps it out of the compiler's way.
#ifndef ZEVRINDB_DEMO_SQL_PATH
#error "ZEVRINDB_DEMO_SQL_PATH names the generated demo script"
#endif

__asm__(
    ".pushsection .rodata.zevrindb_demo_sql, \"a\", @progbits\n"
    ".global zevrindb_demo_sql_begin\n"
    "zevrindb_demo_sql_begin:\n"
    ".incbin \"" ZEVRINDB_DEMO_SQL_PATH
    "\"\n"
    ".global zevrindb_demo_sql_end\n"
    "zevrindb_demo_sql_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const char zevrindb_demo_sql_begin[];
extern "C" const char zevrindb_demo_sql_end[];

namespace zevrindb::sdk::detail {

std::string_view demo_script() {
  return std::string_view(zevrindb_demo_sql_begin,
                          static_cast<std::size_t>(zevrindb_demo_sql_end - zevrindb_demo_sql_begin));
}

}  // namespace zevrindb::sdk::detail
