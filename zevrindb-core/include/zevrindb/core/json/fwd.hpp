#pragma once

// Forward declarations for record headers: a record declares
//   void write_json(json::Writer&, const Record&);
//   void read_json(json::Reader&, Record&);
// beside itself and defines them in its source, so that its header needs
// nothing heavier than this file.

namespace zevrindb::core::json {

class Writer;
class Reader;
class JsonValue;
class JsonObject;
struct JsonError;

}  // namespace zevrindb::core::json
