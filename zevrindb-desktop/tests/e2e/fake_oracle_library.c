/* Loads and does nothing: the test looks for it in the process's mappings. */
int zevrindb_fake_oracle_marker(void) { return 1; }
