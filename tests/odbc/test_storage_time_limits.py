"""The query timeout (SQL_ATTR_QUERY_TIMEOUT, pyodbc's connection.timeout) and SQLCancel over the
storage steps of a statement, on every store kind: a store that trickles one byte every 0.4 s (above
the low-speed limit, so only a time limit ends it) and a listing whose pages never end. Each step
ends with HYT00 (timeout) or HY008 (cancel) well within a generous bound, instead of holding the
application; the requests stop with it. A read that stops sending mid-body times out the fetch that
waits for it, and the next fetch, called at once, reads that range again and returns the rows."""

import json
import time

import pyodbc
import pytest

from cancelling import cancel_when_stalled
from hostile import ENDLESS_PREFIX
from storage_rows import COLUMNS, script

TIMEOUT = 2  # the query timeout the tests set, in seconds
BOUND = 10   # the most a timed-out or cancelled step may take, in seconds
PAGE_PAUSE = 0.05  # seconds before each page of an endless listing
FIRST = [("%d" % i, "first %d" % i) for i in range(40)]
SECOND = [("%d" % i, "second %d" % i) for i in range(40, 60)]


def rows_text(rows):
    return b"".join(b"%s\x01%s\n" % (a.encode(), b.encode()) for a, b in rows)


class Store:
    """One store kind behind the same calls: objects, locations, faults and the request log."""

    def __init__(self, kind, request):
        self.kind = kind
        if kind == "s3":
            self.handle = request.getfixturevalue("s3")
            peers = request.getfixturevalue("s3_peers")
            self._put = lambda name, data: peers.put_object("results", name, data)
            self.base = "s3://results/"
        elif kind == "azure":
            self.handle = request.getfixturevalue("azure")
            peers = request.getfixturevalue("azure_peers")
            self._put = lambda name, data: peers.put_blob("results", name, data)
            self.base = self.handle.location("results") + "/"
        elif kind == "bmc":
            self.handle = request.getfixturevalue("bmc")
            self._put = lambda name, data: self.handle.put_object("results", name, data, "kvns")
            self.base = "oraclebmc://results@kvns/"
        else:
            self.handle = request.getfixturevalue("opc")
            self._put = lambda name, data: self.handle.put_object("results", name, data, "ns")
            self.base = "swift://results.oracle/"

    def put(self, name, data):
        self._put(name, data)

    def driver_settings(self):
        """The driver-wide settings that point the driver at this store."""
        if self.kind == "s3":
            return self.handle.driver_settings()
        if self.kind == "azure":
            return {"AzureStorageDomain": self.handle.domain}
        if self.kind == "bmc":
            return {"BMCObjectStorageHost": self.handle.expected_host}
        return {}

    def folder(self, name):
        return [self.base + name, self.base + name + "/"]

    # The request that reads the named object (never a listing), and the listing requests.
    def read_fault(self, kind, name, count=50):
        if self.kind == "s3":
            self.handle.fault(kind, count=count, path="/" + name, delay=0.4)
        elif self.kind == "azure":
            self.handle.fault(kind, count=count, path="GET /results/" + name, delay=0.4)
        elif self.kind == "bmc":
            self.handle.fault(kind, path=name.replace("/", "%2F"), count=count, method="GET")
        else:
            self.handle.fault(kind, path="/" + name, count=count)

    def reads_of(self, name):
        """The GET requests of the named object that the store saw."""
        path = name.replace("/", "%2F") if self.kind == "bmc" else "/" + name
        return [r for r in self.handle.requests() if r.get("method") == "GET" and path in r.get("path", "")]

    def endless_listing(self, folder):
        """Every listing page names one new object of the folder and says that more follow; pages come
        PAGE_PAUSE late, so the query timeout runs out before any bound on the number of pages."""
        fault = {"kind": "answer", "count": 10 ** 7, "pause": PAGE_PAUSE}
        name = "%s/%s{n}" % (folder, ENDLESS_PREFIX)
        if self.kind == "s3":
            fault.update(path="prefix=", body=(
                "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>%s</Key><Size>2</Size>"
                "</Contents></ListBucketResult>" % name))
            self.handle.peers.control("fault", fault)
        elif self.kind == "azure":
            fault.update(path="comp=list", body=(
                "<EnumerationResults><Blobs><Blob><Name>%s</Name><Properties><Content-Length>2</Content-Length>"
                "</Properties></Blob></Blobs><NextMarker>m{n}</NextMarker></EnumerationResults>" % name))
            self.handle.peers.control("fault", fault)
        elif self.kind == "bmc":
            self.handle.fault("answer", path="prefix=", count=fault["count"], method="GET", pause=PAGE_PAUSE,
                              body=json.dumps({"objects": [{"name": name}], "nextStartWith": name + "~"}))
        else:
            self.handle.fault("answer", path="prefix=", count=fault["count"], pause=PAGE_PAUSE,
                              body=json.dumps([{"name": name, "bytes": 2}]))

    def faulted_requests(self, kind):
        return [r for r in self.handle.requests() if kind in r.get("verdict", "")]


