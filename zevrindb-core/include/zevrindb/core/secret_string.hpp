#pragma once

// Text that must not outlive its use or leak: passwords, tokens, keys (see
// base::SecretString for how the bytes are kept and wiped).
//
// There is no stream output, no fmt formatter and no JSON writer, so a secret
// cannot reach a log or a written record by accident; a record that holds one
// writes it through an explicit codec, or not at all. JSON readers read it
// straight from a string, and the reader wipes its own unescaping buffer
// afterwards.

#include <iosfwd>

#include "zevrindb/base/secret_string.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// In this namespace so that the JSON hooks below are found with it.
class SecretString : public base::SecretString {
 public:
  using base::SecretString::SecretString;
};

std::ostream& operator<<(std::ostream& os, const SecretString& secret) = delete;
void write_json(json::Writer& w, const SecretString& secret) = delete;
void read_json(json::Reader& r, SecretString& secret);

}  // namespace zevrindb::core
