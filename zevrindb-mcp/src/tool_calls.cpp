// "tools/list" and "tools/call": the requests that carry the sidecar's purpose.
#include <algorithm>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/mcp/server.hpp"

namespace zevrindb::mcp {
namespace {

namespace log = core::logging;
namespace asio = boost::asio;
namespace core_json = core::json;
constexpr std::string_view kToolCallsLogTarget = "zevrindb_mcp::server";

// Recurses through the value and orders object members by key at each level, while arrays keep
// their order. For example {"b":1,"a":[{"d":2,"c":3}]} is written with a before b, and c before d
// inside the array.
void write_sorted(core_json::Writer& w, const core_json::JsonValue& value) {
  switch (value.kind()) {
    case core_json::JsonValue::Kind::Object: {
      // Sorting pointers leaves the const input untouched and copies no values; they stay valid
      // because nothing changes the object during the walk.
      std::vector<const core_json::JsonObject::Member*> members;
      members.reserve(value.as_object().size());
      for (const auto& member : value.as_object()) members.push_back(&member);
      // std::string orders by unsigned bytes.
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      w.begin_object();
      for (const auto* member : members) {
        w.key(member->first);
        write_sorted(w, member->second);
      }
      w.end_object();
      return;
    }
    case core_json::JsonValue::Kind::Array:
      w.begin_array();
      for (const auto& item : value.as_array()) write_sorted(w, item);
      w.end_array();
      return;
    default:
      core_json::write_json(w, value);  // scalars, numbers with their exact text
      return;
  }
}

}  // namespace

// Two objects with the same members set in a different order give the same text. Numbers are not
// normalised, so 1 and 1.0 stay different.
std::string canonical_json(const core_json::JsonValue& value) {
  std::string out;
  core_json::TextWriter writer(out);
  write_sorted(writer, value);
  return out;
}

// Serialises twice: the value first becomes text, and that text is then a string inside the result
// object. A value {"a":1} therefore reaches the client as the escaped string "{\"a\":1}" and has
// to be parsed again there.
std::string tool_result(const core_json::JsonValue& value, bool is_error) {
  core_json::JsonObject result;
  result.set("content", core_json::JsonArray{core_json::JsonObject{{"type", "text"}, {"text", canonical_json(value)}}});
  result.set("isError", is_error);
  return canonical_json(result);
}

// Reports the failure as a normal tool result with isError set, so its code and message reach the
// caller as content and not as an RPC error.
std::string failure_result(const McpFailure& failure) {
  return tool_result(core_json::JsonObject{{"code", std::string(failure.code())}, {"message", failure.message()}},
                     true);
}

// Only reads the current attachment and does not create one; without both a client and a token it
// gives nullopt. The caller gets its own client for the same base URL and its own token, so it can
// send after the lock is released.
asio::awaitable<std::optional<std::pair<ZevrinClient, core::SecretString>>> ZevrinDbMcp::attached_token() {
  auto locking = attach_mutex_.lock();
  const auto guard = co_await std::move(locking);
  if (!attached_.client || !attached_.token) co_return std::nullopt;
  co_return std::pair{ZevrinClient(attached_.client->base_url()), *attached_.token};
}

// Forgets the token only if the attachment is still the one the caller used. If two calls fail
// with generation 4, the first drops the token and moves to 5; the second sees 5 instead of 4 and
// leaves alone a token that may already be new.
asio::awaitable<void> ZevrinDbMcp::drop_token(std::uint64_t generation) {
  auto locking = attach_mutex_.lock();
  const auto guard = co_await std::move(locking);
  if (attached_.generation != generation) co_return;
  attached_.token.reset();
  // Without this step a second caller with the old number would pass the check above and drop a
  // renewed token.
  ++attached_.generation;
}

// Clears the whole attachment rather than the token alone, under the same generation check, so a
// late caller cannot wipe a newer one.
asio::awaitable<void> ZevrinDbMcp::clear_attachment(std::uint64_t generation) {
  auto locking = attach_mutex_.lock();
  const auto guard = co_await std::move(locking);
  if (attached_.generation == generation) attached_.clear();
}

// Asks the desktop only when a token is already at hand, so listing the tools does not start a
// pairing.
asio::awaitable<GrantedGroups> ZevrinDbMcp::granted_groups() {
  auto reading = attached_token();
  const auto attached = co_await std::move(reading);
  if (!attached) co_return GrantedGroups::all();
  auto asking = attached->first.request("GET", "/api/mcp/status", attached->second, std::nullopt);
  const auto status = co_await std::move(asking);
  // Any failure lists everything: the desktop refuses what it does not grant.
  if (!status) co_return GrantedGroups::all();
  // An answer that is no object, or has no data member, hands null to from_status().
  const auto data = status->is_object() ? status->value("data", nlohmann::json()) : nlohmann::json();
  co_return GrantedGroups::from_status(data);
}

// The grant affects only what is shown. tools_call() checks names against the released list alone.
asio::awaitable<nlohmann::json> ZevrinDbMcp::tools_list() {
  auto granting = granted_groups();
  const auto granted = co_await std::move(granting);
  nlohmann::json tools = nlohmann::json::array();
  for (const auto& tool : visible_tools(manifest_.tools.released, granted)) tools.push_back(to_mcp_tool(tool));
  co_return nlohmann::json{{"tools", std::move(tools)}};
}

// Sends one planned request and repeats it at most once, after a rejected token. The references
// must stay valid across every suspension; tools_call() holds their targets in its own frame.
asio::awaitable<std::expected<core_json::JsonValue, McpFailure>> ZevrinDbMcp::run(const PlannedRequest& request,
                                                                                  const ClientIdentity& identity,
                                                                                  const RequestContext& context) {
  auto attaching = ensure_attached(identity, context);
  auto attachment = co_await std::move(attaching);
  if (!attachment) co_return std::unexpected(std::move(attachment.error()));
  // Noted before sending, because the cleanup must name the attachment this request used and not
  // whichever is current by then.
  const std::uint64_t generation = attachment->generation;

  auto sending = run_once(attachment->client, attachment->token, request, context.abort);
  auto answer = co_await std::move(sending);
  if (answer) co_return answer;
  // Nothing is sent again in this case: the attachment is cleared and the failure goes back to the
  // caller.
  if (answer.error().kind() == FailureKind::ZevrinDbNotRunning) {
    auto clearing = clear_attachment(generation);
    co_await std::move(clearing);
    co_return answer;
  }
  if (answer.error().kind() != FailureKind::TokenExpiredOrRevoked) co_return answer;

  log::info(kToolCallsLogTarget, "MCP token rejected \u2014 attempting one silent re-pair");
  // The rejected token has to go before ensure_attached() runs again, or it would still be there
  // to be reused.
  auto dropping = drop_token(generation);
  co_await std::move(dropping);
  auto reattaching = ensure_attached(identity, context);
  auto renewed = co_await std::move(reattaching);
  if (!renewed) co_return std::unexpected(std::move(renewed.error()));
  // This second answer is final, even if it is another token rejection, so a desktop that keeps
  // refusing cannot cause a loop.
  auto resending = run_once(renewed->client, renewed->token, request, context.abort);
  co_return co_await std::move(resending);
}

// An unknown name or arguments of the wrong JSON type give an RpcError. Failures from planning
// onwards give a tool result with isError set, and a failed argument check goes either way,
// depending on the protocol version.
asio::awaitable<RequestOutcome> ZevrinDbMcp::tools_call(const nlohmann::json& params, const RequestContext& context) {
  std::string name;
  // A missing or non-string name stays empty and goes through the same lookup as any other name.
  if (const auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
  const auto& released = manifest_.tools.released;
  if (std::find(released.begin(), released.end(), name) == released.end()) {
    co_return RpcError{rpc_code::kInvalidParams, "unknown tool: " + name};
  }
  nlohmann::json arguments = nlohmann::json::object();
  // Absent and null arguments both become an empty object, so the checks below see one form.
  if (const auto it = params.find("arguments"); it != params.end() && !it->is_null()) {
    if (!it->is_object()) co_return RpcError{rpc_code::kInvalidParams, "tool arguments must be an object"};
    arguments = *it;
  }

  // With 2025-11-25 agreed, the client gets a tool result with code invalid_arguments; with
  // 2025-03-26 it gets an RpcError with the same text.
  const auto invalid_arguments = [&](const std::string& why) -> RequestOutcome {
    if (version_reports_invalid_arguments_as_tool_errors(protocol_version())) {
      return RawResult{tool_result(core_json::JsonObject{{"code", "invalid_arguments"}, {"message", why}}, true)};
    }
    return RpcError{rpc_code::kInvalidParams, why};
  };
  if (auto valid = check_arguments(name, arguments); !valid) co_return invalid_arguments(valid.error());
  const auto planned = plan_request(name, arguments);
  // Unlike a failed argument check, a planning error is a tool result under every protocol
  // version.
  if (!planned) {
    co_return RawResult{
        tool_result(core_json::JsonObject{{"code", "invalid_arguments"}, {"message", planned.error()}}, true)};
  }
  const auto identity = caller_identity();
  if (!identity) co_return RawResult{failure_result(identity.error())};

  auto running = run(*planned, *identity, context);
  const auto answer = co_await std::move(running);
  if (!answer) co_return RawResult{failure_result(answer.error())};
  // Only the data member is passed on. Without one, a default JsonValue takes its place and the
  // call still counts as a success.
  const core_json::JsonValue* data = answer->is_object() ? answer->as_object().find("data") : nullptr;
  co_return RawResult{tool_result(data != nullptr ? *data : core_json::JsonValue(), false)};
}

}  // namespace zevrindb::mcp
