#!/usr/bin/env bash
# Builds the program, starts a private demo PostgreSQL with demo data and a local HTTPS
# rate feed, and opens the program on them. When the program ends (or Ctrl-C or a TERM
# ends the demo, and with it the program), it says what the modules were started with and
# whether a password was changed, and removes everything it made.
#   JOBS=n        build with n jobs (default: one for each core)
#   BUILD_DIR     the build folder (default: build)
#   DEMO_PROGRAM  a ZAV_KEZ already built: nothing is installed or built
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ -n "${DEMO_PROGRAM:-}" ]; then
  program=$(realpath "$DEMO_PROGRAM")
else
  scripts/install-deps.sh --demo
  build_dir=${BUILD_DIR:-build}
  jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
  echo "Building ZAV_KEZ with $jobs jobs (JOBS=n to change that)."
  # A new build folder is made without the tests: they need packages the demo does not
  # install. A folder made before keeps its own choice.
  testing=()
  [ -f "$build_dir/CMakeCache.txt" ] || testing=(-DBUILD_TESTING=OFF)
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${testing[@]}" >/dev/null
  cmake --build "$build_dir" -j"$jobs" --target ZAV_KEZ
  program="$(cd "$build_dir" && pwd)/app/ZAV_KEZ"
fi

pgbin=/usr/lib/postgresql/15/bin
demo=$(mktemp -d "${TMPDIR:-/tmp}/zav_kez-demo.XXXXXX")
chmod 755 "$demo"
feed_pid=""

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

cleanup() {
  set +e
  [ -n "$feed_pid" ] && kill "$feed_pid" 2>/dev/null && wait "$feed_pid" 2>/dev/null
  [ -f "$demo/data/postmaster.pid" ] && as_pg "$pgbin/pg_ctl" -D "$demo/data" -m fast -w stop >/dev/null
  rm -rf "$demo"
}
trap cleanup EXIT
# Before the program runs, Ctrl-C or a TERM ends the demo at once (the EXIT trap cleans up).
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {
  local port
  for port in $(seq "$1" $(($1 + 500))); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "no free port from $1" >&2
  exit 1
}
secret() { head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20; }

pg_port=$(free_port 55432)
feed_port=$(free_port 58443)
super_pw=$(secret)
zav_pw=$(secret)

# The cluster: scram-sha-256 on its own socket, and on 127.0.0.1 over TLS only, with a
# certificate authority made for this demo and a server certificate for 127.0.0.1 and
# localhost signed by it.
mkdir "$demo/pg" "$demo/pg/tls"
tls="$demo/pg/tls"
ec_key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 -new "${ec_key[@]}" -days 1 -subj "/CN=ZAV_KEZ demo authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$tls/ca.key" -out "$tls/ca.crt" 2>/dev/null
openssl req -new "${ec_key[@]}" -subj "/CN=127.0.0.1" -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
  > "$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -set_serial "$RANDOM$RANDOM" \
  -days 1 -extfile "$tls/server.ext" -out "$tls/server.crt" 2>/dev/null
rm -f "$tls/ca.key" "$tls/server.csr" "$tls/server.ext"
chmod 600 "$tls/server.key"
chmod 644 "$tls/ca.crt" "$tls/server.crt"
printf '%s\n' "$super_pw" > "$demo/pg/superpw"
[ "$(id -u)" -eq 0 ] && chown -R postgres: "$demo/pg"
as_pg "$pgbin/initdb" -D "$demo/pg/data" -U postgres --pwfile="$demo/pg/superpw" --auth=scram-sha-256 \
  -E UTF8 --locale=C.UTF-8 -N >/dev/null
rm -f "$demo/pg/superpw"
ln -s pg/data "$demo/data"
cat >> "$demo/pg/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $pg_port
unix_socket_directories = '$demo/pg'
ssl = on
ssl_cert_file = '$tls/server.crt'
ssl_key_file = '$tls/server.key'
CONF
printf 'local all all scram-sha-256\nhostssl all all 127.0.0.1/32 scram-sha-256\n' > "$demo/pg/data/pg_hba.conf"
# pg_ctl points at the server's log when the server does not start: show it here, since
# the clean-up removes it with the rest.
if ! as_pg "$pgbin/pg_ctl" -D "$demo/pg/data" -l "$demo/pg/server.log" -w start >/dev/null; then
  echo "The demo's PostgreSQL server did not start. Its log:" >&2
  cat "$demo/pg/server.log" >&2 || true
  exit 1
fi

psql_super() {
  PGPASSWORD="$super_pw" PGSSLMODE=verify-full PGSSLROOTCERT="$tls/ca.crt" \
    psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U postgres "$@"
}
psql_super -d postgres -f tests/sql/roles.sql
psql_super -d postgres -c "alter role zav password '$zav_pw'" -c "create role o login password 'demo'"
psql_super -d postgres -c "create database zav_kez"
psql_super -d zav_kez -f tests/sql/management_schema.sql -f scripts/demo/management_rows.sql
for company in zav_alfa:27 zav_beta: zav_gama:5; do
  name=${company%%:*}
  psql_super -d postgres -c "create database $name"
  psql_super -d "$name" -v greeting_days="${company#*:}" -f tests/sql/company_schema.sql -f scripts/demo/company_rows.sql
done

