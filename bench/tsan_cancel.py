"""Multi-threaded query and cancel workload for the ThreadSanitizer run (bench/tsan_cancel.sh): on one
shared connection and on separate ones, threads run queries that poll several times, fetch their
rows, list tables, and cancel each other's long statements."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "odbc"))
pytest_plugins = ["plugin_emulator"]

import pyodbc  # noqa: E402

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
