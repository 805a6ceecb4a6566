#pragma once

// URL sign-in credential blobs written by Python (zevrindb-auth/tests/peers/
// credential_blob.py), so the decoder never checks itself against its own
// reading of the format.

#include <string>
#include <string_view>
#include <vector>

namespace zevrindb::testing {

// The helper's output for these arguments ("seal", key, hex(...) and so on);
// a test failure and empty text when it does not run.
std::string credential_blob(const std::vector<std::string>& args);

// Lower-case hexadecimal of the bytes, for the helper's arguments.
std::string hex(std::string_view bytes);

// Standard base64 of the JSON text (a plain-mode blob).
std::string plain_blob(std::string_view json);
// AES-256-GCM sealed JSON text under the standard-base64 key (symmetric mode).
std::string sealed_blob(std::string_view json, std::string_view key);

}  // namespace zevrindb::testing