# libpq's password file holds the Service account's password; the INI file never does.
printf '*:%s:zav_kez:zav:%s\n*:%s:*:zav:%s\n' "$pg_port" "$zav_pw" "$pg_port" "$zav_pw" > "$demo/pgpass"
chmod 600 "$demo/pgpass"
export PGPASSFILE="$demo/pgpass"

# The rate feed: the sample document over HTTPS with a certificate made now.
mkdir "$demo/feed"
cp tests/data/nbrfxrates.xml "$demo/feed/"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
  -keyout "$demo/feed/feed.key" -out "$demo/feed/feed.crt" 2>/dev/null
(cd "$demo/feed" && exec openssl s_server -quiet -WWW -accept "127.0.0.1:$feed_port" \
  -cert feed.crt -key feed.key >/dev/null 2>&1) &
feed_pid=$!

cat > "$demo/zav_kez.ini" <<INI
[servers]
preset1=127.0.0.1
preset2=localhost
preset3=db.example.invalid

[feed]
host=127.0.0.1:$feed_port
ca_file=$demo/feed/feed.crt

[database]
sslmode=verify-full
sslrootcert=$tls/ca.crt
channel_binding=require
INI
export ZAV_KEZ_CONFIG="$demo/zav_kez.ini"

# Stand-ins for the ten modules: each writes one line of its name, its folder and the
# values it was started with, separated by tabs.
mkdir "$demo/modules"
for exe in Orvel Bremo Pelvan Toske Marundel Quose Venubar Ilsatorum Haldreve Vorm; do
  cat > "$demo/modules/$exe.exe" <<MODULE
#!/bin/sh
{ printf '%s' '$exe.exe'; printf '\t%s' "\$(pwd)" "\$@"; printf '\n'; } >> '$demo/modules.log'
MODULE
  chmod +x "$demo/modules/$exe.exe"
done

# The operators' password digests, to tell at the end whether one was changed.
companies=(zav_alfa zav_beta zav_gama)
digests() {
  local name
  for name in "${companies[@]}"; do
    psql_super -d "$name" -At -F ' ' -c 'select emitent, operator_parola_sha from emitent order by emitent' |
      sed "s/^/$name /"
  done
}
digests > "$demo/digests.before"
check_command="ZAV_KEZ_CONFIG=$demo/zav_kez.ini PGPASSFILE=$demo/pgpass $program --check --user o 127.0.0.1:$pg_port"

cat <<TEXT

ZAV_KEZ demo
  Log1:  server 127.0.0.1, port $pg_port (type it over 5432), user o, password demo
  Log2:  operator maria / maria123 or ion / ion123
  Rate feed: https://127.0.0.1:$feed_port/nbrfxrates.xml
  The demo database and feed are removed when the program closes, or on Ctrl-C.

  While the demo runs, an administrator's check of this set-up, from another terminal:
    $check_command

TEXT

cd "$demo/modules"
launch=("$program")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY is not set): running the program under Xvfb, where it cannot be seen."
  echo "To see it, run scripts/demo.sh from a desktop session, or with DISPLAY pointing at an X server."
  launch=(xvfb-run -a "$program")
fi
# In a process group of its own (setsid starts it in place: a child of this shell is never a
# group leader), so that a Ctrl-C in the terminal reaches this script alone, which then ends
# the whole group: the program, and xvfb-run with its X server.
# Its temporary files (xvfb-run's) and, where the session has none, Qt's runtime folder go
# into the demo's folder, which the clean-up removes however the program ended.
mkdir -m 700 "$demo/tmp" "$demo/runtime"
TMPDIR="$demo/tmp" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$demo/runtime}" setsid "${launch[@]}" &
program_pid=$!
interrupted=""
stop_program() {
  interrupted=$1
  kill -TERM -- "-$program_pid" 2>/dev/null || true
}
trap 'stop_program 130' INT
trap 'stop_program 143' TERM
status=0
while kill -0 "$program_pid" 2>/dev/null; do
  wait "$program_pid" || status=$?
done
# What is left of the group (an X server on its way out) gets 5 s, then KILL.
for _ in $(seq 50); do
  kill -0 -- "-$program_pid" 2>/dev/null || break
  sleep 0.1
done
kill -KILL -- "-$program_pid" 2>/dev/null || true
trap 'exit 130' INT
trap 'exit 143' TERM
cd "$root"

echo
if [ -n "$interrupted" ]; then
  echo "The demo was interrupted: the program was ended."
fi
echo "Modules started during the demo:"
if [ -s "$demo/modules.log" ]; then
  while IFS=$'\t' read -r exe folder server database operator operator_again port; do
    echo "  $exe, in $folder, with five values:"
    echo "    1 server:             $server"
    echo "    2 company database:   $database"
    echo "    3 operator:           $operator"
    echo "    4 operator (again):   $operator_again"
    echo "    5 port:               $port"
  done < "$demo/modules.log"
else
  echo "  none"
fi

echo "Operators' passwords:"
digests > "$demo/digests.after"
changed=$( (diff "$demo/digests.before" "$demo/digests.after" || true) | sed -n 's/^> \([^ ]*\) \([^ ]*\) .*/  \2 in \1: changed/p')
echo "${changed:-  none changed}"

echo "Rate documents received by the demo companies:"
for name in "${companies[@]}"; do
  printf '  %s: %s\n' "$name" "$(psql_super -d "$name" -At -c 'select count(*) from curs_bnr_primit')"
done
if [ -n "$interrupted" ]; then
  exit "$interrupted"
fi
exit "$status"
