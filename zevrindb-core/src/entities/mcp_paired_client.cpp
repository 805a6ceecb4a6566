#include "zevrindb/core/entities/mcp_paired_client.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kPairedClientShape = json::record("PairedMcpClient",                                         //
                                                 json::required("client_id", &PairedMcpClient::client_id),  //
                                                 json::required("name", &PairedMcpClient::name),            //
                                                 json::required("pubkey", &PairedMcpClient::pubkey),        //
                                                 json::required("created", &PairedMcpClient::created),      //
                                                 json::required("last_seen", &PairedMcpClient::last_seen),  //
                                                 json::defaulted("revoked", &PairedMcpClient::revoked));

}  // namespace

void write_json(json::Writer& w, const PairedMcpClient& client) { json::write_record(w, client, kPairedClientShape); }
void read_json(json::Reader& r, PairedMcpClient& client) { json::read_record(r, client, kPairedClientShape); }

}  // namespace zevrindb::core
