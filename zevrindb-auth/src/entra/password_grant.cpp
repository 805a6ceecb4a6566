#include <memory>
#include <utility>

#include "entra/token_endpoint.hpp"
#include "zevrindb/auth/entra.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::auth {

boost::asio::awaitable<std::expected<core::SecretString, core::ZevrinDbError>> EntraFlowManager::acquire_password_token(
    std::string username, core::SecretString password) const {
  auto form = std::make_shared<entra_detail::WipingBuffer>();
  entra_detail::append_form_pair(*form, "client_id", config_.client_id);
  entra_detail::append_form_pair(*form, "grant_type", "password");
  entra_detail::append_form_pair(*form, "username", username);
  entra_detail::append_form_pair(*form, "password", password.expose_secret());
  entra_detail::append_form_pair(*form, "scope", kAzureSqlScope);
  password.clear();

  auto asking = entra_detail::request_token(http_, config_.token_url(), std::move(form));
  auto token = co_await std::move(asking);
  if (!token) co_return std::unexpected(core::errors::Auth{std::move(token.error().message)});
  core::logging::info("zevrindb_auth::entra", "Entra password sign-in completed");
  co_return std::move(token->access_token);
}

}  // namespace zevrindb::auth
