"""Rows read from Oracle object storage through unixODBC: the emulator reports "oraclebmc://" and
"swift://" result locations that point into the strict BMC and OPC fakes (tests/fakes/oraclefakes.py)."""

import base64
import glob
import http.client
import json
import os
import ssl
import subprocess
import time
from email.utils import formatdate

import pyodbc
import pytest

import oraclefakes
from cancelling import cancel_when_stalled
from childenv import driver_environ
from plugin_oracle import BMC_KEY_ID, bmc_storage_config, opc_storage_config
from storage_rows import (BIG_ROWS, check_ranges, COLUMNS, BIG_SIZE, big_line, check_big_result, check_fetch_client,
                          fetch_batches, fetch_client, run, script, single_rows)

RETRIED = ("500", "drop")  # faults after which a read is tried again
OUTLASTS_RETRIES = 12  # more repetitions of a fault than the driver (and libcurl) make attempts
FOLDER_OBJECTS = 1205          # more than one BMC listing page (1000)
ODD_NAME = "folder/part-00500 a%b"


def folder_rows():
    return [("%d" % i, "f%d" % i) for i in range(FOLDER_OBJECTS) if i % 10 != 3]


def folder_name(i):
    return ODD_NAME if i == 500 else "folder/part-%05d" % i


def fill(fake, space):
    fake.put_object("results", "single/part-0", b"".join(b"%d\trow %d\n" % (i, i) for i in range(1, 101)), space)
    fake.put_object("results", "nofinal/part-0", b"1\tone\n2\ttwo", space)
    fake.put_object("results", "odd/a b%c&d.txt", b"x\ty\n", space)
    for i in range(FOLDER_OBJECTS):
        fake.put_object("results", folder_name(i), b"" if i % 10 == 3 else b"%d\x01f%d\n" % (i, i), space)
    # A second bucket of the same shape with other rows, for statements that read side by side.
    for i in range(5):
        fake.put_object("other", "folder/part-%d" % i, b"".join(b"o%d\x01%d\n" % (i, k) for k in range(100)), space)


def other_rows():
    return [("o%d" % i, "%d" % k) for i in range(5) for k in range(100)]


@pytest.fixture(scope="module")
def bmc_objects(bmc_fake):
    fill(bmc_fake, "kvns")
    bmc_fake.put_object("results", "big/part-0", b"".join(big_line(i) for i in range(BIG_ROWS)), "kvns")
    return bmc_fake


@pytest.fixture(scope="module")
def opc_objects(opc_fake):
    fill(opc_fake, "ns")
    return opc_fake


def bmc_location(path, folder):
    loc = "oraclebmc://results@kvns/" + path
    return [loc.rstrip("/"), loc] if folder else [loc]


BMC_CASES = {
    "one-file": (bmc_location("single/part-0", False), single_rows),
    "folder": (bmc_location("folder/", True), folder_rows),
    "no-final-line-end": (bmc_location("nofinal/part-0", False), lambda: [("1", "one"), ("2", "two")]),
    "name-with-space-percent-ampersand": (bmc_location("odd/a b%c&d.txt", False), lambda: [("x", "y")]),
}

OPC_CASES = {
    "folder": (["swift://results.oracle/folder", "swift://results.oracle/folder/"], folder_rows),
    "one-element": (["swift://results.oracle/folder/"], folder_rows),
    "object-with-space-percent": (["swift://results.oracle/" + ODD_NAME], lambda: [("500", "f500")]),
}


def connect(odbc):
    return odbc.connect("KelvaneHive", dsnless=True, USE_S3=None)


def refused(fake):
    return [r for r in fake.requests() if r["verdict"] not in ("ok", "auth ok")]


# --- Oracle BMC ---------------------------------------------------------------------------------

@pytest.mark.parametrize("case", sorted(BMC_CASES))
def test_bmc_every_row_exactly_once(odbc, emulator, bmc, bmc_objects, case):
    locations, expected = BMC_CASES[case]
    with connect(odbc) as conn:
        assert run(conn, emulator, locations, "bmc_" + case.replace("-", "_")) == expected()
    assert not refused(bmc)
    if case == "folder":
        listings = [r for r in bmc.requests() if "/o?" in r["path"]]
        assert len(listings) == 2 and "start=" in listings[1]["path"]


def test_bmc_block_fetch_reads_every_row(odbc, emulator, bmc, bmc_objects):
    with connect(odbc) as conn:
        assert run(conn, emulator, bmc_location("folder/", True), "bmc_block", fetch=250) == folder_rows()


