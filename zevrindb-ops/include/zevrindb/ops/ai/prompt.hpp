#pragma once

// The system prompt of a chat: fixed sections around a database-specific
// identity, followed by the schema context.

#include <string>
#include <string_view>

namespace zevrindb::ops::ai {

// Mode "explain" and "autonomous" have prompts of their own; every other
// mode, compared exactly, gets the chat prompt. `kind` is the display name
// of the database kind ("PostgreSQL", "Amazon DynamoDB").
std::string build_system_prompt(std::string_view kind, std::string_view mode, std::string_view schema_context);

// Who the model is and which dialect it must write, with the kind's schema
// inspection queries; kinds without such queries end with an empty line.
std::string dba_identity(std::string_view kind);

}  // namespace zevrindb::ops::ai
