# Shared by scripts/serve and scripts/test: installing what is missing, building, and private database servers.
# Sourced, not run.

VANDREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PG_BIN=/usr/lib/postgresql/15/bin

VANDREL_PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config lld
    libssl-dev qtbase5-dev qttools5-dev-tools
    unixodbc unixodbc-dev odbc-postgresql odbc-mariadb libsqliteodbc
    postgresql mariadb-server
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
)

say() { printf '%s\n' "$*" >&2; }

# Installs the Debian packages that are missing; as another user than root, prints the line to run and fails.
ensure_packages() {
    local missing=() p
    for p in "${VANDREL_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        say "Missing packages. Run:"
        say "  sudo apt-get install -y ${missing[*]}"
        return 1
    fi
    say "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt_locked_retry apt-get update -qq || return 1
    apt_locked_retry apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
}

# Runs an apt-get command; while another package manager holds its lock (a second script installing at the
# same time), waits and runs it again, up to VANDREL_APT_LOCK_WAIT seconds (default 600) in all.
apt_locked_retry() {
    local bound=${VANDREL_APT_LOCK_WAIT:-600} start=$SECONDS told= out rc
    while :; do
        out=$("$@" 2>&1 >/dev/null)
        rc=$?
        [ "$rc" -eq 0 ] && return 0
        if ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' <<<"$out"; then
            printf '%s\n' "$out" >&2
            return "$rc"
        fi
        if [ $((SECONDS - start)) -ge "$bound" ]; then
            printf '%s\n' "$out" >&2
            say "The package manager's lock is still held after ${bound} s; giving up."
            return "$rc"
        fi
        [ -n "$told" ] || say "Another package manager holds its lock; waiting for it (at most ${bound} s)."
        told=1
        sleep 2
    done
}

# The build folder (VANDREL_BUILD_DIR, default build/) and extra configure options for it (VANDREL_CMAKE_ARGS,
# used when the folder is first configured, for example a sanitizer build; shell quoting applies).
build_dir() { echo "${VANDREL_BUILD_DIR:-$VANDREL_ROOT/build}"; }

# Configures once, then builds incrementally: everything, or the targets given.
build_tree() {
    local build
    build=$(build_dir)
    if [ ! -f "$build/build.ninja" ]; then
        local extra=()
        eval "extra=(${VANDREL_CMAKE_ARGS:-})"
        cmake -S "$VANDREL_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null ||
            return 1
    fi
    local jobs targets=()
    jobs=${VANDREL_JOBS:-$(nproc)}
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build "$build" -j "$jobs" "${targets[@]}" -- --quiet 2>&1 | grep -v '^ninja: no work to do'
    return "${PIPESTATUS[0]}"
}

multiarch() { gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu; }
odbc_driver_dir() { echo "/usr/lib/$(multiarch)/odbc"; }

