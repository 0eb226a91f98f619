#!/usr/bin/env bash
# The first run: installs what is missing, builds the driver, makes a throw-away CA, starts the
# local service emulator (tests/fakes/emulator.py) over HTTPS, registers the driver and a data
# source in private ini files (nothing under /etc is touched), connects with isql and runs a few
# queries against the emulator's sample tables, then runs a query with parameters through pyodbc.
# The emulator is stopped at the end. Files go to $KELVANE_DEMO_DIR (default /tmp/kelvane-demo).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
demo="${KELVANE_DEMO_DIR:-/tmp/kelvane-demo}"
build="${KELVANE_BUILD_DIR:-$here/build}"
lib="$build/libkelvaneodbc.so"
py=/usr/bin/python3   # the interpreter that has pyodbc

echo "== install and build"
bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "Built $lib"

echo "== test CA and service emulator"
# Only what this script made last time is removed, in case the folder is shared.
mkdir -p "$demo"
rm -rf "$demo/ca" "$demo/data" "$demo/ready.json" "$demo/emulator.log"
mkdir -p "$demo/ca" "$demo/logs"
bash tests/fakes/make_test_ca.sh "$demo/ca"
token="demo-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
"$py" tests/fakes/emulator.py --token "$token" --cert "$demo/ca/server.pem" \
  --key "$demo/ca/server.key" --data-dir "$demo/data" --ready-file "$demo/ready.json" \
  >/dev/null 2>"$demo/emulator.log" &
emulator_pid=$!
trap 'kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f "$demo/ready.json" ] && break; sleep 0.1; done
[ -f "$demo/ready.json" ] || { echo "the emulator did not start:"; cat "$demo/emulator.log"; exit 1; }
port="$("$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["https"])' "$demo/ready.json")"
echo "Emulator listening on https://127.0.0.1:$port (sample schemas: default, sales)"

echo "== driver and data source in private ini files"
cat > "$demo/odbcinst.ini" <<EOF
[Kelvane]
Description = Kelvane ODBC driver
Driver = $lib
EOF
cat > "$demo/odbc.ini" <<EOF
[KelvaneDemo]
Driver = Kelvane
ENDPOINT = https://127.0.0.1:$port
APITOKEN = $token
DSI = Hive
CLUSTER_LABEL = default
USE_S3 = 0
EOF
cat > "$demo/kelvaneodbc.ini" <<EOF
[Driver]
CertificatePath = $demo/ca
LogLevel = 4
LogPath = $demo/logs
EOF
export ODBCSYSINI="$demo" ODBCINI="$demo/odbc.ini" KELVANEODBC_INI="$demo/kelvaneodbc.ini"
odbcinst -q -d
odbcinst -q -s

echo "== the driver loads"
rc=0
"$py" - "$lib" <<'EOF' || rc=$?
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
entry = [n for n in ("SQLDriverConnectW", "SQLConnectW", "SQLAllocHandle") if hasattr(lib, n)]
print("loaded %s; entry points: %s" % (sys.argv[1], ", ".join(entry) or "none yet"))
sys.exit(0 if "SQLDriverConnectW" in entry else 3)
EOF
if [ "$rc" -eq 3 ]; then
  echo "This build of the driver does not accept connections yet; the demo stops here."
  exit 0
elif [ "$rc" -ne 0 ]; then
  exit "$rc"
fi

echo "== isql: connect and query"
cat > "$demo/queries.sql" <<'EOF'
SELECT id, name, country, credit_limit FROM default.customers ORDER BY id
SELECT status, count(*) AS orders, sum(amount) AS total FROM default.orders GROUP BY status ORDER BY status
SELECT name, unit_price, in_stock FROM sales.products ORDER BY product_id
EOF
isql -v -b -m24 KelvaneDemo < "$demo/queries.sql"

echo "== pyodbc: a query with parameters"
"$py" - <<'EOF'
import pyodbc
con = pyodbc.connect("DSN=KelvaneDemo", autocommit=True)
cur = con.cursor()
cur.execute("SELECT name, credit_limit, signup_date FROM default.customers "
            "WHERE country = ? AND id > ?", "US", 1)
print([d[0] for d in cur.description])
for row in cur.fetchall():
    print(tuple(row))
con.close()
EOF
echo "Done. The emulator's log is in $demo/emulator.log; the driver's log (LogLevel 4: each command it"
echo "submitted) is $demo/logs/kelvane_driver.log."