def test_bmc_result_larger_than_one_range_streams(odbc, emulator, bmc, bmc_objects):
    with connect(odbc) as conn:
        check_big_result(conn, emulator, "bmc_big", bmc_location("big/part-0", False))
    ranges = [r["range"] for r in bmc.requests() if r["method"] == "GET" and r["range"]]
    check_ranges(ranges, BIG_SIZE)
    assert not refused(bmc)


def test_statement_keeps_reading_its_own_bucket(odbc, emulator, bmc, bmc_objects):
    """A newer statement's result in another bucket does not redirect an older one's downloads."""
    with connect(odbc) as conn:
        emulator.script(match="bmc_first", columns=COLUMNS, results="", inline=False,
                        result_location=bmc_location("folder/", True))
        emulator.script(match="bmc_second", columns=COLUMNS, results="", inline=False,
                        result_location=["oraclebmc://other@kvns/folder", "oraclebmc://other@kvns/folder/"])
        first = conn.cursor()
        first.execute("SELECT a, b FROM bmc_first")
        head = [tuple(r) for r in first.fetchmany(5)]
        second = conn.cursor()
        second.execute("SELECT a, b FROM bmc_second")
        assert [tuple(r) for r in second.fetchall()] == other_rows()
        assert head + [tuple(r) for r in first.fetchall()] == folder_rows()


def test_bmc_statements_on_several_threads_share_the_connection(odbc, emulator, bmc, bmc_objects):
    """Statements of one connection download at the same time: every signature stays whole."""
    import threading
    emulator.script(match="bmc_threads", times=0, columns=COLUMNS, results="", inline=False,
                    result_location=bmc_location("folder/", True))
    results, errors = {}, []
    with connect(odbc) as conn:
        def work(k):
            try:
                cur = conn.cursor()
                cur.execute("SELECT a, b FROM bmc_threads")
                results[k] = fetch_batches(cur, 100)
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)
        threads = [threading.Thread(target=work, args=(k,)) for k in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(300)
    assert not errors
    assert [results[k] == folder_rows() for k in range(3)] == [True] * 3
    assert not refused(bmc)
    # A range travels with its own request only, even when another statement's listing follows it.
    assert not [r for r in bmc.requests() if r["range"] and (r["method"] == "HEAD" or "/o?" in r["path"])]
    # The listing gives every size: no object is asked for its size.
    assert not [r for r in bmc.requests() if r["method"] == "HEAD"]


@pytest.mark.parametrize("scheme", ["basic", "digest"])
def test_bmc_requests_go_through_the_proxy(odbc, emulator, bmc, bmc_objects, proxy, scheme):
    # The proxy's own authentication scheme is answered, whichever it is.
    proxy.require_auth("bmcuser", "bmc-proxy-pw", scheme)
    with odbc.connect("KelvaneHive", dsnless=True, USE_S3=None, PROXY_ENABLED="true", PROXY_HOST="127.0.0.1",
                      PROXY_PORT=str(proxy.port), PROXY_USERNAME="bmcuser", PROXY_PASSWORD="bmc-proxy-pw") as conn:
        assert run(conn, emulator, bmc_location("folder/", True), "bmc_proxy") == folder_rows()
    tunnels = [e for e in proxy.log() if str(bmc.port) in json.dumps(e) and e["forwarded"]]
    assert tunnels and all(e.get("user") == "bmcuser" for e in tunnels), proxy.log()
    assert not refused(bmc)


@pytest.mark.parametrize("fault,path,method,text", [
    ("404", "part-0", "HEAD", "404"),
    ("404", "part-0", "GET", "404"),
    ("500", "/o?fields", "GET", "500"),
    ("drop", "part-0", "HEAD", "Failed to query"),
])
def test_bmc_faults_are_diagnosed(odbc, emulator, bmc, bmc_objects, fault, path, method, text):
    # Reads are tried again on a 5xx or a dropped connection: such a fault fails the query only
    # when it outlasts every attempt.
    bmc.fault(fault, path=path, method=method, count=OUTLASTS_RETRIES if fault in RETRIED else 1)
    locations = bmc_location("single/part-0", False) if path == "part-0" else bmc_location("folder/", True)
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, locations, "bmc_fault_" + fault)
    assert text in str(err.value)


