#pragma once

// Keeps chat answers about the database: an answer holding a fenced block in
// a programming language is replaced by a fixed refusal.

#include <optional>
#include <string>
#include <string_view>

namespace zevrindb::ops::ai {

// The first opening-fence tag that is not accepted (as written, trimmed), or
// none when the answer is in scope. Accepted: no tag, sql, txt, csv, text,
// json, chart, plaintext (any ASCII case).
std::optional<std::string> validate_response(std::string_view answer);

std::string canned_refusal(std::string_view kind);

}  // namespace zevrindb::ops::ai
