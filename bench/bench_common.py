"""What the fetch benchmarks (bench/e2e_fetch.py, bench/s3_fetch.py, bench/oracle_fetch.py) share:
the generated rows and the stored results made of them, the service emulator and its control calls,
the pyodbc fetch loop they time, and the run of a client with its rate and peak memory."""

import json
import os
import secrets
import subprocess
import sys
import tempfile
import time
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAKES = os.path.join(REPO, "tests", "fakes")
COLUMNS = [["id", "bigint"], ["n", "int"], ["name", "string"], ["price", "decimal(12,2)"],
           ["ratio", "double"], ["day", "date"], ["ts", "timestamp"], ["flag", "boolean"]]

# Times a full fetch through pyodbc (fetchmany) in a child /usr/bin/python3; argv: connection
# string, query. Prints "rows=<n> seconds=<s> rows_per_sec=<r>" like the C client.
PYODBC_CODE = ("import pyodbc, time, sys\n"
               "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
               "cur = c.cursor(); t = time.monotonic(); cur.execute(sys.argv[2]); n = 0\n"
               "while True:\n"
               "    rows = cur.fetchmany(10000)\n"
               "    if not rows: break\n"
               "    n += len(rows)\n"
               "s = time.monotonic() - t\n"
               "print('rows=%d seconds=%.3f rows_per_sec=%.0f' % (n, s, n / s))\n")


def rows_text(start, count):
    """Result text (tab-separated, one line a row) of rows start .. start + count - 1 of COLUMNS."""
    out = []
    for i in range(start, start + count):
        out.append("%d\t%d\tcustomer name %d\t%d.%02d\t0.%d\t2024-0%d-1%d\t2024-05-02 01:0%d:00.5\t%s\n" % (
            10000000000 + i, i % 100000, i % 977, i % 100000, 10 + i % 90, i % 1000,
            1 + i % 9, i % 10, i % 10, ("true" if i % 3 else "\\N")))
    return "".join(out)


def result_rows(size, delimiter=b"\t", block_rows=20000):
    """A stored result of about size bytes: rows of COLUMNS, fields separated by delimiter, cut at a
    line end. Returns (bytes, rows, chunks); the chunks, one block of block_rows rows repeated and a
    shorter last one, make up the text, so a large result is streamed without being joined."""
    block = rows_text(0, block_rows).encode().replace(b"\t", delimiter)
    whole, rest = divmod(size, len(block))
    tail = block[:block.rfind(b"\n", 0, rest) + 1] if rest else b""
    total = whole * len(block) + len(tail)
    rows = whole * block_rows + tail.count(b"\n")
    return total, rows, [block] * whole + ([tail] if tail else [])


def measure(argv):
    """Runs argv as a child; returns (rows, rows per second, peak RSS MiB) from its output
    "rows=<n> ... rows_per_sec=<r>". The peak comes from /usr/bin/time: a child forked from this
    process would count the pages of this process (the results it built) as its own."""
    with tempfile.NamedTemporaryFile("r", prefix="kelvane-bench-peak-") as peak:
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, capture_output=True, text=True)
        if proc.returncode != 0:
            raise RuntimeError("%s failed (status %d): %s" % (argv[0], proc.returncode,
                                                              (proc.stdout + proc.stderr)[-2000:]))
        kib = int(peak.read().split()[-1])
    fields = dict(kv.split("=") for kv in proc.stdout.split())
    return int(fields["rows"]), float(fields["rows_per_sec"]), kib / 1024.0


def control(port, method, what, body):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    req = urllib.request.Request("http://127.0.0.1:%d/_control/%s" % (port, what),
                                 data=json.dumps(body).encode(), method=method,
                                 headers={"Content-Type": "application/json"})
    with opener.open(req, timeout=300) as r:
        return r.read()


def start_emulator(work):
    """Starts the service emulator with a fresh token; returns (process, HTTP port, token)."""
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
        return proc, json.load(f)["http"], token


def driver_environment(work, build, settings):
    """Private unixODBC ini files in work naming the driver of build, with the driver-wide settings
    (lines of "Name = value") after LogLevel = 0, and the environment that makes them the ones read;
    returns the connection string's driver part."""
    with open(os.path.join(work, "odbcinst.ini"), "w") as f:
        f.write("[Kelvane]\nDriver = %s\n" % os.path.join(build, "libkelvaneodbc.so"))
    open(os.path.join(work, "odbc.ini"), "w").close()
    with open(os.path.join(work, "kelvaneodbc.ini"), "w") as f:
        f.write("[Driver]\nLogLevel = 0\n" + settings)
    os.environ.update({"ODBCSYSINI": work, "ODBCINI": os.path.join(work, "odbc.ini"),
                       "KELVANEODBC_INI": os.path.join(work, "kelvaneodbc.ini")})
