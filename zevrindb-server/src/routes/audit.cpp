#include "routes/audit.hpp"

#include <utility>

#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "routes/entry_list.hpp"
#include "routes/query_records.hpp"
#include "zevrindb/auth/audit.hpp"

namespace zevrindb::server::routes::audit {

boost::asio::awaitable<Response> get_audit(const AppState& state, Request& request, RouteInput&,
                                           const QueryParams<AuditQuery>& query_string) {
  const std::uint64_t limit = query_string->limit;
  auto token = extract_bearer_token(request);
  if (!token) co_return error_answer(std::move(token.error()));
  if (!state.audit) co_return entry_list_answer({});
  // The log holds at most 1000 entries, so the limit needs no bound of its own.
  co_return entry_list_answer(state.audit->recent_for_session(*token, static_cast<std::size_t>(limit)));
}

}  // namespace zevrindb::server::routes::audit
