/*
 * Runs the shared start-up cases against the file keychain.
 */
#include "startup_cases.hpp"

namespace zevrindb::desktop::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(FileKeychain, StartupTest,
                         ::testing::Values(StartupBackend{"file",
                                                          [](const std::filesystem::path& data_dir) {
                                                            // The keychain is given the world's own data
                                                            // directory, so each test installation has a
                                                            // separate one.
                                                            return os_keychain::make_file_keychain(data_dir);
                                                          }}),
                         startup_backend_name);

}  // namespace
}  // namespace zevrindb::desktop::testing
