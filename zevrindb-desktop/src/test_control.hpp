#pragma once

namespace zevrindb_desktop {

// Test builds only, and only with ZEVRINDB_TEST_CONTROL=stdin: each line
// "eval <script>" on standard input runs as the body of an async function in
// the main window's page; standard output gets "control: <JSON result>" or
// "control-error: <message>". Does nothing otherwise.
void start_test_control();

}  // namespace zevrindb_desktop
