#pragma once

#include <memory>

#include "lib/layer.hpp"
#include "zevrindb/server/state.hpp"

namespace zevrindb::server::routes::mcp {

// Put in a success response's extensions by a tool whose data came back
// although the database refused some of the caller's permissions: such a
// call does not count as tool activity.
struct ToolPermissionDenied {};

// Around the tool routes: a 2xx answer without the marker stamps the engine's
// last tool activity. It writes no audit or activity entry of its own.
class RecordToolActivity final : public Layer {
 public:
  explicit RecordToolActivity(std::shared_ptr<sdk::ZevrinDb> engine) : engine_(std::move(engine)) {}
  boost::asio::awaitable<Response> handle(Request& request, Next next) const override;

 private:
  std::shared_ptr<sdk::ZevrinDb> engine_;
};

std::unique_ptr<Layer> record_tool_activity(const AppState& state);

}  // namespace zevrindb::server::routes::mcp
