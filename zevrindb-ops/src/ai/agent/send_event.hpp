#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/ops/ai/agent.hpp"

namespace zevrindb::ops::ai::detail {

// Waits for room on the event channel; a panel that has gone is ignored.
template <typename T>
boost::asio::awaitable<void> send_event(const AgentEventSender& events, T event) {
  auto sending = events.send(AgentEvent{std::move(event)});
  (void)co_await std::move(sending);
}

}  // namespace zevrindb::ops::ai::detail
