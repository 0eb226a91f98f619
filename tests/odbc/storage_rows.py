"""What the tests of results read from object storage share: the two-column result the emulator
scripts, the rows of the standard files, the big result of more than two 40 MiB ranges, fetching
in blocks, and the C client that fetches column-wise.

  script(emulator, tag, locations)      "SELECT a, b FROM tag" answers with rows read from locations
  run(conn, emulator, locations, tag)   its rows as tuples, read with fetchall() or fetchmany(fetch)
  fetch_batches(cursor, size)           the rest of the cursor's rows, size at a time
  upload_big(put_stream, bucket, name)  the big result, streamed: put_stream(bucket, name, size, chunks)
  check_big_result(conn, emulator, tag, locations)
                                        every big row arrives once, in order and whole
  fetch_client() / check_fetch_client(conn_str, tag, rows)
                                        the C client (the test is skipped without it) and its row count
"""

import os
import subprocess

import pytest

from childenv import driver_environ
from plugin_emulator import build_dir

COLUMNS = [["a", "string"], ["b", "string"]]
BIG_ROWS = 11000
BIG_FILLER = 9990  # bytes per row besides the id: about 110 MB, more than two 40 MiB ranges
RANGE = 8 << 20  # the driver's range with its default of 4 ranges in flight


def check_ranges(ranges, size):
    """The ranges ("bytes=first-last") read an object of size bytes: each byte once, none larger
    than the driver's range, whatever order the parallel reads went out in."""
    spans = sorted(tuple(int(x) for x in r[len("bytes="):].split("-")) for r in ranges)
    assert len(spans) >= 2
    assert spans[0][0] == 0 and spans[-1][1] == size - 1
    for (first, last), (following, _) in zip(spans, spans[1:]):
        assert following == last + 1
    assert all(last - first + 1 <= RANGE for first, last in spans)


def single_rows():
    return [("%d" % i, "row %d" % i) for i in range(1, 101)]


def big_line(i):
    return b"%d\t%s\n" % (i, bytes([97 + i % 26]) * BIG_FILLER)


BIG_SIZE = sum(len(big_line(i)) for i in range(BIG_ROWS))


def upload_big(put_stream, bucket, name):
    """Streams the big result, whose row ids tell their order, to bucket/name."""
    assert BIG_SIZE > 100 * 1024 * 1024
    put_stream(bucket, name, BIG_SIZE, (big_line(i) for i in range(BIG_ROWS)))


def script(emulator, tag, locations, **extra):
    emulator.script(match=tag, columns=COLUMNS, results="", inline=False, result_location=locations, **extra)


def fetch_batches(cur, size):
    rows = []
    while True:
        batch = cur.fetchmany(size)
        if not batch:
            return rows
        rows.extend(tuple(r) for r in batch)


def run(conn, emulator, locations, tag, fetch=None):
    script(emulator, tag, locations)
    cur = conn.cursor()
    cur.execute("SELECT a, b FROM %s" % tag)
    if fetch is None:
        return [tuple(r) for r in cur.fetchall()]
    return fetch_batches(cur, fetch)


def check_big_result(conn, emulator, tag, locations):
    script(emulator, tag, locations)
    cur = conn.cursor()
    cur.execute("SELECT a, b FROM %s" % tag)
    n = 0
    while True:
        batch = cur.fetchmany(500)
        if not batch:
            break
        for a, b in batch:
            assert a == str(n) and len(b) == BIG_FILLER and b[0] == chr(97 + n % 26)
            n += 1
    assert n == BIG_ROWS


def fetch_client():
    client = os.path.join(build_dir(), "bench", "kelvane_fetch_client")
    if not os.path.exists(client):
        pytest.skip("the C client is built with the benchmarks")
    return client


def check_fetch_client(conn_str, tag, rows, timeout=300):
    """The C client reads "SELECT a, b FROM tag" in blocks of 64 rows and counts rows."""
    out = subprocess.run([fetch_client(), conn_str, "SELECT a, b FROM " + tag, "64"], capture_output=True,
                         text=True, env=driver_environ(), timeout=timeout)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("rows=%d " % rows), out.stdout
