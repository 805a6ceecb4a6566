#include "zevrindb/core/secret_string.hpp"

#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::core {

void read_json(json::Reader& r, SecretString& secret) {
  if (r.peek() != json::ValueKind::String) r.fail_invalid_type("a string");
  secret.assign(r.consume_string());
  r.wipe_scratch();
}

}  // namespace zevrindb::core
