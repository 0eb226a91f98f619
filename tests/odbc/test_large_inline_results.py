"""An inline result larger than the bound on the service's other replies (64 MiB): a million rows of
eight columns, about 82 MB of reply, are read whole through pyodbc and through the C client with
block fetch, each with a peak memory (the child's own, from /usr/bin/time) under 2.5 times the
reply."""

import json
import os
import subprocess
import sys
import tempfile

import pytest

from childenv import SANITIZER_PRELOAD, driver_environ
from plugin_emulator import FAKES
from storage_rows import fetch_client

ROWS = 1000000
LAST_ID = ROWS * 1000003  # the generated id of the last row
QUERY = "SELECT * FROM million_rows"

# Reads every row with fetchmany; prints the row count and the last row's id.
PYODBC_CHILD = ("import pyodbc, sys\n"
                "cur = pyodbc.connect(sys.argv[1], autocommit=True).cursor()\n"
                "cur.execute(sys.argv[2]); n = 0; last = None\n"
                "while True:\n"
                "    rows = cur.fetchmany(10000)\n"
                "    if not rows: break\n"
                "    n += len(rows); last = rows[-1]\n"
                "print('rows=%d last=%d' % (n, last[0]))\n")


@pytest.fixture(scope="module")
def reply_bytes():
    """The size of the rows as the reply carries them (a JSON string): the reply is a little larger."""
    sys.path.insert(0, FAKES)
    import sampledata
    return len(json.dumps(sampledata.generate(sampledata.GENERATED_COLUMNS, ROWS)))


def peak_run(argv):
    """Runs argv as a child that loads the driver; returns (its output, its peak RSS in bytes)."""
    with tempfile.NamedTemporaryFile("r", prefix="kelvane-peak-") as peak:
        out = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, capture_output=True,
                             text=True, env=driver_environ(), timeout=600)
        assert out.returncode == 0, out.stdout + out.stderr
        return out.stdout, int(peak.read().split()[-1]) * 1024


@pytest.mark.parametrize("client", ["pyodbc", "C block fetch"])
def test_million_inline_rows_are_read_within_memory(odbc, emulator, reply_bytes, client):
    assert reply_bytes > 64 * 1024 * 1024
    emulator.settings(inline_limit=1 << 30)
    emulator.script(match="million_rows", times=0, generate={"rows": ROWS}, encode_once=True)
    cs = odbc.driver_connection_string("KelvaneHive")
    if client == "pyodbc":
        out, peak = peak_run(["/usr/bin/python3", "-c", PYODBC_CHILD, cs, QUERY])
        assert out.split() == ["rows=%d" % ROWS, "last=%d" % LAST_ID]
    else:
        out, peak = peak_run([fetch_client(), cs, QUERY, "1000"])
        assert out.startswith("rows=%d " % ROWS), out
    if not os.environ.get(SANITIZER_PRELOAD):  # the sanitizers' own memory is not the driver's
        assert peak < 2.5 * reply_bytes, "peak %.1f MiB for a reply of %.1f MiB" % (peak / 2**20, reply_bytes / 2**20)
