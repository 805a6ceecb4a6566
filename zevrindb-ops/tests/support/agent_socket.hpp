#pragma once

// Plays the AI chat socket for the agent's tests: it opens the three
// channels, records every event, answers confirmation requests from a list
// (none in the list closes the confirmation channel) and permit requests
// through a hook (granted by default). The run and the socket share one
// task, as they do in the server; a run that does not end within the
// deadline fails the test instead of hanging it.

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "zevrindb/ops/ai/agent.hpp"
#include "zevrindb/ops/ai/engine.hpp"

namespace zevrindb::ops::ai::testing {

struct SocketScript {
  // Answers to ConfirmRequest in order; none (or the list used up) closes the channel.
  std::deque<std::optional<AgentConfirmation>> confirmations;
  // Answers a PermitRequest; unset grants.
  std::function<AgentExecutionPermit(const AgentEvent::PermitRequest&)> on_permit;
  // Sees every event first; answering false drops the event receiver (the panel went away).
  std::function<bool(const AgentEvent&)> on_event;
};

struct AgentOutcome {
  std::vector<AgentEvent> events;
  std::optional<AIResult<AIQueryResult>> result;  // none: the run did not end in time

  template <typename T>
  std::vector<T> all() const {
    std::vector<T> found;
    for (const AgentEvent& event : events) {
      if (const T* item = event.get_if<T>()) found.push_back(*item);
    }
    return found;
  }
  // The variant names of the events in order, for a readable sequence check.
  std::vector<std::string> kinds() const {
    static constexpr const char* kNames[] = {"Chunk",           "QueryExecute",   "QueryResult",
                                             "QueryAffected",   "ConfirmRequest", "PermitRequest",
                                             "PanelWriteGrant", "QueryError",     "ResponseEnd"};
    std::vector<std::string> names;
    for (const AgentEvent& event : events) {
      const char* name = kNames[event.value.index()];
      // Streamed pieces are collapsed: how a reply is cut is the provider's business.
      if (!names.empty() && names.back() == "Chunk" && std::string(name) == "Chunk") continue;
      names.emplace_back(name);
    }
    return names;
  }
};

inline boost::asio::awaitable<void> play_socket(AgentEventReceiver events,
                                                std::optional<AgentConfirmationSender> confirmations,
                                                std::optional<AgentPermitSender> permits, SocketScript& script,
                                                std::vector<AgentEvent>& seen) {
  for (;;) {
    auto receiving = events.receive();
    std::optional<AgentEvent> event = co_await std::move(receiving);
    if (!event) co_return;
    seen.push_back(*event);
    if (script.on_event && !script.on_event(*event)) {
      events.close();
      co_return;
    }
    if (event->get_if<AgentEvent::ConfirmRequest>()) {
      std::optional<AgentConfirmation> answer;
      if (!script.confirmations.empty()) {
        answer = script.confirmations.front();
        script.confirmations.pop_front();
      }
      if (!answer) {
        confirmations.reset();
        continue;
      }
      auto sending = confirmations->send(*answer);
      co_await std::move(sending);
    } else if (const auto* request = event->get_if<AgentEvent::PermitRequest>()) {
      AgentExecutionPermit permit = script.on_permit ? script.on_permit(*request) : AgentExecutionPermit::granted();
      auto sending = permits->send(std::move(permit));
      co_await std::move(sending);
    }
  }
}

// Runs chat_autonomous with the socket above, up to `deadline`.
inline AgentOutcome run_agent(const AIQueryEngine& engine, std::string provider, std::vector<ChatMessage> messages,
                              AgentConfig config, SocketScript script = {}, std::string schema = "main",
                              std::chrono::seconds deadline = std::chrono::seconds(60)) {
  boost::asio::io_context io;
  std::exception_ptr failure;
  AgentOutcome outcome;
  auto [event_sender, event_receiver] = core::make_channel<AgentEvent>(kAgentEventCapacity);
  auto [confirm_sender, confirm_receiver] = core::make_channel<AgentConfirmation>(kAgentAnswerCapacity);
  auto [permit_sender, permit_receiver] = core::make_channel<AgentExecutionPermit>(kAgentAnswerCapacity);
  auto both = [&](AgentEventSender ev, AgentConfirmationReceiver conf, AgentPermitReceiver perm,
                  AgentEventReceiver ev_rx, AgentConfirmationSender conf_tx,
                  AgentPermitSender perm_tx) -> boost::asio::awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto agent = engine.chat_autonomous(provider, "m-1", std::move(messages), schema, std::nullopt, std::move(ev),
                                        std::move(conf), std::move(perm), std::move(config));
    auto socket = play_socket(std::move(ev_rx), std::move(conf_tx), std::move(perm_tx), script, outcome.events);
    auto joined = std::move(agent) && std::move(socket);
    outcome.result.emplace(co_await std::move(joined));
  };
  boost::asio::co_spawn(io,
                        both(std::move(event_sender), std::move(confirm_receiver), std::move(permit_receiver),
                             std::move(event_receiver), std::move(confirm_sender), std::move(permit_sender)),
                        [&failure](std::exception_ptr error) { failure = std::move(error); });
  io.run_for(deadline);
  if (failure) std::rethrow_exception(failure);
  return outcome;
}

}  // namespace zevrindb::ops::ai::testing