@pytest.mark.parametrize("fault,path,method", [
    ("500", "/o?fields", "GET"),
    ("500", "part-0", "HEAD"),
    ("500", "part-0", "GET"),
    ("drop", "part-0", "GET"),
])
def test_bmc_passing_faults_on_reads_are_retried(odbc, emulator, bmc, bmc_objects, fault, path, method):
    bmc.fault(fault, path=path, method=method, count=1)
    locations = bmc_location("single/part-0", False) if path == "part-0" else bmc_location("folder/", True)
    with connect(odbc) as conn:
        rows = run(conn, emulator, locations, "bmc_retry_" + fault)
    assert rows == (single_rows() if path == "part-0" else folder_rows())
    assert [r for r in bmc.requests() if r["verdict"] != "ok"], "the fault was not hit"


@pytest.mark.parametrize("fault,failures,requests", [
    ({"action": "reply", "status": 503, "body": "<html>busy</html>", "content_type": "text/html"}, 5, 6),
    ({"action": "reply", "body": "not json"}, 5, 6),
    ({"action": "reply", "status": 503, "json": {"error": {"error_code": 503, "error_message": "No results yet"}}},
     1, 1),
], ids=["unavailable", "not-json", "service-error"])
def test_result_location_request_is_retried_but_for_a_service_error(odbc, emulator, bmc, bmc_objects, fault,
                                                                     failures, requests):
    results = r"^api/v1\.2/commands/\d+/results$"
    emulator.fault(method="GET", path=results, times=failures, **fault)
    with connect(odbc) as conn:
        if requests == 1:
            with pytest.raises(pyodbc.Error) as err:
                run(conn, emulator, bmc_location("single/part-0", False), "bmc_location_fault")
            assert "No results yet" in str(err.value)
        else:
            assert run(conn, emulator, bmc_location("single/part-0", False), "bmc_location_retry") == single_rows()
    assert len(emulator.requests(path=results)) == requests


def test_bmc_retried_read_is_signed_anew(odbc, emulator, bmc, bmc_objects):
    """A read answered 500 only after a while is sent again with a new date and signature: the
    store refuses a signature whose date has grown too old."""
    bmc.max_skew = 1.5
    bmc.fault("late-500", path="single%2Fpart-0", method="GET")
    with connect(odbc) as conn:
        assert run(conn, emulator, bmc_location("single/part-0", False), "bmc_resigned") == single_rows()
    assert [r for r in bmc.requests() if r["verdict"] == "fault-500"], "the fault was not hit"
    assert not [r for r in bmc.requests() if r["verdict"].startswith("refused")], bmc.requests()


@pytest.mark.parametrize("flavour", ["bmc", "opc"])
def test_cancel_ends_a_stalled_range_read(odbc, emulator, request, flavour):
    """The server accepts the ranged read and never answers: SQLCancel ends the statement."""
    if flavour == "bmc":
        fake = request.getfixturevalue("bmc")
        request.getfixturevalue("bmc_objects")
        fake.fault("stall", path="single%2Fpart-0", method="GET")
        locations = bmc_location("single/part-0", False)
        rows = single_rows()
    else:
        fake = request.getfixturevalue("opc")
        request.getfixturevalue("opc_objects")
        fake.fault("stall", path="folder/part-00001")
        locations = ["swift://results.oracle/folder/part-00001"]
        rows = [("1", "f1")]
    tag = "%s_stall" % flavour
    emulator.script(match=tag, columns=COLUMNS, results="", inline=False, result_location=locations)
    with connect(odbc) as conn:
        errors, _ = cancel_when_stalled(conn, "SELECT a, b FROM %s" % tag,
                                        lambda: any(r["verdict"] == "stalled" for r in fake.requests()))
        assert errors and errors[0].args[0] == "HY008", errors
        # The connection reads the same result with its next statement.
        assert run(conn, emulator, locations, tag + "_again") == rows


def test_bmc_missing_object_is_diagnosed_by_name(odbc, emulator, bmc, bmc_objects):
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, bmc_location("single/no-such-part", False), "bmc_missing")
    assert "404" in str(err.value) and "no-such-part" in str(err.value)


def test_bmc_whole_object_for_a_range(odbc, emulator, bmc, bmc_objects):
    """A 200 with the whole object is right only for a first range that covers the object."""
    bmc.fault("ignore-range", path="single%2Fpart-0", method="GET")
    with connect(odbc) as conn:
        assert run(conn, emulator, bmc_location("single/part-0", False), "bmc_whole_small") == single_rows()
    assert [r["verdict"] for r in bmc.requests() if r["method"] == "GET"] == ["whole"]
    bmc.fault("ignore-range", path="big%2Fpart-0", method="GET")
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, bmc_location("big/part-0", False), "bmc_whole_big", fetch=500)
    assert "byte range" in str(err.value)


