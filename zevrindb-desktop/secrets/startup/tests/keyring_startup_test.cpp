/*
 * Runs the shared start-up cases against the Secret Service keychain, on a session bus set up for
 * the test program.
 */
#include "startup_cases.hpp"
#include "support/private_session_bus.hpp"

namespace zevrindb::desktop::testing {
namespace {

// The comma expression makes the registration run during static initialisation, before main starts
// the tests.
const bool kBus = (register_session_bus_environment(/*with_keyring=*/true), true);

INSTANTIATE_TEST_SUITE_P(SecretService, StartupTest,
                         ::testing::Values(StartupBackend{
                             "secret_service",
                             [](const std::filesystem::path&) { return os_keychain::make_secret_service_keychain(); }}),
                         startup_backend_name);

}  // namespace
}  // namespace zevrindb::desktop::testing
