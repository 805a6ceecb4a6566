#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "entra/authorize_url.hpp"
#include "entra/token_endpoint.hpp"
#include "zevrindb/auth/entra.hpp"
#include "zevrindb/aws/http.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::auth {

struct EntraFlowManager::Flows {
  mutable std::mutex mutex;
  std::unordered_map<std::string, FlowState> by_id;
};

core::ZevrinDbError flow_not_found() { return core::ZevrinDbError::not_found("sign-in flow not found or expired"); }

EntraFlowManager::EntraFlowManager(EntraConfig config, EntraSeams seams)
    : config_(std::move(config)),
      seams_(std::move(seams)),
      http_(
          std::make_shared<aws::HttpTransport>(aws::TransportOptions{seams_.request_timeout, seams_.request_timeout})),
      flows_(std::make_unique<Flows>()) {}

EntraFlowManager::~EntraFlowManager() = default;

std::int64_t EntraFlowManager::now() const {
  if (seams_.clock) return seams_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace {

bool expired(const FlowState& flow, std::int64_t now) { return now - flow.created_at > kEntraFlowLifetimeSecs; }

}  // namespace

void EntraFlowManager::sweep_expired() {
  const std::int64_t at = now();
  std::lock_guard lock(flows_->mutex);
  std::erase_if(flows_->by_id, [at](const auto& entry) { return expired(entry.second, at); });
}

std::size_t EntraFlowManager::flow_count() const {
  std::lock_guard lock(flows_->mutex);
  return flows_->by_id.size();
}

std::expected<StartedFlow, core::ZevrinDbError> EntraFlowManager::start_flow(std::string_view redirect_uri) {
  if (auto checked = entra_detail::check_loopback_redirect(redirect_uri); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const std::int64_t created_at = now();
  sweep_expired();
  std::string flow_id = random_urlsafe();
  std::string state = random_urlsafe();
  core::SecretString verifier(random_urlsafe());
  auto url =
      entra_detail::authorize_url(config_, redirect_uri, state, entra_detail::code_challenge(verifier.expose_secret()));
  if (!url) return std::unexpected(std::move(url.error()));

  FlowState flow;
  flow.state = std::move(state);
  flow.verifier = std::move(verifier);
  flow.redirect_uri = std::string(redirect_uri);
  flow.created_at = created_at;
  {
    std::lock_guard lock(flows_->mutex);
    flows_->by_id.insert_or_assign(flow_id, std::move(flow));
  }
  return StartedFlow{std::move(flow_id), std::move(*url)};
}

boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> EntraFlowManager::complete_flow(
    std::string state, core::SecretString code) {
  std::string flow_id;
  core::SecretString verifier;
  std::string redirect_uri;
  bool too_old = false;
  {
    std::lock_guard lock(flows_->mutex);
    auto found = std::find_if(flows_->by_id.begin(), flows_->by_id.end(),
                              [&state](const auto& entry) { return entry.second.state == state; });
    if (found == flows_->by_id.end()) co_return std::unexpected(flow_not_found());
    flow_id = found->first;
    verifier = found->second.verifier;
    redirect_uri = found->second.redirect_uri;
    too_old = expired(found->second, now());
    if (too_old) flows_->by_id.erase(found);
  }
  if (too_old) co_return std::unexpected(flow_not_found());

  auto form = std::make_shared<entra_detail::WipingBuffer>();
  entra_detail::append_form_pair(*form, "client_id", config_.client_id);
  entra_detail::append_form_pair(*form, "grant_type", "authorization_code");
  entra_detail::append_form_pair(*form, "code", code.expose_secret());
  entra_detail::append_form_pair(*form, "redirect_uri", redirect_uri);
  entra_detail::append_form_pair(*form, "code_verifier", verifier.expose_secret());
  entra_detail::append_form_pair(*form, "scope", kAzureSqlScope);
  code.clear();
  verifier.clear();

  auto asking = entra_detail::request_token(http_, config_.token_url(), std::move(form));
  auto token = co_await std::move(asking);
  if (!token) {
    if (token.error().answered) {
      std::lock_guard lock(flows_->mutex);
      if (auto found = flows_->by_id.find(flow_id); found != flows_->by_id.end()) {
        found->second.error = token.error().message;
      }
    }
    co_return std::unexpected(core::errors::Auth{std::move(token.error().message)});
  }

  FlowResult result;
  result.expires_in = token->expires_in;
  result.upn = upn_from_jwt(token->access_token.expose_secret());
  result.access_token = std::move(token->access_token);
  {
    std::lock_guard lock(flows_->mutex);
    if (auto found = flows_->by_id.find(flow_id); found != flows_->by_id.end()) {
      found->second.result = std::move(result);
      found->second.error.reset();
    }
  }
  core::logging::info("zevrindb_auth::entra", "Entra interactive sign-in completed");
  co_return std::expected<void, core::ZevrinDbError>{};
}

std::expected<FlowPoll, core::ZevrinDbError> EntraFlowManager::poll_flow(std::string_view flow_id) {
  const std::int64_t at = now();
  FlowState flow;
  {
    std::lock_guard lock(flows_->mutex);
    auto found = flows_->by_id.find(std::string(flow_id));
    if (found == flows_->by_id.end()) return std::unexpected(flow_not_found());
    const bool too_old = expired(found->second, at);
    if (!too_old && !found->second.result && !found->second.error) return FlowPoll(FlowPending{});
    // Taken out under the same lock: of two polls only one sees a finished flow.
    flow = std::move(found->second);
    flows_->by_id.erase(found);
    if (too_old) return std::unexpected(flow_not_found());
  }
  // The result wins over an error stored after it.
  if (flow.result) return FlowPoll(FlowReady{std::move(*flow.result)});
  return FlowPoll(FlowFailed{std::move(*flow.error)});
}

}  // namespace zevrindb::auth
