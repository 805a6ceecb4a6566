#pragma once

// The storage step of the expiry sweep, as pure logic: from every stored key
// and the ephemeral storage that live sessions hold, what is left over.

#include <string>
#include <unordered_set>
#include <vector>

#include "lib/teardown/ephemeral_keys.hpp"

namespace zevrindb::sdk::teardown {

struct LiveEphemeral {
  std::unordered_set<std::string> incognito_namespaces;
  std::unordered_set<WorkspaceSlot, WorkspaceSlotHash> instance_slots;

  // Adds what one live session holds: its namespace when it is incognito, its
  // slot when its "workspace_key" (never "conn_hash") is an instance key.
  void add_session(const core::json::JsonValue& info);
};

struct Orphans {
  std::unordered_set<std::string> namespaces;
  std::unordered_set<WorkspaceSlot, WorkspaceSlotHash> instance_slots;
  // Keys that are an orphan themselves ("_i_x", "ns/inst_x"): the wipes
  // delete below "{namespace}/" and "{namespace}/{key}/", which never reaches
  // them on back ends that compare bytes.
  std::vector<std::string> exact_keys;
};

// Keys split at "/": the first segment is a namespace, the second (when the
// key has a "/") a workspace key.
Orphans find_orphans(const std::vector<std::string>& stored_keys, const LiveEphemeral& live);

}  // namespace zevrindb::sdk::teardown
