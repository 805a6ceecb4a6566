/*
 * Keeps connection groups in three maps: records by connection id, connection ids by token, and
 * member sets by group id. A lookup starts from a token, goes through the connection id to the
 * record, and from its group id to the other members. No single lock covers all three maps, so
 * readers treat a missing entry as a member that is absent, not as an error.
 */
#include "zevrindb/sdk/connection_registry.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::sdk {

namespace {

constexpr auto kConnectionSummaryShape =
    core::json::record("ConnectionSummary",                                                       //
                       core::json::required("connection_id", &ConnectionSummary::connection_id),  //
                       core::json::required("database_type", &ConnectionSummary::database_type),  //
                       core::json::required("host", &ConnectionSummary::host),                    //
                       core::json::required("database", &ConnectionSummary::database));

}  // namespace

void write_json(core::json::Writer& w, const ConnectionSummary& summary) {
  core::json::write_record(w, summary, kConnectionSummaryShape);
}

// The order matters to concurrent readers: the record goes in first, so a token or a group member
// that can be found already has its record behind it. The group's set is created by its first
// member.
void ConnectionRegistry::insert(std::string group_id, std::string connection_id, std::string token) {
  records_.insert(connection_id, ConnRecord{group_id, token});
  conn_by_token_.insert(std::move(token), connection_id);
  groups_.exclusive(
      group_id, [&](ShardedMap<MemberSet>::Map& map) { map[std::move(group_id)].insert(std::move(connection_id)); });
}

std::optional<std::string> ConnectionRegistry::group_of(std::string_view token) const {
  return conn_by_token_.shared(token, [&](const std::string* connection_id) -> std::optional<std::string> {
    if (connection_id == nullptr) return std::nullopt;
    return records_.shared(*connection_id, [](const ConnRecord* found) -> std::optional<std::string> {
      if (found == nullptr) return std::nullopt;
      return found->group_id;
    });
  });
}

std::vector<ConnectionRegistry::Member> ConnectionRegistry::group_pairs(std::string_view token) const {
  std::vector<Member> members;
  const std::optional<std::string> group_id = group_of(token);
  if (!group_id) return members;
  groups_.shared(*group_id, [&](const MemberSet* set) {
    if (set == nullptr) return;
    members.reserve(set->size());
    for (const std::string& connection_id : *set) {
      // Records are read while the group's set is held. Code that holds a record must therefore
      // not go on to take a group, or the two orders could deadlock.
      records_.shared(connection_id, [&](const ConnRecord* found) {
        // A member whose record is already taken out is skipped, so the result can be shorter than
        // the set.
        if (found != nullptr) members.emplace_back(connection_id, found->token);
      });
    }
  });
  return members;
}

std::optional<std::string> ConnectionRegistry::any_member_token(std::string_view group_id) const {
  // The set's lock is let go before the record is read.
  const std::optional<std::string> first =
      groups_.shared(group_id, [](const MemberSet* set) -> std::optional<std::string> {
        if (set == nullptr || set->empty()) return std::nullopt;
        return *set->begin();
      });
  if (!first) return std::nullopt;
  return records_.shared(*first, [](const ConnRecord* found) -> std::optional<std::string> {
    if (found == nullptr) return std::nullopt;
    return found->token;
  });
}

std::optional<std::string> ConnectionRegistry::remove_by_token(std::string_view token) {
  // Taking the token entry out first decides who does the removal: a second call with the same
  // token finds nothing and returns none.
  const std::optional<std::string> connection_id = conn_by_token_.take(token);
  if (!connection_id) return std::nullopt;
  std::optional<ConnRecord> removed = records_.take(*connection_id);
  if (!removed) return std::nullopt;
  groups_.exclusive(removed->group_id, [&](ShardedMap<MemberSet>::Map& map) {
    const auto found = map.find(removed->group_id);
    if (found == map.end()) return;
    found->second.erase(*connection_id);
    // The last member takes the group with it, so no empty set stays behind and a later
    // any_member_token for that group returns none.
    if (found->second.empty()) map.erase(found);
  });
  return std::move(removed->group_id);
}

std::optional<ConnRecord> ConnectionRegistry::record(std::string_view connection_id) const {
  return records_.get(connection_id);
}

std::unique_lock<std::mutex> ConnectionRegistry::lock_additions(std::string_view group_id) {
  // Groups share a fixed array of locks: with 8 of them, hashes 3 and 11 would both use lock 3. A
  // thread holding one must not ask for another group's lock, since it may be the same mutex.
  // insert does not take this lock itself; the caller holds it across its count and insertion.
  return std::unique_lock(addition_locks_[TextHash{}(group_id) % addition_locks_.size()]);
}

}  // namespace zevrindb::sdk
