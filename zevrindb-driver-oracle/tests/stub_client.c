/* A stand-in client library: the probe only needs something named libclntsh.so to load. */
int zevrindb_oic_stub_marker(void) { return 1; }