# A TCP port on loopback that nothing listens on.
free_port() {
    local port
    for _ in $(seq 1 200); do
        port=$((20000 + RANDOM % 30000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# Runs a command as the owner of the private PostgreSQL cluster (postgres when we are root).
as_pg() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# pg_start DIR PORT: creates the cluster in DIR on first use and starts it on 127.0.0.1:PORT, logging every
# statement; then makes the role and database "vandrel" (password "vandrel"), with a schema the role owns.
pg_start() {
    local dir=$1 port=$2
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    if [ ! -f "$dir/data/PG_VERSION" ]; then
        as_pg "$PG_BIN/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
            { cat "$dir/initdb.log" >&2; return 1; }
    fi
    as_pg "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
        -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c log_statement=all -c fsync=off -c max_connections=400" >/dev/null ||
        { tail -20 "$dir/server.log" >&2; return 1; }
    local psql=(as_pg "$PG_BIN/../bin/psql" -X -q -h 127.0.0.1 -p "$port" -U postgres -v ON_ERROR_STOP=1)
    [ -x "$PG_BIN/psql" ] || psql=(as_pg psql -X -q -h 127.0.0.1 -p "$port" -U postgres -v ON_ERROR_STOP=1)
    if ! "${psql[@]}" -d postgres -tAc "SELECT 1 FROM pg_roles WHERE rolname='vandrel'" | grep -q 1; then
        "${psql[@]}" -d postgres -c "CREATE ROLE vandrel LOGIN PASSWORD 'vandrel'" >/dev/null || return 1
        "${psql[@]}" -d postgres -c "CREATE DATABASE vandrel OWNER vandrel" >/dev/null || return 1
        "${psql[@]}" -d vandrel -c "CREATE SCHEMA vandrel AUTHORIZATION vandrel" >/dev/null || return 1
    fi
}

# pg_stop DIR [MODE]: stops the cluster in DIR when it runs; MODE is pg_ctl's shutdown mode (default immediate:
# the test servers keep nothing worth a checkpoint).
pg_stop() {
    local dir=$1 mode=${2:-immediate}
    [ -f "$dir/data/postmaster.pid" ] && as_pg "$PG_BIN/pg_ctl" -D "$dir/data" -m "$mode" -w stop >/dev/null 2>&1
    return 0
}

# my_start DIR PORT: a private MariaDB server in DIR on 127.0.0.1:PORT, with the user and database "vandrel"
# (latin1_bin, the collation the MYSQL driver recommends: bytes compare in byte order) and the right to create
# databases named vandrel_<anything> for tests that want one of their own.
my_start() {
    local dir=$1 port=$2 user
    user=$(id -un)
    # The server's temporary files go into its own folder, not the /tmp that other servers share: an install
    # once failed there on a temporary table that had gone before it could delete it.
    mkdir -p "$dir/tmp"
    if [ ! -d "$dir/data/mysql" ]; then
        mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" --tmpdir="$dir/tmp" \
            --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 ||
            { cat "$dir/install.log" >&2; return 1; }
    fi
    mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$dir/mysql.sock" --port="$port" \
        --bind-address=127.0.0.1 --user="$user" --pid-file="$dir/mysql.pid" --log-error="$dir/server.log" \
        --general-log=1 --general-log-file="$dir/statements.log" --skip-name-resolve \
        --innodb-flush-log-at-trx-commit=0 >/dev/null 2>&1 &
    local i server=$!
    for i in $(seq 1 120); do
        mariadb-admin --no-defaults --socket="$dir/mysql.sock" -u root ping >/dev/null 2>&1 && break
        # A server that could not start (its port taken) has ended: no use waiting for it.
        kill -0 "$server" 2>/dev/null || break
        sleep 0.5
    done
    mariadb-admin --no-defaults --socket="$dir/mysql.sock" -u root ping >/dev/null 2>&1 ||
        { tail -20 "$dir/server.log" >&2; return 1; }
    mariadb --no-defaults --socket="$dir/mysql.sock" -u root <<'SQL' || return 1
CREATE DATABASE IF NOT EXISTS vandrel CHARACTER SET latin1 COLLATE latin1_bin;
ALTER DATABASE vandrel CHARACTER SET latin1 COLLATE latin1_bin;
CREATE USER IF NOT EXISTS 'vandrel'@'127.0.0.1' IDENTIFIED BY 'vandrel';
CREATE USER IF NOT EXISTS 'vandrel'@'localhost' IDENTIFIED BY 'vandrel';
GRANT ALL ON vandrel.* TO 'vandrel'@'127.0.0.1';
GRANT ALL ON vandrel.* TO 'vandrel'@'localhost';
GRANT ALL ON `vandrel\_%`.* TO 'vandrel'@'127.0.0.1';
GRANT ALL ON `vandrel\_%`.* TO 'vandrel'@'localhost';
SQL
}

# start_on_free_port VAR START DIR: starts a server with START DIR PORT (pg_start, my_start) on a free port and
# sets VAR to it. Another program may take the port between the pick and the server's bind (runs side by side):
# then the server's log says so, and another port is tried.
start_on_free_port() {
    local -n chosen=$1
    local start=$2 dir=$3 try
    for try in 1 2 3 4 5; do
        chosen=$(free_port) || return 1
        "$start" "$dir" "$chosen" && return 0
        grep -qiE "address already in use|could not bind" "$dir/server.log" 2>/dev/null || return 1
        say "port $chosen was taken before the server could bind it; trying another"
        mv "$dir/server.log" "$dir/server.log.$try"
    done
    return 1
}

my_stop() {
    local dir=$1
    if [ -f "$dir/mysql.pid" ]; then
        local pid
        pid=$(cat "$dir/mysql.pid")
        kill "$pid" 2>/dev/null
        for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
        kill -9 "$pid" 2>/dev/null
    fi
    return 0
}

pg_conn_string() { echo "DRIVER=$(odbc_driver_dir)/psqlodbca.so;SERVER=127.0.0.1;PORT=$1;DATABASE=vandrel;UID=vandrel;PWD=vandrel"; }
my_conn_string() { echo "DRIVER=$(odbc_driver_dir)/libmaodbc.so;SERVER=127.0.0.1;PORT=$1;DATABASE=vandrel;UID=vandrel;PWD=vandrel"; }
