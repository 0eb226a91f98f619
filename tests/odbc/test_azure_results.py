"""Rows read from Azure blob storage through unixODBC: the emulator hands out the azurite account's
name and key and reports "wasb://" result locations that point at the fault front before azurite,
which checks every Shared Key signature."""

import json
import os
import subprocess
import urllib.parse

import pyodbc
import pytest

import azurepeers
from cancelling import cancel_when_stalled
from storage_rows import (BIG_ROWS, check_ranges, COLUMNS, BIG_SIZE, check_big_result, check_fetch_client, fetch_batches,
                          fetch_client, run, single_rows, upload_big)

PAGE = 40  # listing page size the front imposes: the folder spans several pages
RETRIED = ("502", "drop", "cut")  # faults after which a read is tried again
OUTLASTS_RETRIES = 12  # more repetitions of a fault than the driver (and libcurl) make attempts


def folder_rows():
    return [("%d" % i, "f%d" % i) for i in range(azurepeers.FOLDER_BLOBS) if i % 10 != 3]


CASES = {
    "one-blob": (("single/part-0",), single_rows),
    "folder": (("folder", "folder/"), folder_rows),
    "no-final-line-end": (("nofinal/part-0",), lambda: [("1", "one"), ("2", "two")]),
    "name-with-ampersand-and-space": (("odd/a&b c+d.txt",), lambda: [("x", "y")]),
    "empty-blob": (("empty/part-0",), lambda: []),
}

def locations(azure, paths, container="results"):
    return [azure.location(container, p) for p in paths]


@pytest.fixture(scope="module")
def big_blob(azure_peers):
    """A blob larger than one download range, with rows whose id tells their order."""
    name = "big/part-0"
    upload_big(azure_peers.put_blob_stream, "results", name)
    return name


def connect(odbc, **extra):
    return odbc.connect("KelvaneHive", dsnless=True, **extra)


@pytest.mark.parametrize("case", sorted(CASES))
def test_every_row_exactly_once(odbc, emulator, azure, case):
    paths, expected = CASES[case]
    azure.page_size(PAGE)
    with connect(odbc) as conn:
        assert run(conn, emulator, locations(azure, paths), "az_" + case.replace("-", "_")) == expected()
    log = azure.requests()
    assert log and all(r["status"] in (200, 206) and r["verdict"] == "ok" for r in log), log
    if case == "folder":
        assert len([r for r in log if "comp=list" in r["query"]]) == -(-azurepeers.FOLDER_BLOBS // PAGE)
        # The listing gives every size: no blob is asked for its properties.
        assert not [r for r in log if r["method"] == "HEAD"]


@pytest.mark.parametrize("size", [60, 5000])
def test_blob_of_another_size_than_listed_is_an_error(odbc, emulator, azure, size):
    # The listing gives a blob a size that is not its own: the ranged answer's total shows it, and
    # no rows are lost or cut.
    page = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs><Blob><Name>single/part-0</Name>"
            "<Properties><Content-Length>%d</Content-Length></Properties></Blob></Blobs><NextMarker/>"
            "</EnumerationResults>" % size)
    azure.fault("answer", path="comp=list", body=page)
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, locations(azure, CASES["folder"][0]), "az_size_%d" % size)
    assert "%d bytes" % size in str(err.value) or "from %d to" % size in str(err.value)


def test_block_fetch_reads_every_row(odbc, emulator, azure):
    azure.page_size(PAGE)
    with connect(odbc) as conn:
        emulator.script(match="az_block", columns=COLUMNS, results="", inline=False,
                        result_location=locations(azure, CASES["folder"][0]))
        cur = conn.cursor()
        cur.execute("SELECT a, b FROM az_block")
        assert fetch_batches(cur, 64) == folder_rows()


def test_results_the_emulator_stores_in_azurite(odbc, emulator, azure, azure_peers):
    """Rows of a plain query, left by the emulator in azurite as one blob and as a folder."""
    peer = {"port": azure_peers.azurite_port, "ca": azure_peers.ca, "account": azurepeers.ACCOUNT,
            "key": azurepeers.ACCOUNT_KEY}
    with connect(odbc) as conn:
        expected = [tuple(r) for r in conn.cursor().execute("SELECT * FROM default.customers").fetchall()]
        assert expected
        for layout in ("file", "folder"):
            emulator.settings(inline_limit=0, result_store={
                "location": azure.location("results", "emu-%s/" % layout), "layout": layout, "files": 3,
                "azure": peer})
            rows = [tuple(r) for r in conn.cursor().execute("SELECT * FROM default.customers").fetchall()]
            assert rows == expected, layout


