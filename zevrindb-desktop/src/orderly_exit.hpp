#pragma once

#include <functional>

namespace zevrindb_desktop {

// The program's orderly exit, callable from any thread (the quit route's
// hook, signal handlers, the window): it asks the main loop to end; the exit
// then removes the discovery file and stops the server under its budget.
void request_orderly_exit();

// Whether an exit was asked for since start: a loop about to run checks it.
bool orderly_exit_requested();

// Set by the running loop: how to end it. Runs on the main thread.
void set_main_loop_quit(std::function<void()> quit);

// SIGINT and SIGTERM take the orderly exit.
void install_exit_signals();

}  // namespace zevrindb_desktop
