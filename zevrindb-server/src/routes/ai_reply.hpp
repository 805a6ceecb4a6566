#pragma once

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/ops/ai/provider.hpp"

namespace zevrindb::server::routes {

// "tokens_used", "model" and "provider" of a reply, as the AI routes and the
// chat socket end their answers with them.
inline void write_reply_origin(core::json::Writer& w, const ops::ai::AIResponse& reply) {
  w.key("tokens_used");
  core::json::write_json(w, reply.tokens_used);
  w.key("model");
  w.string(reply.model);
  w.key("provider");
  w.string(reply.provider);
}

}  // namespace zevrindb::server::routes
