"""End-to-end fetch benchmark (run through bench/e2e_fetch.sh).

The same generated rows (bigint, int, string, decimal(12,2), double, date, timestamp, boolean) are
served by the service emulator (as a scripted command result, inline) and by a throw-away local
PostgreSQL cluster; each is fetched through pyodbc and through the C client with column-wise block
fetch, and the rows per second are printed with the ratios."""

import argparse
import glob
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAKES = os.path.join(REPO, "tests", "fakes")
COLUMNS = [["id", "bigint"], ["n", "int"], ["name", "string"], ["price", "decimal(12,2)"],
           ["ratio", "double"], ["day", "date"], ["ts", "timestamp"], ["flag", "boolean"]]
PG_COLUMNS = ("id bigint, n int, name text, price numeric(12,2), ratio float8, day date, "
              "ts timestamp, flag boolean")
QUERY = "SELECT id, n, name, price, ratio, day, ts, flag FROM bench_rows"


def rows_text(count):
    out = []
    for i in range(count):
        out.append("%d\t%d\tcustomer name %d\t%d.%02d\t0.%d\t2024-0%d-1%d\t2024-05-02 01:0%d:00.5\t%s\n" % (
            10000000000 + i, i % 100000, i % 977, i % 100000, 10 + i % 90, i % 1000,
            1 + i % 9, i % 10, i % 10, ("true" if i % 3 else "\\N")))
    return "".join(out)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def control(port, method, what, body):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    req = urllib.request.Request("http://127.0.0.1:%d/_control/%s" % (port, what),
                                 data=json.dumps(body).encode(), method=method,
                                 headers={"Content-Type": "application/json"})
    with opener.open(req, timeout=300) as r:
        return r.read()


def start_emulator(work, text):
    token = "bench-" + secrets.token_hex(8)
    ready = os.path.join(work, "emulator.json")
    proc = subprocess.Popen([sys.executable, os.path.join(FAKES, "emulator.py"), "--token", token,
                             "--data-dir", os.path.join(work, "emu"), "--ready-file", ready],
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "emu.log"), "w"))
    for _ in range(400):
        if os.path.exists(ready):
            break
        time.sleep(0.05)
    with open(ready) as f:
        port = json.load(f)["http"]
    control(port, "PUT", "settings", {"inline_limit": 1 << 34})
    control(port, "POST", "scripts", {"match": "bench_rows", "times": 0, "columns": COLUMNS,
                                      "results": text})
    return proc, port, token


def start_postgres(work, text):
    bindir = sorted(glob.glob("/usr/lib/postgresql/*/bin"))[-1]
    data = os.path.join(work, "pg")
    os.makedirs(data)
    shutil.chown(work, "postgres")
    shutil.chown(data, "postgres")
    run_as = ["runuser", "-u", "postgres", "--"]
    subprocess.run(run_as + [os.path.join(bindir, "initdb"), "-D", data, "-A", "trust", "-U", "bench"],
                   check=True, stdout=subprocess.DEVNULL)
    port = free_port()
    subprocess.run(run_as + [os.path.join(bindir, "pg_ctl"), "-D", data, "-w", "-l",
                             os.path.join(work, "pg.log"), "-o",
                             "-p %d -k %s -c listen_addresses=127.0.0.1" % (port, work), "start"],
                   check=True, stdout=subprocess.DEVNULL)
    psql = ["psql", "-h", "127.0.0.1", "-p", str(port), "-U", "bench", "-d", "postgres", "-q", "-v",
            "ON_ERROR_STOP=1"]
    subprocess.run(psql + ["-c", "CREATE TABLE bench_rows (%s)" % PG_COLUMNS], check=True)
    copy = subprocess.Popen(psql + ["-c", "COPY bench_rows FROM STDIN"], stdin=subprocess.PIPE)
    copy.communicate(text.encode())
    if copy.returncode:
        raise RuntimeError("COPY failed")
    return bindir, data, port


