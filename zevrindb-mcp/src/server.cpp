/*
 * Answers MCP requests by method name and keeps the protocol version agreed in the handshake.
 * initialize() runs first and records the client's parameters; handle_request() takes the later
 * requests and answers them with a fixed value, through the tool coroutines, or with an RpcError.
 * The agreed version is shared state under mutex_, and the tool-call code reads it back through
 * protocol_version() to choose the form of its error answers.
 */
#include "zevrindb/mcp/server.hpp"

#include "http_exchange.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::mcp {
namespace {

namespace log = core::logging;
constexpr std::string_view kServerLogTarget = "zevrindb_mcp::server";

}  // namespace

ZevrinDbMcp::ZevrinDbMcp(Manifest manifest, Discovery discovery, std::shared_ptr<KeyStore> key_store,
                         PairingTiming timing)
    : manifest_(std::move(manifest)),
      discovery_(std::move(discovery)),
      key_store_(std::move(key_store)),
      timing_(timing) {}

// Keeps only the factory; key_store_ is left at its default here.
ZevrinDbMcp::ZevrinDbMcp(Manifest manifest, Discovery discovery, KeyStoreFactory key_store_factory,
                         PairingTiming timing)
    : manifest_(std::move(manifest)),
      discovery_(std::move(discovery)),
      key_store_factory_(std::move(key_store_factory)),
      timing_(timing) {}

// A context without an abort handle counts as not cancelled.
bool RequestContext::cancelled() const { return abort && abort->aborted(); }

// An exact match, not a range: a later version such as 2025-11-25 gives false.
bool version_has_batches(std::string_view version) { return version == "2025-03-26"; }

// Versions are dates, so their text orders them.
bool version_reports_invalid_arguments_as_tool_errors(std::string_view version) { return version >= "2025-11-25"; }

bool version_has_progress_messages(std::string_view version) { return version >= "2025-03-26"; }

// Copies the text under the lock, so a concurrent initialize() cannot change it while the caller
// reads it.
std::string ZevrinDbMcp::protocol_version() const {
  const std::lock_guard lock(mutex_);
  return protocol_version_;
}

nlohmann::json ZevrinDbMcp::get_info() const {
  return {
      {"protocolVersion", kDefaultProtocolVersion},
      {"capabilities", {{"tools", nlohmann::json::object()}}},
      {"serverInfo", {{"name", kServerName}, {"version", "1.4.0"}}},
      {"instructions", kInstructions},
  };
}

// Only an exact text match is accepted. The returned view refers to the version constants, not to
// the request, so it may outlive the params.
std::string_view negotiate_protocol_version(const nlohmann::json& requested) {
  if (requested.is_string()) {
    const auto& text = requested.get_ref<const std::string&>();
    for (const auto version : kSupportedProtocolVersions) {
      if (text == version) return version;
    }
  }
  // dump() covers values that are not strings, on which get<std::string>() would throw; a missing
  // version arrives as null and is logged so.
  log::warn(kServerLogTarget, "the client asked for an unsupported protocol version; answering with the default",
            {log::quoted_field("requested", requested.is_string() ? requested.get<std::string>() : requested.dump()),
             log::field("answered", kDefaultProtocolVersion)});
  return kDefaultProtocolVersion;
}

// The params must be an object, because value() throws on other JSON types, null included.
nlohmann::json ZevrinDbMcp::initialize(const nlohmann::json& params) {
  const std::string_view version = negotiate_protocol_version(params.value("protocolVersion", nlohmann::json()));
  {
    const std::lock_guard lock(mutex_);
    // The first handshake wins: a repeated call leaves the stored state alone, though its answer
    // still carries the version negotiated for that call.
    if (!init_params_) {
      init_params_ = params;
      protocol_version_ = version;
    }
  }
  nlohmann::json answer = get_info();
  // get_info() puts the default version here, so the negotiated one has to replace it.
  answer["protocolVersion"] = version;
  return answer;
}

void ZevrinDbMcp::on_initialized() { log::info(kServerLogTarget, "MCP client initialized"); }

boost::asio::awaitable<RequestOutcome> ZevrinDbMcp::handle_request(std::string method, nlohmann::json params,
                                                                   RequestContext context) {
  // Null stands for omitted params and passes, so the handlers below must cope with it.
  if (!params.is_null() && !params.is_object()) {
    co_return RpcError{rpc_code::kInvalidParams, "params of \"" + method + "\" must be an object"};
  }
  if (method == "ping") co_return nlohmann::json::object();
  if (method == "initialize") co_return RpcError{rpc_code::kInvalidRequest, "the session is already initialized"};
  if (method == "tools/list") {
    auto listing = tools_list();
    co_return co_await std::move(listing);
  }
  if (method == "tools/call") {
    // tools_call() takes both by reference; they live in this coroutine's frame until the call has
    // finished.
    auto call = tools_call(params, context);
    co_return co_await std::move(call);
  }
  if (method == "prompts/list") co_return nlohmann::json{{"prompts", nlohmann::json::array()}};
  if (method == "resources/list") co_return nlohmann::json{{"resources", nlohmann::json::array()}};
  if (method == "resources/templates/list") co_return nlohmann::json{{"resourceTemplates", nlohmann::json::array()}};
  if (method == "completion/complete") co_return nlohmann::json{{"completion", {{"values", nlohmann::json::array()}}}};
  // protocolVersion stays the default in this answer, whatever the session agreed on.
  if (method == "server/discover") {
    nlohmann::json answer = get_info();
    answer["supportedVersions"] = kSupportedProtocolVersions;
    co_return answer;
  }
  // prompts/get, resources/read, (un)subscribe, logging/setLevel, tasks/* and
  // every unknown method: the level comes only from ZEVRINDB_LOG, and nothing
  // else is offered.
  co_return RpcError{rpc_code::kMethodNotFound, method};
}

}  // namespace zevrindb::mcp