def test_bmc_wrong_key_is_refused_with_a_diagnostic(odbc, emulator, bmc, bmc_objects, oracle_keys):
    emulator.account(storage_config=bmc_storage_config(oracle_keys, oracle_keys.other_pem))
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, bmc_location("single/part-0", False), "bmc_wrong_key")
    message = str(err.value)
    assert "401" in message and "BEGIN" not in message
    assert [r for r in bmc.requests() if r["verdict"] == "refused: signature does not verify"]


def test_bmc_unusable_key_is_a_clear_error(odbc, emulator, bmc, bmc_objects, oracle_keys, tmp_path):
    encrypted = str(tmp_path / "enc.pem")
    subprocess.run(["openssl", "pkey", "-in", oracle_keys.path, "-aes256", "-passout", "pass:pw", "-out", encrypted],
                   check=True)
    with open(encrypted) as f:
        emulator.account(storage_config=bmc_storage_config(oracle_keys, f.read()))
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, bmc_location("single/part-0", False), "bmc_encrypted_key")
    assert "passphrase" in str(err.value) and "BEGIN" not in str(err.value)
    assert not bmc.requests()


def test_bmc_fake_refuses_what_the_store_refuses(bmc, bmc_objects, oracle_keys, test_ca):
    """The fake's checks, which the driver tests rely on: a changed path, a stale date, another key."""
    def request(path, date, key_path, signed_path=None):
        host = bmc.expected_host
        signing = "date: %s\n(request-target): get %s\nhost: %s" % (date, signed_path or path, host)
        auth = ('Signature version="1",headers="date (request-target) host",keyId="%s",algorithm="rsa-sha256",'
                'signature="%s"' % ("/".join(BMC_KEY_ID), oraclefakes.rsa_sign(key_path, signing.encode())))
        conn = http.client.HTTPSConnection("127.0.0.1", bmc.port, timeout=30,
                                           context=ssl.create_default_context(cafile=os.path.join(test_ca, "cacert.pem")))
        try:
            conn.request("GET", path, headers={"date": date, "host": host, "authorization": auth})
            resp = conn.getresponse()
            resp.read()
            return resp.status
        finally:
            conn.close()

    now = formatdate(usegmt=True)
    path = "/n/kvns/b/results/o/single%2Fpart-0"
    assert request(path, now, oracle_keys.path) == 200
    assert request(path, now, oracle_keys.path, signed_path="/n/kvns/b/results/o/nofinal%2Fpart-0") == 401
    assert request(path, formatdate(time.time() - 3600, usegmt=True), oracle_keys.path) == 401
    assert request(path, now, oracle_keys.other_path) == 401


@pytest.mark.parametrize("locations", [[], ["a", "b", "c"], ["wasb://c@host/d"], ["x", "oraclebmc://nobucket/"],
                                       [5]], ids=["empty", "three", "other-scheme", "no-namespace", "not-text"])
def test_bmc_unrecognised_location_is_an_error(odbc, emulator, bmc, locations):
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, locations, "bmc_badloc")
    assert "result location" in str(err.value)


def test_bmc_results_stored_by_the_emulator(odbc, emulator, bmc, bmc_objects, test_ca):
    query = "SELECT * FROM default.orders"
    with odbc.connect("KelvaneHive") as conn:
        expected = [tuple(r) for r in conn.cursor().execute(query).fetchall()]
    emulator.settings(inline_limit=0, result_store={
        "location": "oraclebmc://results@kvns/emu/", "layout": "folder", "files": 3,
        "oracle": {"endpoint": "https://127.0.0.1:%d" % bmc.port, "ca": os.path.join(test_ca, "cacert.pem")}})
    with connect(odbc) as conn:
        assert [tuple(r) for r in conn.cursor().execute(query).fetchall()] == expected
    assert expected and not refused(bmc)


# --- Oracle OPC ---------------------------------------------------------------------------------

@pytest.mark.parametrize("case", sorted(OPC_CASES))
def test_opc_every_row_exactly_once(odbc, emulator, opc, opc_objects, case):
    opc.page_size = 500  # several listing pages
    locations, expected = OPC_CASES[case]
    with connect(odbc) as conn:
        assert run(conn, emulator, locations, "opc_" + case.replace("-", "_"), fetch=250) == expected()
    assert not refused(opc)
    listings = [r for r in opc.requests() if "format=json" in r["path"]]
    if case != "object-with-space-percent":
        assert len(listings) == 4 and "marker=folder%2Fpart-00499" in listings[1]["path"]


