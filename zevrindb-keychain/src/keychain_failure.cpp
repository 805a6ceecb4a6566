#include <fmt/format.h>

#include "zevrindb/keychain/keychain.hpp"

namespace zevrindb::os_keychain {

KeychainFailure KeychainFailure::not_found() { return KeychainFailure(Kind::NotFound); }

KeychainFailure KeychainFailure::ambiguous(std::vector<std::shared_ptr<KeychainItem>> items) {
  KeychainFailure failure(Kind::Ambiguous);
  failure.items_ = std::move(items);
  return failure;
}

KeychainFailure KeychainFailure::platform(std::string description) {
  return KeychainFailure(Kind::PlatformFailure, std::move(description));
}

KeychainFailure KeychainFailure::no_storage_access(std::string description) {
  return KeychainFailure(Kind::NoStorageAccess, std::move(description));
}

KeychainFailure KeychainFailure::bad_encoding() { return KeychainFailure(Kind::BadEncoding); }

KeychainFailure KeychainFailure::invalid_attribute(std::string attribute, std::string reason) {
  return KeychainFailure(Kind::InvalidAttribute, std::move(attribute), std::move(reason));
}

KeychainFailure KeychainFailure::already_exists() { return KeychainFailure(Kind::AlreadyExists); }

std::string KeychainFailure::text() const {
  switch (kind_) {
    case Kind::NotFound:
      return "No matching entry found in secure storage";
    case Kind::Ambiguous: {
      std::vector<std::string> names;
      names.reserve(items_.size());
      for (const auto& item : items_) names.push_back(item->describe());
      return fmt::format("Entry is matched by {} credentials: [{}]", items_.size(), fmt::join(names, ", "));
    }
    case Kind::PlatformFailure:
      return fmt::format("Platform secure storage failure: {}", first_);
    case Kind::NoStorageAccess:
      return fmt::format("Couldn't access platform secure storage: {}", first_);
    case Kind::BadEncoding:
      return "Data is not UTF-8 encoded";
    case Kind::InvalidAttribute:
      return fmt::format("Attribute {} is invalid: {}", first_, second_);
    case Kind::AlreadyExists:
      return "An entry already exists in secure storage";
  }
  return {};
}

KeychainResult<void> remove_items(const std::vector<std::shared_ptr<KeychainItem>>& items) {
  for (const auto& item : items) {
    auto removed = item->remove();
    if (!removed && removed.error().kind() != KeychainFailure::Kind::NotFound) return removed;
  }
  return {};
}

}  // namespace zevrindb::os_keychain
