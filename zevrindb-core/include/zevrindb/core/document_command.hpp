#pragma once

namespace zevrindb::core {

// A document-database command parsed from statement text. Drivers hand it,
// unchanged, from `DatabaseDriver::document_command` to the document safety
// classifier; the MongoDB driver, which builds it, gives it its fields.
struct DocumentCommand {};

}  // namespace zevrindb::core
