"""Rows read from S3 through unixODBC: the emulator reports "s3://" result locations that point into
the S3 peers (s3rver behind the strict front), and "USE_S3" keeps its default (on)."""

import json

import pyodbc
import pytest

from cancelling import cancel_when_stalled
from storage_rows import (BIG_ROWS, COLUMNS, FIRST_RANGE, check_big_result, check_fetch_client, fetch_batches, fetch_client,
                          run, script, single_rows, upload_big)


def folder_rows():
    return [("%d" % i, "f%d" % i) for i in range(1005) if i % 10 != 3]


CASES = {
    "one-file": (["s3://results/single/part-0"], single_rows),
    "folder": (["s3://results/folder", "s3://results/folder/"], folder_rows),
    "no-final-line-end": (["s3://results/nofinal/part-0"], lambda: [("1", "one"), ("2", "two")]),
    "key-with-ampersand": (["s3://results/odd/a&b c+d.txt"], lambda: [("x", "y")]),
    "data-holding-message-tag": (["s3://results/data/has-message"], lambda: [("1", "<Message>not an error</Message>")]),
}

@pytest.fixture(scope="module")
def big_object(s3_peers):
    """An object larger than one download range, with rows whose id tells their order."""
    key = "big/part-0"
    upload_big(s3_peers.put_object_stream, "results", key)
    return "s3://results/" + key


def connect(odbc, virtual_host=True):
    return odbc.connect("KelvaneHive", dsnless=True, USE_S3=None,
                        VIRTUAL_HOST_STYLE="true" if virtual_host else "false")


@pytest.mark.parametrize("virtual_host", [True, False], ids=["virtual-host", "path-style"])
@pytest.mark.parametrize("case", sorted(CASES))
def test_every_row_exactly_once(odbc, emulator, s3, case, virtual_host):
    locations, expected = CASES[case]
    with connect(odbc, virtual_host) as conn:
        assert run(conn, emulator, locations, "s3_" + case.replace("-", "_")) == expected()
    assert not [r for r in s3.requests() if r["verdict"] != "ok"]


def test_block_fetch_reads_every_row(odbc, emulator, s3):
    with connect(odbc) as conn:
        script(emulator, "s3_block", ["s3://results/folder", "s3://results/folder/"])
        cur = conn.cursor()
        cur.arraysize = 250
        cur.execute("SELECT a, b FROM s3_block")
        assert fetch_batches(cur, 250) == folder_rows()


@pytest.mark.parametrize("kind,path,text", [
    ("404", "single", "404"),
    ("403", "single", "403"),
    ("502", "single", "502"),
    ("503", "single", "HTTP 503"),
    ("ignore-range", "single", "byte range"),
    ("short", "single", "byte range"),
    ("502", "marker=", "502"),
])
def test_faults_are_diagnosed(odbc, emulator, s3, kind, path, text):
    locations = (["s3://results/single/part-0"] if path == "single"
                 else ["s3://results/folder", "s3://results/folder/"])
    # A fault hits the first requests whose path matches: the HEAD or the listing page, then the
    # ranged reads. Gateway errors last longer than the retries.
    s3.fault(kind, path=path, count=10)
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, locations, "s3_fault_" + kind.replace("-", "_"))
    assert text in str(err.value)


@pytest.mark.parametrize("kind", ["502", "503", "drop"])
def test_passing_faults_are_retried_and_every_row_arrives(odbc, emulator, s3, kind):
    # Two failures on the HEAD, one on the ranged read: each request is retried.
    s3.fault(kind, path="single", count=3)
    with connect(odbc) as conn:
        assert run(conn, emulator, ["s3://results/single/part-0"], "s3_retry_" + kind) == single_rows()


@pytest.mark.parametrize("size", [60, 5000])
def test_object_of_another_size_than_listed_is_an_error(odbc, emulator, s3, size):
    # The listing names the object with a size that is not its own: no rows are lost or cut.
    page = ("<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>single/part-0</Key>"
            "<Size>%d</Size></Contents></ListBucketResult>" % size)
    s3.peers.control("fault", {"kind": "answer", "count": 1, "path": "prefix=", "body": page})
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, ["s3://results/folder", "s3://results/folder/"], "s3_size_%d" % size)
    assert "listed with %d bytes" % size in str(err.value)


