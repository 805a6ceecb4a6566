#pragma once

// How the storage-folder operations fail.

#include <string>
#include <variant>

namespace zevrindb::storage::vault_storage {

struct StorageFolderError {
  struct Failed {
    std::string text;
  };
  struct NoSharedFolder {};
  // The service's refusal, unchanged.
  struct AccessDenied {
    std::string text;
  };
  // A drive-type vault, where the storage folder cannot be created.
  struct NestedSharedSubfolder {};

  std::variant<Failed, NoSharedFolder, AccessDenied, NestedSharedSubfolder> kind;
};

}  // namespace zevrindb::storage::vault_storage