def test_statements_keep_reading_their_own_containers(odbc, emulator, azure):
    """A statement still being fetched reads its own blobs after another statement on the same
    connection selected another container."""
    with connect(odbc) as conn:
        emulator.script(match="az_first", columns=COLUMNS, results="", inline=False,
                        result_location=locations(azure, CASES["folder"][0]))
        emulator.script(match="az_second", columns=COLUMNS, results="", inline=False,
                        result_location=locations(azure, ["part-0"], container="other"))
        first = conn.cursor()
        first.execute("SELECT a, b FROM az_first")
        rows = [tuple(r) for r in first.fetchmany(10)]
        second = conn.cursor()
        second.execute("SELECT a, b FROM az_second")
        assert [tuple(r) for r in second.fetchall()] == [("o1", "other one"), ("o2", "other two")]
        rows.extend(tuple(r) for r in first.fetchall())
        assert rows == folder_rows()


def test_wrong_key_names_the_cause_not_the_key(odbc, emulator, azure):
    wrong = "d3Jvbmcta2V5LWZvci10aGUta2VsdmFuZS10ZXN0LWFjY291bnQ="
    emulator.account(storage_config=azure.storage_config(key=wrong))
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, locations(azure, ["single/part-0"]), "az_wrong_key")
    text = str(err.value)
    assert "HTTP 403" in text and ("AuthenticationFailed" in text or "AuthorizationFailure" in text), text
    assert "account name and key" in text, text
    assert wrong not in text and wrong[:12] not in text


@pytest.mark.parametrize("config,settings,says", [
    ({"access_key": "not base64 *secret-part*"}, {}, "not valid Base64"),
    ({"account_name": None}, {}, "no account_name or access_key"),
    ({}, {"PROXY_ENABLED": "true", "PROXY_HOST": "127.0.0.1", "PROXY_PORT": "70000"}, "70000"),
], ids=["key-not-base64", "no-account-name", "bad-proxy-port"])
def test_unusable_storage_configuration_fails_the_connect(odbc, emulator, azure, config, settings, says):
    storage = dict(azure.storage_config(), **config)
    emulator.account(storage_config={k: v for k, v in storage.items() if v is not None})
    with pytest.raises(pyodbc.Error) as err:
        connect(odbc, **settings).close()
    text = str(err.value)
    assert says in text, text
    assert "secret-part" not in text and azurepeers.ACCOUNT_KEY not in text and "AccountKey" not in text


@pytest.mark.parametrize("name,listed", [
    ("ctl-lf/line\nfeed", None),
    # azurite cannot list this name (it fails the listing): the page comes from the front, as a
    # store that can name it would send it.
    ("ctl-01/a\x01b", "ctl-01/a&#x1;b"),
], ids=["line-feed", "0x01"])
def test_blob_names_with_control_bytes_are_read(odbc, emulator, azure, azure_peers, name, listed):
    """A blob of a result folder is read whatever bytes its name holds: the name is percent-encoded
    in the request, as every name is."""
    folder = name.split("/")[0]
    azure_peers.put_blob("results", name, b"1\x01%s\n" % folder.encode())
    if listed:
        azure.fault("answer", path="comp=list", body=(
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs><Blob><Name>%s</Name><Properties>"
            "<Content-Length>%d</Content-Length></Properties></Blob></Blobs><NextMarker/></EnumerationResults>"
            % (listed, len(folder) + 3)))
    with connect(odbc) as conn:
        rows = run(conn, emulator, locations(azure, (folder, folder + "/")), "az_ctl_" + folder[4:])
    assert rows == [("1", folder)]
    encoded = "/results/" + urllib.parse.quote(name, safe="/")
    assert [r["path"] for r in azure.requests() if r["method"] == "GET" and not r["query"]] == [encoded]


def test_unrecognised_location_is_an_error(odbc, emulator, azure):
    with connect(odbc) as conn:
        for i, locs in enumerate([["a", "b", "c"], ["wasb://c@other.blob.core.windows.net/x"],
                                  ["s3://results/x"], []]):
            with pytest.raises(pyodbc.Error) as err:
                run(conn, emulator, locs, "az_badloc_%d" % i)
            assert "result location" in str(err.value)


