#pragma once

#include <string>

namespace zevrindb::driver_postgres {

// A file holding every CA that `require` trusts: OpenSSL's default CA file
// and the hashed certificates of its default directory (SSL_CERT_FILE and
// SSL_CERT_DIR when set), and PostgreSQL's root file (PGSSLROOTCERT, else
// ~/.postgresql/root.crt). libpq 15 reads one root file only, so the
// certificates are gathered into one, written once per distinct content in a
// private temporary directory. Empty when it cannot be written; the
// connection then fails its certificate check rather than skip it.
std::string trusted_roots_file();

}  // namespace zevrindb::driver_postgres
