#include "zevrindb/core/mcp_fingerprint.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kInfoShape = json::record("PairedMcpClientInfo",                      //
    json::required("client_id", &PairedMcpClientInfo::client_id),                    //
    json::required("name", &PairedMcpClientInfo::name),                              //
    json::required("pubkey", &PairedMcpClientInfo::pubkey),                          //
    json::nullable("pubkey_fingerprint", &PairedMcpClientInfo::pubkey_fingerprint),  //
    json::required("created", &PairedMcpClientInfo::created),                        //
    json::required("last_seen", &PairedMcpClientInfo::last_seen),                    //
    json::required("revoked", &PairedMcpClientInfo::revoked));

}  // namespace

void write_json(json::Writer& w, const PairedMcpClientInfo& info) { json::write_record(w, info, kInfoShape); }

}  // namespace zevrindb::core