@pytest.mark.parametrize("kind,path,says", [
    ("502", "HEAD /results/single", "HTTP 502"),
    ("502", "comp=list", "HTTP 502"),
    ("html200", "comp=list", "not a listing"),
    ("drop", "GET /results/single", ""),
    ("cut", "GET /results/single", ""),
    ("drop", "marker=", ""),
])
def test_faults_are_diagnosed(odbc, emulator, azure, kind, path, says):
    azure.page_size(PAGE)
    # Reads are tried again on a 5xx, a dropped connection or a cut answer: such a fault fails the
    # query only when it outlasts every attempt.
    azure.fault(kind, path=path, count=OUTLASTS_RETRIES if kind in RETRIED else 1)
    paths = CASES["folder" if "list" in path or "marker" in path else "one-blob"][0]
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, locations(azure, paths), "az_fault_" + kind)
    assert "Azure blob storage request failed" in str(err.value)
    assert says in str(err.value)
    assert [r for r in azure.requests() if r["verdict"] == kind]


@pytest.mark.parametrize("kind,path", [
    ("502", "HEAD /results/single"),
    ("502", "comp=list"),
    ("drop", "GET /results/single"),
    ("cut", "GET /results/single"),
])
def test_passing_faults_on_reads_are_retried(odbc, emulator, azure, kind, path):
    azure.page_size(PAGE)
    azure.fault(kind, path=path, count=1)
    case = "folder" if "list" in path else "one-blob"
    with connect(odbc) as conn:
        assert run(conn, emulator, locations(azure, CASES[case][0]), "az_retry_" + kind) == CASES[case][1]()
    assert [r for r in azure.requests() if r.get("verdict") == kind], "the fault was not hit"


def test_cancel_ends_a_stalled_range_read(odbc, emulator, azure):
    """The front holds the ranged read's answer back for a minute: SQLCancel ends the statement."""
    azure.fault("slow", path="GET /results/single", delay=60.0)
    emulator.script(match="az_stall", columns=COLUMNS, results="", inline=False,
                    result_location=locations(azure, ["single/part-0"]))
    with connect(odbc) as conn:
        errors, _ = cancel_when_stalled(conn, "SELECT a, b FROM az_stall",
                                        lambda: any(r.get("verdict") == "slow" for r in azure.requests()))
        assert errors and errors[0].args[0] == "HY008", errors
        # The connection reads the same result with its next statement.
        assert run(conn, emulator, locations(azure, ["single/part-0"]), "az_stall_again") == single_rows()


@pytest.mark.parametrize("repeat", ["same-marker", "earlier-marker"])
def test_listing_that_goes_round_is_refused(odbc, emulator, azure, repeat):
    """Pages that hand out a marker already seen would be listed forever and their blobs twice."""
    azure.page_size(PAGE)
    first = "folder/part-%05d" % (PAGE - 1)  # where azurite's first page ends
    page = ("<EnumerationResults><Blobs><Blob><Name>folder/part-00000</Name><Properties><Content-Length>8"
            "</Content-Length></Properties></Blob></Blobs><NextMarker>%s</NextMarker></EnumerationResults>")
    if repeat == "same-marker":
        azure.fault("answer", path="marker=", count=5, body=page % first)
    else:
        azure.fault("answer", path="marker=zzz", count=5, body=page % first)
        azure.fault("answer", path="marker=", count=5, body=page % "zzz")
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, locations(azure, CASES["folder"][0]), "az_round_" + repeat.replace("-", "_"))
    assert "does not advance" in str(err.value)


def test_whole_blob_answer_at_offset_zero_gives_the_rows(odbc, emulator, azure):
    azure.fault("ignore-range", path="GET /results/single")
    with connect(odbc) as conn:
        assert run(conn, emulator, locations(azure, ["single/part-0"]), "az_whole") == single_rows()
    assert [r for r in azure.requests() if r["verdict"] == "ignore-range"]


def test_slow_replies_still_deliver(odbc, emulator, azure):
    azure.fault("slow", count=3, path="/results/single", delay=1.0)
    with connect(odbc) as conn:
        assert run(conn, emulator, locations(azure, ["single/part-0"]), "az_slow") == single_rows()


def test_result_larger_than_one_range(odbc, emulator, azure, big_blob):
    with connect(odbc) as conn:
        check_big_result(conn, emulator, "az_big", locations(azure, [big_blob]))
    log = azure.requests()
    check_ranges([r["range"] for r in log if r["method"] == "GET"], BIG_SIZE)
    # The size is asked once, when the result is registered; each range's answer confirms it.
    assert len([r for r in log if r["method"] == "HEAD"]) == 1


