"""End-to-end fetch benchmark (run through bench/e2e_fetch.sh).

The same generated rows (bigint, int, string, decimal(12,2), double, date, timestamp, boolean) are
served by the service emulator (as a scripted command result, inline, its JSON encoded once so
that the stand-in's own encoding is not counted as the driver's time) and by a throw-away local
PostgreSQL cluster; each is fetched through pyodbc and through the C client with column-wise block
fetch. The runs of both drivers are interleaved (kelvane, psqlodbc, kelvane, ...) and the medians
are printed with the median of the pairwise ratios. The stand-in's own time to first byte and to
the last byte of the result reply are measured apart and printed for reference."""

import argparse
import glob
import http.client
import json
import statistics
import time
import os
import shutil
import socket
import subprocess
import tempfile

from bench_common import COLUMNS, PYODBC_CODE, control, rows_text
from bench_common import start_emulator as start_service_emulator

PG_COLUMNS = ("id bigint, n int, name text, price numeric(12,2), ratio float8, day date, "
              "ts timestamp, flag boolean")
QUERY = "SELECT id, n, name, price, ratio, day, ts, flag FROM bench_rows"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_emulator(work, text):
    proc, port, token = start_service_emulator(work)
    control(port, "PUT", "settings", {"inline_limit": 1 << 34})
    control(port, "POST", "scripts", {"match": "bench_rows", "times": 0, "columns": COLUMNS,
                                      "results": text, "encode_once": True})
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
    out = subprocess.run(["/usr/bin/python3", "-c", PYODBC_CODE, conn_str, QUERY], check=True,
                         capture_output=True, text=True).stdout
    return parse(out)


def client_rate(build, conn_str):
    out = subprocess.run([os.path.join(build, "bench", "kelvane_fetch_client"), conn_str, QUERY, "1000"],
                         check=True, capture_output=True, text=True).stdout
    return parse(out)


def parse(line):
    fields = dict(kv.split("=") for kv in line.split())
    return int(fields["rows"]), float(fields["rows_per_sec"])


def standin_reply_times(port, token):
    """Seconds from request to the first byte and to the last byte of the status reply with its
    inline rows of a command just submitted, as the stand-in serves it to the driver (median of
    three)."""
    headers = {"X-AUTH-TOKEN": token, "Content-Type": "application/json", "Accept": "application/json"}
    first, last = [], []
    for _ in range(3):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        c.request("POST", "/api/v1.2/commands?command_type=HiveCommand&command_source=ODBC",
                  body=json.dumps({"query": QUERY}), headers=headers)
        cid = json.loads(c.getresponse().read())["id"]
        t = time.monotonic()
        c.request("GET", "/api/v1.2/commands/%d/status_with_results?raw=true" % cid, headers=headers)
        r = c.getresponse()
        r.read(1)
        first.append(time.monotonic() - t)
        r.read()
        last.append(time.monotonic() - t)
        c.close()
    return statistics.median(first), statistics.median(last)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--rows", type=int, default=200000)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="kelvane-bench-")
    os.chmod(work, 0o755)
    text = rows_text(0, args.rows)
    write_ini(work, args.build)
    emu = pg = None
    try:
        emu, emu_port, token = start_emulator(work, text)
        pg = start_postgres(work, text)
        kelvane = ("DRIVER={Kelvane};ENDPOINT=http://127.0.0.1:%d;APITOKEN=%s;DSI=Hive;CLUSTER_LABEL=default;"
                   "USE_S3=0" % (emu_port, token))
        postgres = ("DRIVER={PostgreSQL};Servername=127.0.0.1;Port=%d;Database=postgres;Username=bench;"
                    "UseDeclareFetch=0" % pg[2])
        # Measured first, which also has the stand-in encode the rows before any timed run.
        first, last = standin_reply_times(emu_port, token)
        clients = (("pyodbc", pyodbc_rate), ("C block fetch", lambda c: client_rate(args.build, c)))
        rates = {}
        for _ in range(args.runs):
            for client, run in clients:
                for name, conn in (("kelvane", kelvane), ("psqlodbc", postgres)):
                    n, rate = run(conn)
                    rates.setdefault((name, client), []).append(rate)
                    rates[("rows", name, client)] = n
        print("%-10s %-14s %10s %14s  (median of %d)" % ("driver", "client", "rows", "rows/s", args.runs))
        for client, _ in clients:
            for name in ("kelvane", "psqlodbc"):
                print("%-10s %-14s %10d %14.0f" % (name, client, rates[("rows", name, client)],
                                                   statistics.median(rates[(name, client)])))
        print("stand-in reply of %.1f MiB: first byte %.3f s, last byte %.3f s" % (
            len(text.encode()) / 1048576.0, first, last))
        for client, _ in clients:
            pairs = [k / p for k, p in zip(rates[("kelvane", client)], rates[("psqlodbc", client)])]
            print("ratio kelvane/psqlodbc, %s: %.2f" % (client, statistics.median(pairs)))
        print("ratio C block fetch/pyodbc, kelvane: %.2f" % (
            statistics.median(rates[("kelvane", "C block fetch")]) / statistics.median(rates[("kelvane", "pyodbc")])))
    finally:
        if emu is not None:
            emu.terminate()
            emu.wait()
        if pg is not None:
            stop_postgres(pg[0], pg[1])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
