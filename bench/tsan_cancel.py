"""Multi-threaded query and cancel workload for the ThreadSanitizer run (bench/tsan_cancel.sh): on one
shared connection and on separate ones, threads run queries that poll several times, fetch their
rows, list tables, and cancel each other's long statements; threads read results stored in S3 (the
next file read ahead on the driver's worker), close cursors half-way and cancel a fetch that waits
for a hanging read."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "odbc"))
pytest_plugins = ["plugin_emulator", "plugin_driver", "plugin_s3"]

import pyodbc  # noqa: E402
from cancelling import cancel_when_stalled  # noqa: E402

# The ThreadSanitizer runtime is preloaded into this interpreter only: the emulator, the CA script
# and the other helpers this run starts are not instrumented and must not load it.
os.environ.pop("LD_PRELOAD", None)

THREADS = int(os.environ.get("TSAN_THREADS", "8"))
ROUNDS = int(os.environ.get("TSAN_ROUNDS", "5"))


def test_queries_and_cancels_on_many_threads(odbc, emulator):
    emulator.script(match="tsan_long", final="running", columns=[["a", "int"]], results="1\n", times=0)
    emulator.script(match="tsan_rows", statuses=["running", "running"], columns=[["n", "int"], ["s", "string"]],
                    results="".join("%d\tr%d\n" % (i, i) for i in range(200)), times=0)
    shared = odbc.connect("KelvaneHive")
    errors = []

    def worker(k):
        conn = shared if k % 2 else odbc.connect("KelvaneHive")
        try:
            for _ in range(ROUNDS):
                cur = conn.cursor()
                assert len(cur.execute("SELECT n, s FROM tsan_rows").fetchall()) == 200
                conn.cursor().tables(schema="default").fetchall()
                long_cur = conn.cursor()
                t = threading.Thread(target=lambda: _expect_cancel(long_cur, errors))
                t.start()
                time.sleep(0.2)
                long_cur.cancel()
                t.join(10)
                assert not t.is_alive()
        except Exception as e:  # noqa: BLE001
            errors.append(e)
        finally:
            if conn is not shared:
                conn.close()

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    shared.close()
    assert not errors, errors[:3]


def _expect_cancel(cur, errors):
    try:
        cur.execute("SELECT a FROM tsan_long")
        errors.append(AssertionError("not cancelled"))
    except pyodbc.Error as e:
        if e.args[0] != "HY008":
            errors.append(e)


def test_stored_results_read_ahead_on_many_threads(odbc, emulator, s3, s3_peers):
    def put_folder(folder, files):
        for f in range(files):
            s3_peers.put_object("results", "%s/part-%d" % (folder, f),
                                b"".join(b"%d\x01r%d\n" % (i, i) for i in range(f * 100, f * 100 + 100)))

    put_folder("tsan", 6)
    put_folder("tsanhang", 2)
    for tag, folder in (("tsan_stored", "tsan"), ("tsan_hang", "tsanhang")):
        emulator.script(match=tag, columns=[["n", "int"], ["s", "string"]], results="", inline=False,
                        result_location=["s3://results/" + folder, "s3://results/%s/" % folder], times=0)
    s3.fault("hang", path="tsanhang/part-1", count=1, delay=60)
    shared = odbc.connect("KelvaneHive", dsnless=True, USE_S3=None)
    errors = []

    def reader(k):
        conn = shared if k % 2 else odbc.connect("KelvaneHive", dsnless=True, USE_S3=None)
        try:
            for r in range(ROUNDS):
                cur = conn.cursor()
                cur.execute("SELECT n, s FROM tsan_stored")
                if (k + r) % 3 == 0:
                    assert len(cur.fetchmany(150)) == 150
                    cur.close()  # the read ahead is stopped
                    continue
                assert [row[0] for row in cur.fetchall()] == list(range(600))
        except Exception as e:  # noqa: BLE001
            errors.append(e)
        finally:
            if conn is not shared:
                conn.close()

    def cancelled_fetch():
        fetched = []

        def fetch(cur):
            cur.execute("SELECT n, s FROM tsan_hang")
            while cur.fetchone() is not None:
                fetched.append(1)

        # The hung file is read in parallel with the first from the start: the cancel waits until
        # the fetch has used up the first file's rows and waits for the second (a cancel between
        # the execution and the fetch would close the cursor instead).
        try:
            failed, _ = cancel_when_stalled(shared, fetch, lambda: len(fetched) == 100 and any(
                r.get("verdict") == "fault:hang" for r in s3.requests()), wait=60, outlive=20)
            if not failed or failed[0].args[0] != "HY008":
                errors.append(AssertionError("fetch not cancelled: %r" % failed))
        except AssertionError as e:
            errors.append(e)

    threads = [threading.Thread(target=reader, args=(k,)) for k in range(THREADS)]
    threads.append(threading.Thread(target=cancelled_fetch))
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    shared.close()
    assert not errors, errors[:3]