STORES = ["s3", "azure", "bmc", "opc"]


@pytest.fixture(params=STORES)
def store(request):
    return Store(request.param, request)


def connect(odbc, timeout=0):
    conn = odbc.connect("KelvaneHive", dsnless=True, USE_S3=None)
    conn.timeout = timeout
    return conn


def expect_timeout(action):
    start = time.monotonic()
    with pytest.raises(pyodbc.Error) as err:
        action()
    seconds = time.monotonic() - start
    assert err.value.args[0] == "HYT00", err.value.args
    assert "query timeout of %d seconds" % TIMEOUT in err.value.args[1]
    assert seconds < BOUND, seconds


@pytest.mark.parametrize("step", ["trickling-read", "endless-listing"])
def test_query_timeout_ends_a_storage_step_of_the_execution(odbc, emulator, store, step):
    tag = "limits_%s_%s" % (store.kind, step.replace("-", "_"))
    if step == "trickling-read":
        name = "%s/part-0" % tag
        store.put(name, rows_text(FIRST))
        store.read_fault("trickle", name)
        locations = [store.base + name]
    else:
        store.endless_listing(tag)
        locations = store.folder(tag)
    script(emulator, tag, locations)
    with connect(odbc, TIMEOUT) as conn:
        expect_timeout(lambda: conn.cursor().execute("SELECT a, b FROM %s" % tag))
        kind = "trickle" if step == "trickling-read" else "answer"
        assert store.faulted_requests(kind), "the fault was not hit"
        # Nothing more is asked of the store once the statement has ended.
        sent = len(store.handle.requests())
        time.sleep(1)
        assert len(store.handle.requests()) == sent


def test_query_timeout_ends_a_fetch_waiting_on_a_trickling_read(odbc, emulator, store):
    # Two files: the execution reads the first, the second is read ahead while its rows are fetched
    # and trickles. The fetch that needs its rows ends by the query timeout, after the first file's
    # rows.
    tag = "limits_%s_fetch" % store.kind
    store.put(tag + "/part-0", rows_text(FIRST))
    store.put(tag + "/part-1", rows_text(SECOND))
    store.read_fault("trickle", tag + "/part-1")
    script(emulator, tag, store.folder(tag))
    with connect(odbc, TIMEOUT) as conn:
        cur = conn.cursor()
        cur.execute("SELECT a, b FROM %s" % tag)
        fetched = [tuple(cur.fetchone()) for _ in FIRST]
        assert fetched == FIRST
        expect_timeout(cur.fetchone)


@pytest.mark.parametrize("kind, in_flight", [("s3", None), ("bmc", "16")])
def test_a_fetch_right_after_a_timeout_reads_a_stalled_range_again(odbc, emulator, request, kind, in_flight):
    # The read ahead of the second file sends half its body and then nothing (well above the query
    # timeout and below the low-speed limit). The fetch that needs its rows times out; the fetch
    # called at once after it sends the read again and returns every remaining row, in order.
    store = Store(kind, request)
    tag = "limits_%s_stalled_range" % kind
    store.put(tag + "/part-0", rows_text(FIRST))
    store.put(tag + "/part-1", rows_text(SECOND))
    store.read_fault("stall-body", tag + "/part-1", count=1)
    script(emulator, tag, store.folder(tag))
    settings = dict(store.driver_settings())
    if in_flight:
        settings["RangesInFlight"] = in_flight
    with odbc.driver_settings(**settings), connect(odbc, TIMEOUT) as conn:
        cur = conn.cursor()
        cur.execute("SELECT a, b FROM %s" % tag)
        assert [tuple(cur.fetchone()) for _ in FIRST] == FIRST
        timed_out = time.monotonic()
        expect_timeout(cur.fetchone)
        timed_out = time.monotonic() - timed_out
        assert store.faulted_requests("stall-body"), "the fault was not hit"
        resumed = time.monotonic()
        rest = [tuple(r) for r in cur.fetchall()]
        resumed = time.monotonic() - resumed
        assert rest == SECOND
        assert resumed < BOUND, resumed
        assert len(store.reads_of(tag + "/part-1")) == 2
        print("%s, %s in flight: timed out after %.2f s, the next fetch returned after %.2f s"
              % (kind, in_flight or "default", timed_out, resumed))


def test_cancel_ends_an_endless_listing(odbc, emulator, store):
    tag = "limits_%s_cancel_listing" % store.kind
    store.endless_listing(tag)
    script(emulator, tag, store.folder(tag))
    with connect(odbc) as conn:
        errors, seconds = cancel_when_stalled(conn, "SELECT a, b FROM %s" % tag,
                                              lambda: len(store.faulted_requests("answer")) > 5, wait=30)
        assert errors and errors[0].args[0] == "HY008", errors
        assert seconds < BOUND
        sent = len(store.handle.requests())
        time.sleep(1)
        assert len(store.handle.requests()) == sent