def test_opc_full_pages_of_ten_thousand(odbc, emulator, opc, opc_fake):
    for i in range(10001):
        opc_fake.put_object("many", "p/%05d" % i, b"%d\x01x\n" % i)
    with connect(odbc) as conn:
        rows = run(conn, emulator, ["swift://many.oracle/p/"], "opc_many", fetch=1000)
    assert rows == [("%d" % i, "x") for i in range(10001)]
    assert len([r for r in opc.requests() if "format=json" in r["path"]]) == 3


def test_opc_expired_token_is_renewed(odbc, emulator, opc, opc_objects):
    with connect(odbc) as conn:
        emulator.script(match="opc_expire", columns=COLUMNS, results="", inline=False,
                        result_location=OPC_CASES["folder"][0])
        cur = conn.cursor()
        cur.execute("SELECT a, b FROM opc_expire")
        rows = [tuple(r) for r in cur.fetchmany(5)]
        opc.expire_tokens()
        rows += [tuple(r) for r in cur.fetchall()]
    assert rows == folder_rows()
    # One new token, shared by the ranges in flight that found the old one expired.
    assert len([r for r in opc.requests() if r["verdict"] == "auth ok"]) == 2
    assert 1 <= len([r for r in opc.requests() if r["verdict"] == "refused: token"]) <= 4


@pytest.mark.parametrize("path,count", [("format=json", 1), ("folder/part-00001", 1), ("format=json", 2),
                                        ("folder/part-00001", 2)],
                         ids=["listing-once", "read-once", "listing-twice", "read-twice"])
def test_opc_refused_token_is_renewed_once(odbc, emulator, opc, opc_objects, path, count):
    """A 401 earns one new token and one more try, for a listing page and for a range alike."""
    opc.fault("401", path=path, count=count)
    locations = ["swift://results.oracle/folder/part-00001"]
    with connect(odbc) as conn:
        if count == 1:
            assert run(conn, emulator, locations, "opc_401") == [("1", "f1")]
        else:
            with pytest.raises(pyodbc.Error) as err:
                run(conn, emulator, locations, "opc_401")
            assert "401" in str(err.value)
    assert len([r for r in opc.requests() if r["verdict"] == "auth ok"]) == 2


@pytest.mark.parametrize("fault,text", [("404", "404"), ("ignore-range", None), ("drop", "Failed to query")])
def test_opc_range_faults(odbc, emulator, opc, opc_objects, fault, text):
    # Reads are tried again on a dropped connection: the fault fails the query only when it
    # outlasts every attempt.
    opc.fault(fault, path="folder/part-00001", count=OUTLASTS_RETRIES if fault in RETRIED else 1)
    locations = ["swift://results.oracle/folder/part-00001"]
    with connect(odbc) as conn:
        if text is None:
            # The whole object for a first range that covers it is the right answer.
            assert run(conn, emulator, locations, "opc_fault") == [("1", "f1")]
            return
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, locations, "opc_fault")
    assert text in str(err.value)


def test_opc_wrong_password_is_a_diagnostic_without_it(odbc, emulator, opc, opc_objects):
    emulator.account(storage_config=opc_storage_config(opc, password="not-the-opc-password"))
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, OPC_CASES["folder"][0], "opc_bad_password")
    assert "401" in str(err.value) and "not-the-opc-password" not in str(err.value)


# --- both ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("fault", ["short-range", "misplaced-range", "short-body"])
@pytest.mark.parametrize("flavour", ["bmc", "opc"])
def test_range_other_than_asked_is_an_error(odbc, emulator, request, flavour, fault):
    """A 206 that names fewer bytes, another range, or holds fewer bytes than it names fails the
    statement: no row of it is returned."""
    if flavour == "bmc":
        fake = request.getfixturevalue("bmc")
        request.getfixturevalue("bmc_objects")
        fake.fault(fault, path="single%2Fpart-0", method="GET")
        locations = bmc_location("single/part-0", False)
    else:
        fake = request.getfixturevalue("opc")
        request.getfixturevalue("opc_objects")
        fake.fault(fault, path="folder/part-00001")
        locations = ["swift://results.oracle/folder/part-00001"]
    with connect(odbc) as conn:
        cur = conn.cursor()
        script(emulator, "%s_%s" % (flavour, fault.replace("-", "_")), locations)
        with pytest.raises(pyodbc.Error) as err:
            cur.execute("SELECT a, b FROM %s_%s" % (flavour, fault.replace("-", "_")))
            cur.fetchall()
    assert "206" in str(err.value), str(err.value)
    assert [r for r in fake.requests() if r["verdict"] == fault]


