#pragma once

namespace zevrindb_desktop {

// Test builds only, and only with ZEVRINDB_TEST_CONTROL=stdin: each line
// "eval <script>" on standard input runs as the body of an async function in
// the main window's page ("eval-in <label> <script>": in that window's), and
// "close <label>" asks that window to close as its close button would;
// standard output gets "control <n>: <JSON result>" or "control-error <n>:
// <message>", <n> counting the lines read from 1.
// Does nothing otherwise.
void start_test_control();

}  // namespace zevrindb_desktop
