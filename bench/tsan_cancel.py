"""Multi-threaded query and cancel workload for the ThreadSanitizer run (bench/tsan_cancel.sh): on one
shared connection and on separate ones, threads run queries that poll several times, fetch their
rows, list tables, and cancel each other's long statements; threads read results stored in S3 (the
next file read ahead on the driver's worker), close cursors half-way and cancel a fetch that waits
for a hanging read; and statements are freed and connections disconnected (one or both at once)
from other threads while a statement runs, fetches, lists tables or times out (an application error
the driver must survive): on the driver library itself at any moment, and through the driver manager
while the statement's thread is inside its call.

Run it with bench/tsan_cancel.sh; TSAN_THREADS (default 8) and TSAN_ROUNDS (default 5) set its size."""

import ctypes
import ctypes.util
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "odbc"))
pytest_plugins = ["plugin_emulator", "plugin_driver", "plugin_s3"]

import pyodbc  # noqa: E402
from cancelling import cancel_when_stalled  # noqa: E402
from plugin_emulator import driver_library  # noqa: E402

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


class OdbcCalls:
    """The few ODBC calls the free/disconnect workload makes, through ctypes on one library: the
    driver manager (libodbc) or the driver itself. ctypes lets go of the interpreter lock during a
    call, so the threads really run at once."""

    SQL_NTS = -3
    ENV, DBC, STMT = 1, 2, 3

    def __init__(self, path, conn_str):
        lib = self.lib = ctypes.CDLL(path)
        h, p = ctypes.c_void_p, ctypes.c_char_p
        for name, args in (("SQLAllocHandle", [ctypes.c_short, h, ctypes.POINTER(h)]),
                           ("SQLSetEnvAttr", [h, ctypes.c_int, h, ctypes.c_int]),
                           ("SQLDriverConnect", [h, h, p, ctypes.c_short, p, ctypes.c_short,
                                                 ctypes.POINTER(ctypes.c_short), ctypes.c_ushort]),
                           ("SQLExecDirect", [h, p, ctypes.c_int]),
                           ("SQLSetStmtAttr", [h, ctypes.c_int, h, ctypes.c_int]),
                           ("SQLFetch", [h]),
                           ("SQLTables", [h, p, ctypes.c_short, p, ctypes.c_short, p, ctypes.c_short, p,
                                          ctypes.c_short]),
                           ("SQLCancel", [h]),
                           ("SQLFreeHandle", [ctypes.c_short, h]),
                           ("SQLDisconnect", [h]),
                           ("SQLGetDiagRec", [ctypes.c_short, h, ctypes.c_short, p, ctypes.POINTER(ctypes.c_int), p,
                                              ctypes.c_short, ctypes.POINTER(ctypes.c_short)])):
            f = getattr(lib, name)
            f.argtypes, f.restype = args, ctypes.c_short
        self.conn_str = conn_str.encode()

    def alloc(self, kind, parent):
        out = ctypes.c_void_p()
        assert self.lib.SQLAllocHandle(kind, parent, ctypes.byref(out)) == 0
        return out

    def connect(self):
        env = self.alloc(self.ENV, None)
        assert self.lib.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0) == 0  # ODBC 3
        dbc = self.alloc(self.DBC, env)
        self.driver_connect(dbc)
        return env, dbc

    def driver_connect(self, dbc):
        rc = self.lib.SQLDriverConnect(dbc, None, self.conn_str, self.SQL_NTS, None, 0, None, 0)
        assert rc in (0, 1), self.state(self.DBC, dbc)

    def close(self, env, dbc):
        self.lib.SQLDisconnect(dbc)
        self.lib.SQLFreeHandle(self.DBC, dbc)
        self.lib.SQLFreeHandle(self.ENV, env)

    def set_query_timeout(self, stmt, seconds):
        assert self.lib.SQLSetStmtAttr(stmt, 0, ctypes.c_void_p(seconds), 0) in (0, 1)  # SQL_ATTR_QUERY_TIMEOUT

    def state(self, kind, handle):
        state, native, text, length = ctypes.create_string_buffer(6), ctypes.c_int(), ctypes.create_string_buffer(512), ctypes.c_short()
        if self.lib.SQLGetDiagRec(kind, handle, 1, state, ctypes.byref(native), text, 512, ctypes.byref(length)) != 0:
            return ""
        return state.value.decode()

    def run(self, stmt, what):
        """Runs what on stmt to its end; the return code that ended it."""
        lib = self.lib
        if what == "tables":
            rc = lib.SQLTables(stmt, None, 0, b"default", self.SQL_NTS, None, 0, None, 0)
        else:
            rc = lib.SQLExecDirect(stmt, what.encode(), self.SQL_NTS)
        while rc in (0, 1):
            rc = lib.SQLFetch(stmt)
        return rc