@pytest.mark.parametrize("virtual_host", [True, False], ids=["virtual-host", "path-style"])
@pytest.mark.parametrize("locations,key", [
    (["s3://results/dotted/a/./b/../c", "s3://results/dotted/a/./b/../c/"], "dotted/a/./b/../c/part-0"),
    (["s3://results/dotted/x/../y"], "dotted/x/../y"),
], ids=["folder-with-dot-segments", "object-name-with-dot-segments"])
def test_keys_with_dot_segments_are_read_as_signed(odbc, emulator, s3, s3_peers, locations, key, virtual_host):
    # The peer stores such keys under their resolved names, so a folder listing is answered with the
    # key as it stands; every read must reach the front with "." and ".." intact, as signed.
    sep = b"\x01" if len(locations) == 2 else b"\t"  # the field separator of folders and of single files
    data = b"1%sdot\n2%sdots\n" % (sep, sep)
    s3_peers.put_object("results", key, data)
    if len(locations) == 2:
        page = ("<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>%s</Key>"
                "<Size>%d</Size></Contents></ListBucketResult>" % (key, len(data)))
        s3.peers.control("fault", {"kind": "answer", "count": 1, "path": "prefix=", "body": page})
    with connect(odbc, virtual_host) as conn:
        assert run(conn, emulator, locations, "s3_dots") == [("1", "dot"), ("2", "dots")]
    reads = [r for r in s3.requests() if "prefix=" not in r["path"]]
    assert reads and all(r["verdict"] == "ok" and r["path"].endswith("/" + key) for r in reads), reads


def test_cancel_ends_a_query_waiting_on_a_stalled_s3_peer(odbc, emulator, s3):
    s3.fault("hang", path="single", count=1, delay=60)
    with connect(odbc) as conn:
        emulator.script(match="s3_stalled", columns=COLUMNS, results="", inline=False,
                        result_location=["s3://results/single/part-0"])
        errors, seconds = cancel_when_stalled(conn, "SELECT a, b FROM s3_stalled",
                                              lambda: any(r.get("verdict") == "fault:hang" for r in s3.requests()),
                                              wait=20)
        assert errors and errors[0].args[0] == "HY008", errors
        assert seconds < 2.0


def test_cancel_ends_a_fetch_waiting_for_a_later_range(odbc, emulator, s3, s3_peers):
    # A folder of two files: the first is read by the execution, the second while rows are fetched,
    # and its read hangs. SQLCancel from another thread ends the waiting fetch with HY008 (the
    # driver manager then closes the cursor); the statement runs again with every row.
    first = [("%d" % i, "first %d" % i) for i in range(50)]
    second = [("%d" % i, "second %d" % i) for i in range(50, 80)]
    for name, rows in (("part-0", first), ("part-1", second)):
        s3_peers.put_object("results", "fetchcancel/" + name, b"".join(b"%s\x01%s\n" % (a.encode(), b.encode())
                                                                         for a, b in rows))
    s3.fault("hang", path="fetchcancel/part-1", count=1, delay=60)
    with connect(odbc) as conn:
        script(emulator, "s3_fetch_cancel", ["s3://results/fetchcancel", "s3://results/fetchcancel/"], times=2)
        cur = conn.cursor()
        cur.execute("SELECT a, b FROM s3_fetch_cancel")
        fetched = []

        def fetch(cur):
            while True:
                row = cur.fetchone()
                if row is None:
                    break
                fetched.append(tuple(row))

        # The fetch after the first file's rows waits for the hanging read.
        errors, seconds = cancel_when_stalled(conn, fetch, lambda: len(fetched) == len(first) and any(
            r.get("verdict") == "fault:hang" for r in s3.requests()), wait=20, cur=cur)
        assert fetched == first
        assert errors and errors[0].args[0] == "HY008", errors
        assert seconds < 2.0
        cur.execute("SELECT a, b FROM s3_fetch_cancel")
        assert fetch_batches(cur, 7) == first + second


