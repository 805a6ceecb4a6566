/*
 * Declares, for each driver's option record, which JSON keys map to which members. The envelope
 * code selects a specialization by the variant's type, filling the record through read and
 * emitting it through write. Object input matches by key, while array input matches by place in
 * read, so reordering a table changes the meaning of arrays. Five records share one table for both
 * directions; DynamoDB keeps two because one member is read but not written.
 */
#pragma once

// The member tables of the six option records, as the envelope reads and
// writes them after "driver". Every option is optional and left out when
// absent.

#include "entities/connection/option_payload.hpp"
#include "zevrindb/core/entities/connection/advanced_options.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core::connection_detail {

// Left undefined, so a variant type without a specialization stops the build instead of being
// silently skipped.
template <typename T>
struct OptionShapes;

// In array form, connect_timeout_secs is the third option: ["postgres", null, null, 5] leaves the
// first two absent and sets it to 5.
template <>
struct OptionShapes<PostgresAdvancedOptions> {
  using T = PostgresAdvancedOptions;
  static constexpr auto read = json::record("PostgresAdvancedOptions",                                               //
                                            json::skip_if_absent("target_session_attrs", &T::target_session_attrs),  //
                                            json::skip_if_absent("load_balance_hosts", &T::load_balance_hosts),      //
                                            json::skip_if_absent("connect_timeout_secs", &T::connect_timeout_secs));
  // A reference to read, not a second table, so a member added above is also written.
  static constexpr const auto& write = read;
};

// Positions are particular to each driver: load_balance_hosts comes first here but second for
// Postgres.
template <>
struct OptionShapes<MysqlAdvancedOptions> {
  using T = MysqlAdvancedOptions;
  static constexpr auto read = json::record("MysqlAdvancedOptions",                                              //
                                            json::skip_if_absent("load_balance_hosts", &T::load_balance_hosts),  //
                                            json::skip_if_absent("connect_timeout_secs", &T::connect_timeout_secs));
  static constexpr const auto& write = read;
};

// The encrypt and auth_mode members feed the sign-in checks, where an absent value differs from
// false, so encrypt has to stay optional. With six members, an array holding seven values after
// the tag fails with "invalid length 7, expected 6 elements in sequence".
template <>
struct OptionShapes<MssqlAdvancedOptions> {
  using T = MssqlAdvancedOptions;
  static constexpr auto read =
      json::record("MssqlAdvancedOptions",                                                          //
                   json::skip_if_absent("failover_partner", &T::failover_partner),                  //
                   json::skip_if_absent("connect_timeout_secs", &T::connect_timeout_secs),          //
                   json::skip_if_absent("multi_subnet_failover", &T::multi_subnet_failover),        //
                   json::skip_if_absent("trust_server_certificate", &T::trust_server_certificate),  //
                   json::skip_if_absent("encrypt", &T::encrypt),                                    //
                   json::skip_if_absent("auth_mode", &T::auth_mode));
  static constexpr const auto& write = read;
};

// The connection_string_override member is written like the others. Callers that must leave it out
// have to go through redacted_for_persistence first, which clears it on a copy.
template <>
struct OptionShapes<OracleAdvancedOptions> {
  using T = OracleAdvancedOptions;
  static constexpr auto read =
      json::record("OracleAdvancedOptions",                                                             //
                   json::skip_if_absent("load_balance", &T::load_balance),                              //
                   json::skip_if_absent("connect_timeout_secs", &T::connect_timeout_secs),              //
                   json::skip_if_absent("connection_string_override", &T::connection_string_override),  //
                   json::skip_if_absent("driver_mode", &T::driver_mode),                                //
                   json::skip_if_absent("use_proxy_auth", &T::use_proxy_auth),                          //
                   json::skip_if_absent("proxy_tls_verify", &T::proxy_tls_verify),                      //
                   json::skip_if_absent("proxy_tls_ca_path", &T::proxy_tls_ca_path));
  static constexpr const auto& write = read;
};

// Trailing array elements may be missing, so ["mongodb", "rs0"] sets replica_set and leaves the
// other three absent.
template <>
struct OptionShapes<MongoDbAdvancedOptions> {
  using T = MongoDbAdvancedOptions;
  static constexpr auto read =
      json::record("MongoDbAdvancedOptions",                                            //
                   json::skip_if_absent("replica_set", &T::replica_set),                //
                   json::skip_if_absent("load_balance_hosts", &T::load_balance_hosts),  //
                   json::skip_if_absent("tls_ca_cert", &T::tls_ca_cert),                //
                   json::skip_if_absent("allow_invalid_certificates", &T::allow_invalid_certificates));
  static constexpr const auto& write = read;
};

// The only specialization whose tables differ: writing and reading back loses the session token,
// so it has to be supplied again.
template <>
struct OptionShapes<DynamoDbAdvancedOptions> {
  using T = DynamoDbAdvancedOptions;
  // Uses the same key constant as the buffering code, which sets a string under it aside as a
  // secret. The member has to be an optional SecretString, since read_buffered moves the secret
  // only into that type.
  static constexpr auto read = json::record("DynamoDbAdvancedOptions",                                  //
                                            json::skip_if_absent(kSessionTokenKey, &T::session_token),  //
                                            json::skip_if_absent("endpoint_url", &T::endpoint_url));
  // The session token has no written form at all.
  static constexpr auto write = json::record("DynamoDbAdvancedOptions",  //
                                             json::skip_if_absent("endpoint_url", &T::endpoint_url));
};

}  // namespace zevrindb::core::connection_detail
