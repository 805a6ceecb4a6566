#pragma once

#include <webkit2/webkit2.h>

namespace zevrindb_desktop {

struct Shell;

// A window's bridge to the native commands. A script in an isolated world,
// injected at document start into the top frame of pages on the program's own
// origin only, listens for
//   window.dispatchEvent(new CustomEvent('zevrindb:invoke',
//       {detail: JSON.stringify({id, command, args})}))
// and answers with a 'zevrindb:reply' event whose detail is
//   JSON.stringify({id, ok: true, value}) or JSON.stringify({id, ok: false, error}).
// The page's own scripts never see the message handler; the native side checks
// the page's origin again on every message.
void install_page_bridge(WebKitUserContentManager* content, Shell& shell);
// Answers the messages of `view`, whose page origin is checked on each.
void connect_page_bridge(WebKitUserContentManager* content, WebKitWebView* view);

}  // namespace zevrindb_desktop
