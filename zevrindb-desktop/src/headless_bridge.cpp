#include "headless_bridge.hpp"

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "build_info.hpp"
#include "native_commands.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/server/api_error.hpp"
#include "zevrindb/server/ui_approval.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;
namespace server = zevrindb::server;
namespace errors = zevrindb::core::errors;

namespace {

constexpr std::size_t kMaxBody = 16 * 1024;

std::string random_key() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no randomness for the launch key");
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string key;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      key.push_back(kAlphabet[(bits >> count) & 0x3f]);
    }
  }
  if (count > 0) key.push_back(kAlphabet[(bits << (6 - count)) & 0x3f]);
  return key;
}

bool same_secret(std::string_view presented, std::string_view key) {
  return presented.size() == key.size() && CRYPTO_memcmp(presented.data(), key.data(), key.size()) == 0;
}

server::Response refuse(const char* reason, const server::Request& request) {
  logging::warn(
      kLogTarget, "Refused desktop bridge call",
      {logging::field("reason", reason), logging::quoted_field("origin", request.headers.get("origin").value_or(""))});
  return server::ApiError(errors::Auth{"Not allowed"}).into_response();
}

void notify_on_main(std::string client_name) {
  auto* name = new std::string(std::move(client_name));
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::string> owned(static_cast<std::string*>(data));
        mcp_notify_pairing_request(*owned);
        return G_SOURCE_REMOVE;
      },
      name);
}

}  // namespace

HeadlessBridge::HeadlessBridge(std::shared_ptr<server::UiApprovalTokens> approvals, LaunchKeyAttempts::Clock clock)
    : approvals_(std::move(approvals)),
      key_(random_key()),
      origin_(std::make_shared<std::string>()),
      attempts_(std::move(clock)) {}

void HeadlessBridge::set_origin(std::string origin) {
  std::atomic_store(&origin_, std::make_shared<std::string>(std::move(origin)));
}

server::Response HeadlessBridge::answer(std::string_view command, const server::Request& request) const {
  const auto origin = std::atomic_load(&origin_);
  if (origin->empty() || request.headers.count("origin") != 1 || request.headers.get("origin") != *origin) {
    return refuse("foreign origin", request);
  }
  const auto presented = request.headers.get(kKeyHeader);
  if (request.headers.count(kKeyHeader) != 1 || !same_secret(*presented, key_)) {
    if (!attempts_.allowed(request.peer.ip)) return server::ApiError(errors::RateLimited{}).into_response();
    // Only the wrong key that starts a hold is logged: a flood of guesses
    // must not flood the log too.
    if (attempts_.failed(request.peer.ip)) return refuse("missing or wrong launch key", request);
    return server::ApiError(errors::Auth{"Not allowed"}).into_response();
  }
  if (command == "mint_ui_approval_token") {
    return server::Response::json(200, nlohmann::json{{"data", mint_ui_approval_token(*approvals_)}}.dump());
  }
  if (command == "mcp_notify_pairing_request") {
    const auto body = nlohmann::json::parse(request.body(), nullptr, false);
    if (!body.is_object() || !body.contains("clientName") || !body["clientName"].is_string()) {
      return server::ApiError(errors::BadRequest{"clientName must be a string"}).into_response();
    }
    notify_on_main(body["clientName"].get<std::string>());
    return server::Response::json(200, R"({"data":null})");
  }
  return server::ApiError(errors::NotFound{"desktop command"}).into_response();
}

server::ExtraRoute HeadlessBridge::route() {
  return {server::Method::Post, std::string(kPath),
          [this](const server::AppState&, server::Request& request,
                 server::RouteInput& input) -> boost::asio::awaitable<server::Response> {
            if (auto read = co_await request.read_body(kMaxBody); !read) {
              co_return server::ApiError(errors::BadRequest{"unreadable body"}).into_response();
            }
            co_return answer(input.captures.at(0), request);
          }};
}

}  // namespace zevrindb_desktop
