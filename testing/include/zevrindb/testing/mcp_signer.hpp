#pragma once

#include <filesystem>
#include <string>

namespace zevrindb::testing {

// An MCP sidecar's pairing key and signatures, made by Python's cryptography
// package (zevrindb-auth/tests/peers/mcp_signer.py), so the desktop's key
// check and verification are tested against code they share nothing with.
class McpSigner {
 public:
  // A new P-256 key kept in `dir` under `name`.
  McpSigner(const std::filesystem::path& dir, const std::string& name);

  // Standard base64 of the DER SubjectPublicKeyInfo.
  const std::string& pubkey() const { return pubkey_; }
  // The base64 signature over the base64-decoded challenge: "raw" is r||s,
  // "der" the ASN.1 form.
  std::string sign(const std::string& challenge, const char* form = "raw") const;
  // The same key with a compressed point, in base64.
  std::string compressed() const;
  // The fingerprint the user compares, computed on the Python side.
  std::string fingerprint() const;

 private:
  std::filesystem::path key_file_;
  std::string pubkey_;
};

}  // namespace zevrindb::testing
