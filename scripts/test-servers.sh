# Sourced by scripts/test: starts the test servers, each in a fresh temporary
# directory on a free loopback port, and exports their addresses.
# Every function fails loudly; stop_test_servers undoes whatever was started.

# libmongoc sets itself up when it is loaded, before main, and keeps counters in
# /dev/shm/mongoc-<pid>; a killed test leaves its segment behind, and a later
# process given the same pid prints a warning into output that tests compare.
export MONGOC_DISABLE_SHM=1

ZEVRINDB_SERVERS_DIR=$(mktemp -d /tmp/zevrindb-servers.XXXXXX)
chmod 755 "$ZEVRINDB_SERVERS_DIR"
_started_pg=""
_started_mariadb_pid=""
_started_moto_pid=""
_started_zsm_pid=""
_started_mongo_pid=""

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

wait_for() { # wait_for <seconds> <description> <command...>
  local secs=$1 what=$2
  shift 2
  for _ in $(seq 1 $((secs * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "test servers: $what did not come up within ${secs}s" >&2
  return 1
}

start_postgres() {
  local bindir=/usr/lib/postgresql/15/bin dir="$ZEVRINDB_SERVERS_DIR/postgres" run_as=()
  [ -x "$bindir/initdb" ] || { echo "test servers: PostgreSQL 15 is not installed ($bindir/initdb)" >&2; return 1; }
  mkdir -p "$dir"
  # PostgreSQL refuses to run as root: run it as the postgres system user then.
  if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || useradd --system --home-dir /var/lib/postgresql --shell /bin/false postgres
    chown postgres "$dir"
    run_as=(runuser -u postgres --)
  fi
  export ZEVRINDB_TEST_PG_HOST=127.0.0.1 ZEVRINDB_TEST_PG_USER=zevrin ZEVRINDB_TEST_PG_PASSWORD=zevrin-test-pw
  export ZEVRINDB_TEST_PG_DB=zevrindb_test
  printf '%s\n' "$ZEVRINDB_TEST_PG_PASSWORD" >"$dir/pwfile"
  chmod 644 "$dir/pwfile"
  "${run_as[@]}" "$bindir/initdb" -D "$dir/data" -U "$ZEVRINDB_TEST_PG_USER" --pwfile="$dir/pwfile" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; echo "test servers: initdb failed" >&2; return 1; }
  local attempt
  for attempt in 1 2 3; do
    ZEVRINDB_TEST_PG_PORT=$(free_port)
    if "${run_as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
      -o "-p $ZEVRINDB_TEST_PG_PORT -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir -c fsync=off -c lc_messages=C -c max_connections=300 -c shared_preload_libraries=pg_stat_statements" \
      start >/dev/null 2>&1; then
      _started_pg="$dir/data"
      break
    fi
    tail -5 "$dir/server.log" >&2 || true
  done
  [ -n "$_started_pg" ] || { echo "test servers: PostgreSQL failed to start" >&2; return 1; }
  export ZEVRINDB_TEST_PG_PORT
  "${run_as[@]}" "$bindir/psql" -h "$dir" -p "$ZEVRINDB_TEST_PG_PORT" -U "$ZEVRINDB_TEST_PG_USER" -d postgres -qAt \
    -c "CREATE DATABASE $ZEVRINDB_TEST_PG_DB" >/dev/null \
    || { echo "test servers: cannot create the PostgreSQL test database" >&2; return 1; }
  echo "test servers: PostgreSQL on 127.0.0.1:$ZEVRINDB_TEST_PG_PORT"
}

start_mariadb() {
  local dir="$ZEVRINDB_SERVERS_DIR/mariadb" user_opt=()
  command -v mariadbd >/dev/null || { echo "test servers: MariaDB is not installed (mariadbd)" >&2; return 1; }
  # Its own folder for internal temporary tables, apart from the /tmp that
  # other runs and tests share (a sort's table file once vanished from it
  # in the middle of a query).
  mkdir -p "$dir/tmp"
  [ "$(id -u)" -eq 0 ] && user_opt=(--user=root)
  # Its bootstrap server too: several installs at once in the shared /tmp lose
  # each other's temporary tables ("Unknown table 'mysql.tmp_proxies_priv'").
  mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" "${user_opt[@]}" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
    || {
      # Its tail is a generic help text: the cause is in an [ERROR] line above it.
      grep -m 10 -iE '\[error\]|error:|errno' "$dir/install.log" >&2 || tail -40 "$dir/install.log" >&2
      echo "test servers: mariadb-install-db failed" >&2
      return 1
    }
  export ZEVRINDB_TEST_MYSQL_HOST=127.0.0.1 ZEVRINDB_TEST_MYSQL_USER=zevrin ZEVRINDB_TEST_MYSQL_PASSWORD=zevrin-test-pw
  export ZEVRINDB_TEST_MYSQL_DB=zevrindb_test
  local attempt
  for attempt in 1 2 3; do
    ZEVRINDB_TEST_MYSQL_PORT=$(free_port)
    mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/mysql.sock" --port="$ZEVRINDB_TEST_MYSQL_PORT" \
      --bind-address=127.0.0.1 --pid-file="$dir/mariadb.pid" --log-error="$dir/error.log" --tmpdir="$dir/tmp" "${user_opt[@]}" \
      --skip-name-resolve --innodb-buffer-pool-size=64M --max-connections=300 --performance-schema=ON >/dev/null 2>&1 &
    _started_mariadb_pid=$!
    if wait_for 30 "MariaDB" mariadb-admin --no-defaults --socket="$dir/mysql.sock" -uroot ping; then
      break
    fi
    kill "$_started_mariadb_pid" 2>/dev/null || true
    _started_mariadb_pid=""
    tail -5 "$dir/error.log" >&2 || true
  done
  [ -n "$_started_mariadb_pid" ] || { echo "test servers: MariaDB failed to start" >&2; return 1; }
  export ZEVRINDB_TEST_MYSQL_PORT ZEVRINDB_TEST_MYSQL_SOCKET="$dir/mysql.sock"
  mariadb --no-defaults --socket="$dir/mysql.sock" -uroot -e "
    DROP USER IF EXISTS ''@'localhost';
    CREATE DATABASE $ZEVRINDB_TEST_MYSQL_DB;
    CREATE USER '$ZEVRINDB_TEST_MYSQL_USER'@'%' IDENTIFIED BY '$ZEVRINDB_TEST_MYSQL_PASSWORD';
    GRANT ALL PRIVILEGES ON *.* TO '$ZEVRINDB_TEST_MYSQL_USER'@'%' WITH GRANT OPTION;" \
    || { echo "test servers: cannot create the MariaDB test user" >&2; return 1; }
  echo "test servers: MariaDB on 127.0.0.1:$ZEVRINDB_TEST_MYSQL_PORT"
}

start_moto() {
  local dir="$ZEVRINDB_SERVERS_DIR/moto" port
  command -v moto_server >/dev/null || { echo "test servers: moto_server (Python moto 5) is not installed" >&2; return 1; }
  # The Python that moto_server runs on: the one on PATH, or its script's own.
  local python candidate
  for candidate in python3 "$(sed -n '1s/^#! *//p' "$(command -v moto_server)")"; do
    # shellcheck disable=SC2086 # a "#!/usr/bin/env python3" line is a command and its argument
    if [ -n "$candidate" ] && $candidate -c 'import moto.server' 2>/dev/null; then python=$candidate; break; fi
  done
  [ -n "$python" ] || { echo "test servers: no Python on PATH imports moto" >&2; return 1; }
  mkdir -p "$dir"
  local attempt
  for attempt in 1 2 3; do
    port=$(free_port)
    # shellcheck disable=SC2086
    $python "$(dirname "${BASH_SOURCE[0]}")/moto_serial_server.py" -H 127.0.0.1 -p "$port" >"$dir/moto.log" 2>&1 &
    _started_moto_pid=$!
    if wait_for 30 "moto_server" curl -sf "http://127.0.0.1:$port/moto-api/"; then
      break
    fi
    kill "$_started_moto_pid" 2>/dev/null || true
    _started_moto_pid=""
  done
  [ -n "$_started_moto_pid" ] || { tail -5 "$dir/moto.log" >&2; echo "test servers: moto_server failed to start" >&2; return 1; }
  export ZEVRINDB_TEST_AWS_ENDPOINT="http://127.0.0.1:$port"
  export AWS_ACCESS_KEY_ID=testing AWS_SECRET_ACCESS_KEY=testing AWS_DEFAULT_REGION=us-east-1
  echo "test servers: S3 and DynamoDB stand-in on $ZEVRINDB_TEST_AWS_ENDPOINT"
}

start_zsm_standin() {
  local repo dir="$ZEVRINDB_SERVERS_DIR/zsm-standin" port
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  command -v node >/dev/null || { echo "test servers: Node.js is not installed (node)" >&2; return 1; }
  command -v openssl >/dev/null || { echo "test servers: openssl is not installed" >&2; return 1; }
  mkdir -p "$dir"
  # It binds free loopback ports itself, writes the info file once all of them
  # listen and then prints its control port: both are awaited.
  node "$repo/zevrin-secrets-manager-core/tests/standin/zsm_standin.mjs" --info "$dir/info.json" --dir "$dir/state" \
    >"$dir/stdout.log" 2>"$dir/stand-in.log" &
  _started_zsm_pid=$!
  local _
  for _ in $(seq 1 300); do
    [ -s "$dir/info.json" ] && grep -q '^PORT ' "$dir/stdout.log" && break
    kill -0 "$_started_zsm_pid" 2>/dev/null || break
    sleep 0.1
  done
  port=$(sed -n 's/^PORT //p' "$dir/stdout.log")
  if [ ! -s "$dir/info.json" ] || [ -z "$port" ] \
    || ! wait_for 10 "the secrets-manager stand-in" curl -sf "http://127.0.0.1:$port/proxy-log"; then
    kill "$_started_zsm_pid" 2>/dev/null || true
    _started_zsm_pid=""
    tail -5 "$dir/stand-in.log" >&2 || true
    echo "test servers: the secrets-manager stand-in failed to start" >&2
    return 1
  fi
  export ZEVRINDB_TEST_ZSM_INFO="$dir/info.json"
  echo "test servers: secrets-manager stand-in, control on 127.0.0.1:$port"
}

# A MongoDB stand-in (Debian has no MongoDB server): the scripted peer of the
# MongoDB driver's tests. When ZEVRINDB_TEST_MONGO_HOST names a real server
# already, the tests use that one and nothing is started.
start_mongodb_standin() {
  local repo dir="$ZEVRINDB_SERVERS_DIR/mongodb" port control
  if [ -n "${ZEVRINDB_TEST_MONGO_HOST:-}" ]; then
    echo "test servers: MongoDB at $ZEVRINDB_TEST_MONGO_HOST:${ZEVRINDB_TEST_MONGO_PORT:-27017} (given, no stand-in)"
    return 0
  fi
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  /usr/bin/python3 -c 'import mockupdb, bson' 2>/dev/null \
    || { echo "test servers: python3-mockupdb and python3-bson are not installed" >&2; return 1; }
  mkdir -p "$dir"
  export ZEVRINDB_TEST_MONGO_USER=zevrin ZEVRINDB_TEST_MONGO_PASSWORD=zevrin-test-pw ZEVRINDB_TEST_MONGO_DB=zevrindb_test
  local attempt _
  for attempt in 1 2 3; do
    : >"$dir/stdout.log"
    /usr/bin/python3 "$repo/zevrindb-driver-mongodb/tests/peer/mongo_standin.py" \
      --user "$ZEVRINDB_TEST_MONGO_USER:$ZEVRINDB_TEST_MONGO_PASSWORD" >"$dir/stdout.log" 2>"$dir/stand-in.log" &
    _started_mongo_pid=$!
    for _ in $(seq 1 300); do
      grep -q '^CONTROL ' "$dir/stdout.log" && break
      kill -0 "$_started_mongo_pid" 2>/dev/null || break
      sleep 0.1
    done
    port=$(sed -n 's/^PORT //p' "$dir/stdout.log")
    control=$(sed -n 's/^CONTROL //p' "$dir/stdout.log")
    if [ -n "$port" ] && [ -n "$control" ] && kill -0 "$_started_mongo_pid" 2>/dev/null; then
      break
    fi
    kill "$_started_mongo_pid" 2>/dev/null || true
    _started_mongo_pid=""
    tail -5 "$dir/stand-in.log" >&2 || true
  done
  [ -n "$_started_mongo_pid" ] || { echo "test servers: the MongoDB stand-in failed to start" >&2; return 1; }
  export ZEVRINDB_TEST_MONGO_HOST=127.0.0.1 ZEVRINDB_TEST_MONGO_PORT="$port"
  export ZEVRINDB_TEST_MONGO_CONTROL="127.0.0.1:$control"
  echo "test servers: MongoDB stand-in on 127.0.0.1:$port, control on $control"
}

stop_test_servers() {
  if [ -n "$_started_pg" ]; then
    if [ "$(id -u)" -eq 0 ]; then
      runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$_started_pg" -m immediate stop >/dev/null 2>&1 || true
    else
      /usr/lib/postgresql/15/bin/pg_ctl -D "$_started_pg" -m immediate stop >/dev/null 2>&1 || true
    fi
    _started_pg=""
  fi
  local pid
  for pid in $_started_mariadb_pid $_started_moto_pid $_started_zsm_pid $_started_mongo_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $_started_mariadb_pid $_started_moto_pid $_started_zsm_pid $_started_mongo_pid; do
    wait "$pid" 2>/dev/null || true
  done
  _started_mariadb_pid="" _started_moto_pid="" _started_zsm_pid="" _started_mongo_pid=""
  rm -rf "$ZEVRINDB_SERVERS_DIR"
}
