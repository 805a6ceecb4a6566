#pragma once

// What a statement asks for, for the document safety classifier, without
// running it. Kept free of <expected>: the fuzz target compiles it with clang.

#include <optional>
#include <string_view>

#include "bson_doc.hpp"
#include "mql/mql.hpp"
#include "zevrindb/core/document_command.hpp"

namespace zevrindb::driver_mongodb {

// The document that `parse_value` read, or nothing when the value is not one.
UniqueBson command_document_of(const mql::Values& values);

// True when the text (after leading trivia) starts a shell command: "db."
// in any ASCII case.
bool starts_with_db(std::string_view text);

// The described statement; nothing for text that is neither a parsable JSON
// command document nor a parsable shell command.
std::optional<core::DocumentCommand> describe_statement(std::string_view text);

}  // namespace zevrindb::driver_mongodb