def test_unrecognised_location_is_an_error(odbc, emulator, s3):
    with connect(odbc) as conn:
        for i, locations in enumerate([["a", "b", "c"], ["wasb://c/d"], []]):
            with pytest.raises(pyodbc.Error) as err:
                run(conn, emulator, locations, "s3_badloc_%d" % i)
            assert "result location" in str(err.value)


def test_expired_token_is_renewed(odbc, emulator, s3):
    # No long-lived keys: the driver takes temporary credentials, which the front then expires.
    emulator.account(account={"id": 7001, "storage_access_key": None, "storage_secret_key": None})
    with connect(odbc) as conn:
        first = [r for r in s3.requests() if r["access_key"]]
        s3.expire("EMULATORTEMPKEY0001")
        assert run(conn, emulator, ["s3://results/single/part-0"], "s3_renewal") == single_rows()
    log = s3.requests()
    assert not first
    assert any(r["access_key"] == "EMULATORTEMPKEY0001" and r["verdict"] == "expired" for r in log)
    assert any(r["access_key"] == "EMULATORTEMPKEY0002" and r["verdict"] == "ok" and r["token"] for r in log)


def test_unterminated_last_line_with_too_few_fields_is_an_error(odbc, emulator, s3, s3_peers):
    s3_peers.put_object("results", "short-last/part-0", b"1\tabc\n2")
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, ["s3://results/short-last/part-0"], "s3_short_last")
    assert "has 1 fields" in str(err.value)


def test_slow_replies_still_deliver(odbc, emulator, s3):
    s3.fault("slow", count=2, delay=1.0)
    with connect(odbc) as conn:
        assert run(conn, emulator, ["s3://results/single/part-0"], "s3_slow") == single_rows()


def test_result_larger_than_one_range(odbc, emulator, s3, big_object):
    with connect(odbc) as conn:
        check_big_result(conn, emulator, "s3_big", [big_object])
    ranges = [r["range"] for r in s3.requests() if r["method"] == "GET"]
    assert len(ranges) >= 2 and ranges[0] == FIRST_RANGE


@pytest.mark.parametrize("virtual_host", [True, False], ids=["virtual-host", "path-style"])
@pytest.mark.parametrize("case,rows", [("folder", 904), ("one-file", 100), ("no-final-line-end", 2),
                                       ("key-with-ampersand", 1), ("big", BIG_ROWS)])
def test_c_client_block_fetch(odbc, emulator, s3, big_object, case, rows, virtual_host):
    """The C client with column-wise block fetch reads the same rows, in both addressing styles."""
    fetch_client()
    locations = [big_object] if case == "big" else CASES[case][0]
    tag = "s3_client_" + case.replace("-", "_")
    script(emulator, tag, locations)
    conn_str = odbc.driver_connection_string("KelvaneHive", USE_S3=None,
                                             VIRTUAL_HOST_STYLE="true" if virtual_host else "false")
    check_fetch_client(conn_str, tag, rows, timeout=120)


@pytest.mark.parametrize("scheme", ["basic", "digest"])
def test_s3_requests_go_through_the_proxy(odbc, emulator, s3, proxy, scheme):
    """Path style through the connection's proxy, with proxy credentials in the proxy's scheme."""
    proxy.require_auth("s3user", "s3-proxy-pw", scheme)
    values = dict(odbc.default_driver_settings)
    values.update(s3.driver_settings())
    values["S3RegionalHost"] = "localhost:%d" % s3.front_port  # the test proxy forwards to localhost only
    odbc.write_driver_settings(values)
    with odbc.connect("KelvaneHive", dsnless=True, USE_S3=None, VIRTUAL_HOST_STYLE="false", PROXY_ENABLED="true",
                      PROXY_HOST="127.0.0.1", PROXY_PORT=str(proxy.port), PROXY_USERNAME="s3user",
                      PROXY_PASSWORD="s3-proxy-pw") as conn:
        assert run(conn, emulator, ["s3://results/single/part-0"], "s3_proxy") == single_rows()
    tunnels = [e for e in proxy.log() if str(s3.front_port) in json.dumps(e) and e["forwarded"]]
    assert tunnels and all(e.get("user") == "s3user" for e in tunnels), proxy.log()
    assert [r for r in s3.requests() if r["verdict"] == "ok"]
