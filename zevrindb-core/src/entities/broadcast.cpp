/*
 * Writes the outcome of a broadcast query on one connection as a JSON object. After the id and
 * duration, "ok" tells a consumer which key follows: "result" on success, or "error" holding just
 * the message.
 */
#include "zevrindb/core/entities/broadcast.hpp"

#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {

void write_json(json::Writer& w, const BroadcastQueryResult& outcome) {
  w.begin_object();
  w.key("connection_id");
  w.string(outcome.connection_id);
  w.key("duration_ms");
  w.unsigned_integer(outcome.duration_ms);
  w.key("ok");
  w.boolean(outcome.result.has_value());
  if (outcome.result) {
    w.key("result");
    write_json(w, *outcome.result);
  } else {
    w.key("error");
    w.begin_object();
    w.key("message");
    w.string(outcome.result.error().message());
    w.end_object();
  }
  w.end_object();
}

}  // namespace zevrindb::core