def stop_postgres(bindir, data):
    subprocess.run(["runuser", "-u", "postgres", "--", os.path.join(bindir, "pg_ctl"), "-D", data, "-m",
                    "fast", "stop"], stdout=subprocess.DEVNULL)


def write_ini(work, build):
    psqlodbc = (glob.glob("/usr/lib/*/odbc/psqlodbcw.so") + glob.glob("/usr/lib/odbc/psqlodbcw.so"))[0]
    with open(os.path.join(work, "odbcinst.ini"), "w") as f:
        f.write("[Kelvane]\nDriver = %s\n\n[PostgreSQL]\nDriver = %s\n" % (
            os.path.join(build, "libkelvaneodbc.so"), psqlodbc))
    with open(os.path.join(work, "odbc.ini"), "w") as f:
        f.write("")
    with open(os.path.join(work, "kelvaneodbc.ini"), "w") as f:
        f.write("[Driver]\nLogLevel = 0\n")
    os.environ.update({"ODBCSYSINI": work, "ODBCINI": os.path.join(work, "odbc.ini"),
                       "KELVANEODBC_INI": os.path.join(work, "kelvaneodbc.ini")})


def pyodbc_rate(conn_str):
    code = ("import pyodbc, time, sys\n"
            "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
            "cur = c.cursor(); t = time.monotonic(); cur.execute(sys.argv[2]); n = 0\n"
            "while True:\n"
            "    rows = cur.fetchmany(10000)\n"
            "    if not rows: break\n"
            "    n += len(rows)\n"
            "s = time.monotonic() - t\n"
            "print('rows=%d seconds=%.3f rows_per_sec=%.0f' % (n, s, n / s))\n")
    out = subprocess.run(["/usr/bin/python3", "-c", code, conn_str, QUERY], check=True,
                         capture_output=True, text=True).stdout
    return parse(out)


def client_rate(build, conn_str):
    out = subprocess.run([os.path.join(build, "bench", "kelvane_fetch_client"), conn_str, QUERY, "1000"],
                         check=True, capture_output=True, text=True).stdout
    return parse(out)


def parse(line):
    fields = dict(kv.split("=") for kv in line.split())
    return int(fields["rows"]), float(fields["rows_per_sec"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--rows", type=int, default=1000000)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="kelvane-bench-")
    os.chmod(work, 0o755)
    text = rows_text(args.rows)
    write_ini(work, args.build)
    emu = pg = None
    try:
        emu, emu_port, token = start_emulator(work, text)
        pg = start_postgres(work, text)
        kelvane = ("DRIVER={Kelvane};ENDPOINT=http://127.0.0.1:%d;APITOKEN=%s;DSI=Hive;CLUSTER_LABEL=default;"
                   "USE_S3=0" % (emu_port, token))
        postgres = ("DRIVER={PostgreSQL};Servername=127.0.0.1;Port=%d;Database=postgres;Username=bench;"
                    "UseDeclareFetch=0" % pg[2])
        results = {}
        for name, conn in (("kelvane", kelvane), ("psqlodbc", postgres)):
            results[(name, "pyodbc")] = pyodbc_rate(conn)
            results[(name, "C block fetch")] = client_rate(args.build, conn)
        print("%-10s %-14s %10s %14s" % ("driver", "client", "rows", "rows/s"))
        for (name, client), (n, rate) in results.items():
            print("%-10s %-14s %10d %14.0f" % (name, client, n, rate))
        for client in ("pyodbc", "C block fetch"):
            k = results[("kelvane", client)][1]
            p = results[("psqlodbc", client)][1]
            print("ratio kelvane/psqlodbc, %s: %.2f" % (client, k / p))
        print("ratio C block fetch/pyodbc, kelvane: %.2f" % (
            results[("kelvane", "C block fetch")][1] / results[("kelvane", "pyodbc")][1]))
    finally:
        if emu is not None:
            emu.terminate()
            emu.wait()
        if pg is not None:
            stop_postgres(pg[0], pg[1])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
