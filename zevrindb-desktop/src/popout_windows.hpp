#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <string>
#include <string_view>

namespace zevrindb_desktop {

struct Shell;

inline constexpr std::string_view kPopoutPrefix = "zevrindb-popout-";

// "zevrindb-popout-<id>" for an id of 1 to 128 letters, digits, '-' and '_';
// an error for anything else.
std::expected<std::string, std::string> popout_label(std::string_view id);

// Whether `path` names a page on the program's own origin: it starts with a
// single '/', and holds no blanks, control characters or backslashes.
bool is_own_page_path(std::string_view path);

enum class PopoutOpened { Created, Focused };

// The pop-out window of connection `id` on `path`: focused when it is open
// already, else created (1280x860) with `title`. Closing it asks its page
// first (see below).
std::expected<PopoutOpened, std::string> open_popout_window(GtkApplication* app, Shell& shell, std::string_view id,
                                                            std::string_view path, std::string_view title);

// A close request on a pop-out (its close button, Window > Close) first
// raises the cancelable window event "zevrindb-window-close-requested" in its
// page. A page that cancels it confirms with the user and then closes the
// window through the bridge; otherwise, or while the page is still loading,
// the window closes at once. A page that cannot answer (its web process
// crashed, or a script keeps it busy) never keeps its window: the request
// after a first unanswered one closes it.
inline constexpr std::string_view kCloseRequestedEvent = "zevrindb-window-close-requested";

}  // namespace zevrindb_desktop
