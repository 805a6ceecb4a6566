#pragma once

#include <string>
#include <string_view>

namespace zevrindb::auth {

// 32 bytes from the operating system's random source as unpadded base64url:
// always 43 characters of [A-Za-z0-9_-]. Never fails; a random source that
// cannot deliver stops the process rather than hand out a guessable token.
std::string generate_session_token();
std::string generate_handoff_token();
// The same draw for other one-time values (Entra flow ids, states, verifiers).
std::string random_urlsafe();

// RFC 4648 base64url without padding.
std::string base64url(std::string_view bytes);

}  // namespace zevrindb::auth