@pytest.mark.parametrize("flavour,path,location,sep", [
    ("bmc", "grown%2Fpart-0", "oraclebmc://results@kvns/grown/part-0", b"\t"),
    ("opc", "grown/part-0", "swift://results.oracle/grown/part-0", b"\x01"),
], ids=["bmc", "opc"])
def test_object_grown_since_listed_is_an_error(odbc, emulator, request, flavour, path, location, sep):
    """A 206 whose Content-Range gives the total as "*" does not show that the object is still the
    size it was listed with: it has grown here, and its last row would arrive cut. The read fails as
    for any other total than the listed one; no row is returned."""
    fake = request.getfixturevalue(flavour)
    listed = b"1%sone\n2%stwo\n" % (sep, sep)
    fake.put_object("results", "grown/part-0", listed, "kvns" if flavour == "bmc" else "ns")
    fake.fault("grown", path=path, method="GET", body=b"1%sone\n2%stwofold\n" % (sep, sep))
    with connect(odbc) as conn:
        cur = conn.cursor()
        script(emulator, flavour + "_grown", [location])
        rows = []
        with pytest.raises(pyodbc.Error) as err:
            cur.execute("SELECT a, b FROM %s_grown" % flavour)
            rows = cur.fetchall()
    assert not rows
    assert err.value.args[0] == "HY000", err.value
    assert "of unknown size, but was listed with %d bytes" % len(listed) in str(err.value), str(err.value)
    assert [r for r in fake.requests() if r["verdict"] == "grown"]


def fetch_in_fresh_process(odbc, emulator, locations, tag):
    """Rows counted by pyodbc in a new process, which reads the driver-wide log settings afresh."""
    emulator.script(match=tag, columns=COLUMNS, results="", inline=False, result_location=locations)
    code = ("import pyodbc, sys\n"
            "conn = pyodbc.connect(sys.argv[1], autocommit=True)\n"
            "print(len(conn.cursor().execute(sys.argv[2]).fetchall()))\n")
    out = subprocess.run(["/usr/bin/python3", "-c", code, odbc.driver_connection_string("KelvaneHive", USE_S3=None),
                          "SELECT a, b FROM " + tag], capture_output=True, text=True, env=driver_environ(),
                         timeout=300)
    assert out.returncode == 0, out.stderr
    return int(out.stdout)


def test_storage_credentials_never_reach_the_log(odbc, emulator, bmc, bmc_objects, opc_fake, opc_objects,
                                                 oracle_keys, tmp_path):
    log_dir = str(tmp_path / "log")
    os.makedirs(log_dir)
    with odbc.driver_settings(LogLevel="6", LogPath=log_dir, BMCObjectStorageHost=bmc.expected_host):
        assert fetch_in_fresh_process(odbc, emulator, bmc_location("folder/", True), "log_bmc") == 1084
        opc_fake.reset()
        emulator.account(provider="oracle_opc", storage_config=opc_storage_config(opc_fake))
        assert fetch_in_fresh_process(odbc, emulator, OPC_CASES["folder"][0], "log_opc") == 1084
    text = "".join(open(f, errors="replace").read() for f in glob.glob(os.path.join(log_dir, "*")))
    assert "Received object storage location: oraclebmc://" in text
    assert "Received object storage location: swift://" in text
    key_body = oracle_keys.pem.splitlines()[5]
    for secret in (key_body, opc_fake.password, "AUTH_tk", "Signature version"):
        assert secret not in text


@pytest.mark.parametrize("case,rows", [("bmc-folder", 1084), ("bmc-big", BIG_ROWS), ("opc-folder", 1084)])
def test_c_client_block_fetch(odbc, emulator, bmc, bmc_objects, opc_fake, opc_objects, case, rows):
    fetch_client()
    if case.startswith("opc"):
        opc_fake.reset()
        opc_fake.page_size = 500
        emulator.account(provider="oracle_opc", storage_config=opc_storage_config(opc_fake))
        locations = OPC_CASES["folder"][0]
    else:
        locations = bmc_location("folder/", True) if case == "bmc-folder" else bmc_location("big/part-0", False)
    tag = "oracle_client_" + case.replace("-", "_")
    script(emulator, tag, locations)
    check_fetch_client(odbc.driver_connection_string("KelvaneHive", USE_S3=None), tag, rows)