def test_whole_blob_answer_past_offset_zero_is_refused(odbc, emulator, azure, big_blob):
    # Every read answered with the whole blob: the one from offset 0 keeps its bytes, any later
    # one (the ranges go out in parallel, in any order) is refused.
    azure.fault("ignore-range", path="GET /results/big", count=100)
    with connect(odbc) as conn:
        emulator.script(match="az_big_norange", columns=COLUMNS, results="", inline=False,
                        result_location=locations(azure, [big_blob]))
        cur = conn.cursor()
        cur.execute("SELECT a, b FROM az_big_norange")
        with pytest.raises(pyodbc.Error) as err:
            while cur.fetchmany(2000):
                pass
    text = str(err.value)
    assert "byte range starting at " in text and "byte range starting at 0 " not in text, text


@pytest.mark.parametrize("case,rows", [("folder", len(folder_rows())), ("one-blob", 100),
                                       ("no-final-line-end", 2), ("big", BIG_ROWS)])
def test_c_client_block_fetch(odbc, emulator, azure, big_blob, case, rows):
    """The C client with column-wise block fetch reads the same rows."""
    fetch_client()
    azure.page_size(PAGE)
    locs = locations(azure, [big_blob] if case == "big" else CASES[case][0])
    tag = "az_client_" + case.replace("-", "_")
    emulator.script(match=tag, columns=COLUMNS, results="", inline=False, result_location=locs)
    check_fetch_client(odbc.driver_connection_string("KelvaneHive"), tag, rows)


# Proxy types that resolve the blob host name on the client: the test proxy forwards to 127.0.0.1 only.
@pytest.mark.parametrize("ptype,method", [("SOCKS5", "SOCKS5"), ("SOCKS4", "SOCKS4")])
def test_blob_requests_go_through_the_connections_proxy(odbc, emulator, azure, proxy, ptype, method):
    proxy.require_auth("azuser", "az-proxy-pw")
    with connect(odbc, PROXY_ENABLED="true", PROXY_HOST="127.0.0.1", PROXY_PORT=str(proxy.port),
                 PROXY_USERNAME="azuser", PROXY_PASSWORD="az-proxy-pw", PROXY_TYPE=ptype) as conn:
        assert run(conn, emulator, locations(azure, ["single/part-0"]), "az_proxy") == single_rows()
    tunnels = [e for e in proxy.log() if str(azure.peers.front.port) in json.dumps(e)]
    assert tunnels and all(e.get("method") == method and e.get("user") == "azuser" for e in tunnels), proxy.log()


def test_trace_log_holds_no_account_key(odbc, emulator, azure, tmp_path):
    """At the most detailed log level, neither a working key nor a refused one reaches the log."""
    log_dir = str(tmp_path / "logs")
    os.makedirs(log_dir)
    emulator.script(match="az_logged", columns=COLUMNS, results="", inline=False,
                    result_location=locations(azure, ["single/part-0"]))
    code = r"""
import pyodbc, sys
cnxn = pyodbc.connect(sys.argv[1], autocommit=True, timeout=30)
print(len(cnxn.cursor().execute("SELECT a, b FROM az_logged").fetchall()))
cnxn.close()
"""
    env = odbc.child_environ()
    bad_key = "bad*key*" + azurepeers.ACCOUNT_KEY[:20]
    with odbc.driver_settings(LogLevel="6", LogPath=log_dir, AzureStorageDomain=azure.domain):
        ok = subprocess.run(["/usr/bin/python3", "-c", code, odbc.connection_string()], capture_output=True,
                            text=True, env=env, timeout=120)
        emulator.account(storage_config=azure.storage_config(key=bad_key))
        refused = subprocess.run(["/usr/bin/python3", "-c", code, odbc.connection_string()], capture_output=True,
                                 text=True, env=env, timeout=120)
    assert ok.returncode == 0 and ok.stdout.strip() == "100", ok.stdout + ok.stderr
    assert refused.returncode != 0 and "not valid Base64" in refused.stderr, refused.stderr
    log = ""
    for name in os.listdir(log_dir):
        with open(os.path.join(log_dir, name), errors="replace") as f:
            log += f.read()
    assert "Received Container location" in log
    assert azurepeers.ACCOUNT_KEY[:16] not in log and "bad*key*" not in log and "AccountKey" not in log
