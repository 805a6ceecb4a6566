#pragma once

#include <memory>

#include "zevrindb/desktop/owner_prompt.hpp"

namespace zevrindb::desktop {

// A dialog on the GTK main loop (the default main context): the question is
// posted there, so the caller never touches GTK and the loop keeps running.
// Allow confirms; Cancel and closing the window answer -2. Part of the window
// object: only what loads GTK links it.
std::shared_ptr<OwnerPrompt> make_gtk_owner_prompt();

}  // namespace zevrindb::desktop
