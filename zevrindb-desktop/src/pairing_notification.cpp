#include "pairing_notification.hpp"

#include <glib.h>

namespace zevrindb_desktop {
namespace {

constexpr std::size_t kMaxCodePoints = 60;

}  // namespace

std::string clean_client_name(std::string_view name) {
  // Invalid UTF-8 becomes U+FFFD first so that cutting by code points is sound.
  gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
  std::string cut;
  std::size_t count = 0;
  for (const gchar* p = valid; *p != '\0' && count < kMaxCodePoints; p = g_utf8_next_char(p), ++count) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_iscntrl(c) || c == 0x2028 || c == 0x2029) {
      cut.push_back(' ');
    } else {
      cut.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  g_free(valid);
  gchar* escaped = g_markup_escape_text(cut.data(), static_cast<gssize>(cut.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

std::string pairing_body(std::string_view client_name) {
  return "Client name: " + clean_client_name(client_name) +
         " (unverified). Approve or deny in ZevrinDB \u2014 this request expires in about two minutes.";
}

}  // namespace zevrindb_desktop
