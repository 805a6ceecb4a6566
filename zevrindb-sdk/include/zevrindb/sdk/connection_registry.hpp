#pragma once

// Connection groups: the sessions of one front-end window, each named by a
// connection identifier ("c_" + 32 hex digits) inside a group ("g_" + 32 hex
// digits). The window talks with one anchor token and names the member a
// request is for; the registry maps that identifier back to its session token.
//
// Three sharded maps (token → connection id, connection id → record, group id
// → member set). Every operation is synchronous and holds shard locks only
// for the moment it reads or writes, never across a suspension point. Nested
// holds go one way only: a token shard before a record shard, a group shard
// before a record shard. A group whose last member leaves is removed under
// the same lock as the emptiness test, so a member added at that moment is
// never lost.

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/sdk/sharded_map.hpp"

namespace zevrindb::sdk {

// The registry's entry for one connection identifier.
struct ConnRecord {
  std::string group_id;
  std::string token;

  friend bool operator==(const ConnRecord&, const ConnRecord&) = default;
};

// One line of a group listing. JSON: exactly these four strings, in this order.
struct ConnectionSummary {
  std::string connection_id;
  std::string database_type;
  std::string host;
  std::string database;

  friend bool operator==(const ConnectionSummary&, const ConnectionSummary&) = default;
};

void write_json(core::json::Writer& w, const ConnectionSummary& summary);

class ConnectionRegistry {
 public:
  // (connection identifier, session token)
  using Member = std::pair<std::string, std::string>;

  ConnectionRegistry() = default;
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  // Stores the record (replacing one for the same connection id), maps the
  // token to the connection (replacing its earlier mapping) and adds the
  // connection to the group, creating the group when needed.
  void insert(std::string group_id, std::string connection_id, std::string token);

  // None when the token is not registered or its record is missing.
  std::optional<std::string> group_of(std::string_view token) const;

  // Every member of the token's group, the token's own connection included, in
  // the set's iteration order; members without a record are left out. Empty
  // when the token has no group.
  std::vector<Member> group_pairs(std::string_view token) const;

  // The token of one member (the first the set yields); none when the group is
  // missing or empty or that member's record is missing.
  std::optional<std::string> any_member_token(std::string_view group_id) const;

  // Unregisters the token's connection and returns its group id; removes the
  // group when it is left empty. None when the token was not registered or
  // had no record.
  std::optional<std::string> remove_by_token(std::string_view token);

  // A copy of the connection's record.
  std::optional<ConnRecord> record(std::string_view connection_id) const;

  // Serialises additions to one group, so that a limit check and the insertion
  // that follows it are one step. Plain (non-async) lock: never hold it across
  // a suspension point.
  std::unique_lock<std::mutex> lock_additions(std::string_view group_id);

 private:
  using MemberSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

  ShardedMap<std::string> conn_by_token_;
  ShardedMap<ConnRecord> records_;
  ShardedMap<MemberSet> groups_;
  std::array<std::mutex, 16> addition_locks_;
};

}  // namespace zevrindb::sdk
