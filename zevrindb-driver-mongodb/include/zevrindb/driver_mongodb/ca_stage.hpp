#pragma once

// A pasted CA certificate, checked and written to a private file that the
// client library reads the CA from.

#include <filesystem>
#include <string_view>

#include "zevrindb/core/error.hpp"

namespace zevrindb::driver_mongodb {

// Refuses a text holding a private key or no certificate block, then parses
// every certificate with OpenSSL: libmongoc reports a bad CA only at first use.
std::expected<void, core::ZevrinDbError> check_ca_text(std::string_view pem);

// "ca.pem" (mode 0600) in a new folder "zevrindb-mongodb-ca-XXXXXX" (mode
// 0700) of the temporary directory; both removed when the object goes.
// libmongoc reads the file at TLS handshakes, not when the pool is built, so
// the pool keeps it for its life.
class StagedCa {
 public:
  static std::expected<StagedCa, core::ZevrinDbError> stage(std::string_view pem);
  // Stages in `directory` instead of the temporary directory.
  static std::expected<StagedCa, core::ZevrinDbError> stage_in(const std::filesystem::path& directory,
                                                               std::string_view pem);

  StagedCa(StagedCa&& other) noexcept;
  StagedCa& operator=(StagedCa&& other) noexcept;
  StagedCa(const StagedCa&) = delete;
  StagedCa& operator=(const StagedCa&) = delete;
  ~StagedCa();

  std::filesystem::path path() const { return folder_ / "ca.pem"; }

 private:
  explicit StagedCa(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void remove() noexcept;
  std::filesystem::path folder_;
};

}  // namespace zevrindb::driver_mongodb
