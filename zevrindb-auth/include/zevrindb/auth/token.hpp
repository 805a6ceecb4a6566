#pragma once

#include <string>

namespace zevrindb::auth {

// 32 bytes from the operating system's random source as unpadded base64url:
// always 43 characters of [A-Za-z0-9_-]. Never fails; a random source that
// cannot deliver stops the process rather than hand out a guessable token.
std::string generate_session_token();
std::string generate_handoff_token();

}  // namespace zevrindb::auth