# What a statement runs on the driver itself while another thread frees it or disconnects its
# connection, at any moment: a command that never ends (until cancelled), the same with a query
# timeout that ends it on its own, one whose rows are fetched, and a catalog call. (text, seconds)
DRIVER_RUNS = [("SELECT a FROM tsan_long", 0), ("SELECT a FROM tsan_long", 1), ("SELECT n, s FROM tsan_rows", 0),
               ("tables", 0)]
# What other threads do meanwhile: free the statement, disconnect, or both at once.
DRIVER_ACTIONS = ["free", "disconnect", "both"]


def test_frees_and_disconnects_during_execution(odbc, emulator):
    emulator.script(match="tsan_long", final="running", columns=[["a", "int"]], results="1\n", times=0)
    emulator.script(match="tsan_rows", statuses=["running"], columns=[["n", "int"], ["s", "string"]],
                    results="".join("%d\tr%d\n" % (i, i) for i in range(200)), times=0)
    driver = OdbcCalls(driver_library(), odbc.driver_connection_string())
    manager = OdbcCalls(ctypes.util.find_library("odbc") or "libodbc.so.2", odbc.connection_string())
    errors = []

    def on_driver(k):
        """Frees and disconnects at any moment, also between two calls of the statement's thread,
        whose next call (and the cancels after a free) then name a freed handle: the driver answers
        SQL_INVALID_HANDLE."""
        api, rnd = driver, random.Random(k)
        env, dbc = api.connect()
        try:
            for r in range(ROUNDS * 2):
                what, timeout = DRIVER_RUNS[(k + r) % len(DRIVER_RUNS)]
                act = DRIVER_ACTIONS[(k // 2 + r) % len(DRIVER_ACTIONS)]
                stmt = api.alloc(api.STMT, dbc)
                if timeout:
                    api.set_query_timeout(stmt, timeout)
                ended = []
                runner = threading.Thread(target=lambda: ended.append(api.run(stmt, what)))
                runner.start()
                time.sleep(rnd.uniform(0, 0.3))
                # The free and the disconnect run on threads of their own: a free waits for the
                # running call.
                freed, disconnected = [], []
                actions = []
                if act in ("free", "both"):
                    actions.append(threading.Thread(target=lambda: freed.append(api.lib.SQLFreeHandle(api.STMT, stmt))))
                if act in ("disconnect", "both"):
                    actions.append(threading.Thread(target=lambda: disconnected.append(
                        (api.lib.SQLDisconnect(dbc), api.state(api.DBC, dbc)))))
                for a in actions:
                    a.start()
                actions[0].join(0.2)
                end = time.monotonic() + 30
                while runner.is_alive() and time.monotonic() < end:
                    api.lib.SQLCancel(stmt)  # SQL_INVALID_HANDLE once the statement is freed
                    runner.join(0.1)
                for a in actions:
                    a.join(30)
                if runner.is_alive() or any(a.is_alive() for a in actions):
                    errors.append(AssertionError("%s: %s did not end" % (what, act)))
                    return
                # A disconnect is refused while a call runs on the statement (the free included);
                # otherwise the statement goes with the connection, unless the free came first.
                if disconnected and disconnected[0] not in ((0, ""), (-1, "HY010")):
                    errors.append(AssertionError("%s during %s: disconnect %r" % (act, what, disconnected[0])))
                    return
                disconnect_rc = disconnected[0][0] if disconnected else None
                if freed and freed[0] != 0 and not (disconnect_rc == 0 and freed[0] == -2):
                    errors.append(AssertionError("%s during %s: free %d, disconnect %r" % (act, what, freed[0],
                                                                                          disconnected)))
                if disconnect_rc == 0:
                    api.driver_connect(dbc)
                elif disconnect_rc == -1 and not freed:
                    # Refused while the statement ran: nothing was freed; now it has ended.
                    api.lib.SQLFreeHandle(api.STMT, stmt)
        except Exception as e:  # noqa: BLE001
            errors.append(e)
        finally:
            api.close(env, dbc)

    def on_manager(k):
        """The same through the driver manager, which takes a handle for valid as long as its memory
        looks like one: a handle that another thread may have freed must not be named again, so the
        free or disconnect comes only while the statement's thread is inside its one call, a command
        that runs until it is cancelled. The disconnect is refused; the free cancels the call and
        waits for it."""
        api, rnd = manager, random.Random(k)
        env, dbc = api.connect()
        try:
            for r in range(ROUNDS * 2):
                disconnect = (k + r) % 2 == 0
                tag = "w%dr%d" % (k, r)
                stmt = api.alloc(api.STMT, dbc)
                ended = []
                runner = threading.Thread(target=lambda: ended.append(api.run(
                    stmt, "SELECT a FROM tsan_long WHERE '%s' <> ''" % tag)))
                runner.start()
                end = time.monotonic() + 30
                while not _polled(emulator, tag) and runner.is_alive() and time.monotonic() < end:
                    time.sleep(0.05)
                if not _polled(emulator, tag):
                    errors.append(AssertionError("%s: the command was never polled" % tag))
                    return
                time.sleep(rnd.uniform(0, 0.2))
                done = []
                if disconnect:
                    action = threading.Thread(target=lambda: done.append((api.lib.SQLDisconnect(dbc),
                                                                          api.state(api.DBC, dbc))))
                else:
                    action = threading.Thread(target=lambda: done.append((api.lib.SQLFreeHandle(api.STMT, stmt), "")))
                action.start()
                action.join(30)
                if action.is_alive():
                    errors.append(AssertionError("%s: %s did not end" % (tag, "disconnect" if disconnect else "free")))
                    return
                if disconnect:
                    if done[0] != (-1, "HY010"):
                        errors.append(AssertionError("disconnect during an execution: %r" % (done[0],)))
                        return
                    # Nothing was freed: the statement is cancelled, then freed once its call has ended.
                    end = time.monotonic() + 30
                    while runner.is_alive() and time.monotonic() < end:
                        api.lib.SQLCancel(stmt)
                        runner.join(0.1)
                runner.join(30)
                if runner.is_alive():
                    errors.append(AssertionError("%s: the execution did not end" % tag))
                    return
                if ended[0] != -1:
                    errors.append(AssertionError("%s: the execution ended with %d" % (tag, ended[0])))
                if disconnect:
                    api.lib.SQLFreeHandle(api.STMT, stmt)
        except Exception as e:  # noqa: BLE001
            errors.append(e)
        finally:
            api.close(env, dbc)

    threads = [threading.Thread(target=on_driver if k % 2 else on_manager, args=(k,)) for k in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(600)
    assert not any(t.is_alive() for t in threads), "a worker hangs"
    assert not errors, errors[:3]


def _polled(emulator, tag):
    """Whether the command whose text holds tag has been polled: the execution waits in the driver."""
    return any(tag in c["query"] and c["polls"] > 0 for c in emulator.commands())
