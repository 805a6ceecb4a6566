/*
 * Holds the fixed Azure messages that replace the server's own text for errors 40613 and 40615.
 * The connect tests spell out both texts in full, so a change of wording here has to be repeated
 * there.
 */
#pragma once

#include <string_view>

namespace zevrindb::error_sanitize::tds_texts {

inline constexpr std::string_view kAzureUnavailable =
    "Azure SQL database is currently unavailable (Azure error 40613). It may be paused, restarting, or undergoing "
    "failover. Check the database status in Azure Portal, then retry.";
inline constexpr std::string_view kAzureFirewall =
    "Azure SQL blocked this client because its IP address is not allowed by the server firewall (Azure error "
    "40615). Add this machine's public IP to the SQL server firewall or use the required private network route, "
    "then retry.";

}  // namespace zevrindb::error_sanitize::tds_texts
