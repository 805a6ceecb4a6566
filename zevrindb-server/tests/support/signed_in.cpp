/*
 * Prepares a desktop state and the matching request headers, tied together by a fixed session name
 * and one approval token per process. States may be built many times; they share the approval
 * store, so the same headers fit each of them.
 */
#include "support/signed_in.hpp"

#include <memory>

#include "support/fake_auth_engine.hpp"
#include "support/test_server.hpp"
#include "zevrindb/server/ui_approval.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::server::testing {
namespace {

constexpr std::string_view kSession = "signed-in-test-session";

// One store for the process; its clock never moves, so the token stays live.
struct Approval {
  std::shared_ptr<UiApprovalTokens> store =
      std::make_shared<UiApprovalTokens>(std::make_shared<zevrindb::testing::ManualClock>());
  // Minted from the store above, so the member order matters.
  std::string token = store->mint();
};

const Approval& approval() {
  // Built on the first call, whether a state or headers are asked for first.
  static const Approval instance;
  return instance;
}

}  // namespace

AppState signed_in_desktop_state() {
  AppState state = desktop_state();
  auto engine = std::make_shared<FakeAuthEngine>(std::make_shared<zevrindb::testing::ManualClock>());
  engine->open_session(std::nullopt, 120, std::string(kSession));
  state.auth_engine = std::move(engine);
  state.ui_approval = approval().store;
  return state;
}

std::vector<Header> signed_in_headers(std::vector<Header> more) {
  more.push_back({"cookie", "zevrindb_session=" + std::string(kSession)});
  more.push_back({"x-zevrindb-ui-approval", approval().token});
  return more;
}

// The first line reads "cookie: zevrindb_session=signed-in-test-session". No blank line follows,
// so the caller ends the header block.
std::string signed_in_header_lines() {
  std::string lines;
  for (const auto& header : signed_in_headers()) lines += header.name + ": " + header.value + "\r\n";
  return lines;
}

}  // namespace zevrindb::server::testing
