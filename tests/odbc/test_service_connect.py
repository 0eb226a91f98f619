"""Connecting through the driver manager to the local service emulator: engines, TLS, proxy and
the diagnostics of a connect that cannot succeed."""

import os
import socket
import subprocess

import pytest

pyodbc = pytest.importorskip("pyodbc")

SQL_DBMS_NAME = 17


def sqlstate(exc):
    return exc.args[0] if exc.args else ""


def message(exc):
    return " ".join(str(a) for a in exc.args)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.mark.parametrize("dsn,dbms,calls,no_calls", [
    ("KelvaneHive", "Hive", [r"api/v1.2/about", r"api/v2/clusters/default$"], [r"apps"]),
    ("KelvaneSQLCommand", "SQLCommand", [r"api/v1.2/about"], [r"clusters", r"apps"]),
    ("KelvaneSpark", "Spark", [r"api/v1.2/about", r"api/v2/clusters/default$", r"api/v1.2/apps"],
     []),
])
def test_connect_per_engine_over_https(odbc, emulator, dsn, dbms, calls, no_calls):
    conn = odbc.connect(dsn)
    try:
        assert conn.getinfo(SQL_DBMS_NAME) == dbms
    finally:
        conn.close()
    log = emulator.requests()
    for path in calls:
        assert emulator.requests(path=path, method="GET"), (path, log)
    for path in no_calls:
        assert not emulator.requests(path=path), (path, log)
    assert all(e["token"] == "ok" for e in log)


def test_isql_connects_with_the_private_ini_files(odbc):
    env = odbc.child_environ()
    for dsn in ("KelvaneHive", "KelvaneSQLCommand", "KelvaneSpark"):
        run = subprocess.run(["isql", "-b", dsn], input=b"", env=env, capture_output=True,
                             timeout=60)
        assert run.returncode == 0, (dsn, run.stdout, run.stderr)


@pytest.mark.parametrize("overrides,state,words", [
    # An unknown or badly formed Spark application id is refused, never matched by its prefix.
    ({"APPID": "3001&label=etl"}, "HY000", ["3001&label=etl"]),
    ({"APPID": "9999"}, "HY000", ["9999"]),
])
def test_spark_application_must_exist(odbc, overrides, state, words):
    with pytest.raises(pyodbc.Error) as err:
        odbc.connect("KelvaneSpark", **overrides)
    assert sqlstate(err.value) == state
    for w in words:
        assert w in message(err.value)


def test_wrong_ca_fails_with_08001_and_the_reason(odbc):
    with odbc.driver_settings(CertificatePath=os.path.join(odbc.ca_dir, "other")):
        with pytest.raises(pyodbc.Error) as err:
            odbc.connect("KelvaneHive")
    assert sqlstate(err.value) == "08001"
    assert "certificate" in message(err.value).lower()
    # The message says which service and which CA file were used.
    assert odbc.emulator.endpoint("https") in message(err.value)
    assert os.path.join(odbc.ca_dir, "other", "cacert.pem") in message(err.value)


def test_system_store_does_not_trust_the_test_ca(odbc):
    with odbc.driver_settings(CertificatePath=None):
        with pytest.raises(pyodbc.Error) as err:
            odbc.connect("KelvaneHive")
    assert sqlstate(err.value) == "08001"


def test_unreachable_endpoint_fails_with_08001(odbc):
    endpoint = "https://127.0.0.1:%d" % free_port()
    with pytest.raises(pyodbc.Error) as err:
        odbc.connect("KelvaneHive", ENDPOINT=endpoint)
    assert sqlstate(err.value) == "08001"
    assert endpoint + "/ (ENDPOINT)" in message(err.value)


@pytest.mark.parametrize("endpoint", ["127.0.0.1:{port}", "ftp://127.0.0.1:{port}/", "https://", "{{}}"])
def test_endpoint_that_is_not_an_http_url_is_refused_before_any_request(odbc, emulator, endpoint):
    endpoint = endpoint.format(port=emulator.https_port)
    with pytest.raises(pyodbc.Error) as err:
        odbc.connect("KelvaneHive", ENDPOINT=endpoint)
    assert sqlstate(err.value) == "28000"
    assert "ENDPOINT" in message(err.value) and "https://" in message(err.value)
    assert emulator.requests() == []


def test_service_error_object_is_reported_with_its_message(odbc):
    with pytest.raises(pyodbc.Error) as err:
        odbc.connect("KelvaneHive", APITOKEN="not-the-token")
    assert sqlstate(err.value) == "08001"
    assert "Invalid Token" in message(err.value)
    assert "not-the-token" not in message(err.value)


def test_unknown_cluster_label_fails(odbc, emulator):
    with pytest.raises(pyodbc.Error) as err:
        odbc.connect("KelvaneHive", CLUSTER_LABEL="no-such-cluster")
    assert sqlstate(err.value) == "HY000"
    assert "no-such-cluster" in message(err.value)


def test_sqlcommand_sends_no_cluster_label(odbc, emulator):
    odbc.connect("KelvaneSQLCommand", CLUSTER_LABEL="no-such-cluster").close()
    assert not emulator.requests(path="clusters")


@pytest.mark.parametrize("label", [None, ""])
def test_sqlcommand_without_cluster_label_connects_and_queries(odbc, emulator, label):
    conn = odbc.connect("KelvaneSQLCommand", dsnless=True, CLUSTER_LABEL=label)
    try:
        rows = conn.cursor().execute("SELECT id, name FROM default.customers ORDER BY id").fetchall()
    finally:
        conn.close()
    assert tuple(rows[0]) == (1, "Ada Lovelace")
    submits = emulator.requests(path=r"api/v1.2/commands$", method="POST")
    assert submits and all(dict(e["params"]).get("command_type") == "SqlCommand" for e in submits)
    assert not any("label" in dict(e["params"]) for e in submits)


@pytest.mark.parametrize("dsn", ["KelvaneHive", "KelvaneSpark"])
@pytest.mark.parametrize("label", [None, ""])
def test_other_engines_still_require_a_cluster_label(odbc, emulator, dsn, label):
    with pytest.raises(pyodbc.Error) as err:
        odbc.connect(dsn, dsnless=True, CLUSTER_LABEL=label)
    assert sqlstate(err.value) == "28000"
    assert "CLUSTER_LABEL" in message(err.value)
    assert not emulator.requests()


def test_not_json_reply_is_quoted_in_part_only(odbc, emulator):
    page = "<html>" + "x" * 5000 + "</html>"
    # times=0: pyodbc repeats a failed connect through the ANSI entry point.
    emulator.fault(path="api/v1.2/about", action="reply", status=502, body=page, times=0)
    with pytest.raises(pyodbc.Error) as err:
        odbc.connect("KelvaneHive")
    assert "<html>" in message(err.value)
    assert page not in message(err.value)


def proxy_settings(proxy, enabled="true", **extra):
    s = {"PROXY_ENABLED": enabled, "PROXY_HOST": "127.0.0.1", "PROXY_PORT": str(proxy.port),
         "PROXY_TYPE": "HTTP"}
    s.update(extra)
    return s


def test_proxy_carries_every_request_when_enabled(odbc, emulator, proxy):
    odbc.connect("KelvaneSpark", **proxy_settings(proxy)).close()
    tunnels = [e for e in proxy.log() if e.get("method") == "CONNECT"]
    # HTTPS through an HTTP proxy: one tunnel per request (about, cluster, apps).
    assert len(tunnels) == len(emulator.requests()) == 3, proxy.log()


@pytest.mark.parametrize("dsn", ["KelvaneHive", "KelvaneSQLCommand", "KelvaneSpark"])
def test_proxy_carries_the_query_requests_too(odbc, emulator, proxy, dsn):
    # Submission, status polls, the schema and the results all go through the proxy, not only
    # the requests made while connecting.
    with odbc.connect(dsn, **proxy_settings(proxy)) as conn:
        assert conn.cursor().execute("SELECT count(*) FROM default.customers").fetchone()[0] == 6
    tunnels = [e for e in proxy.log() if e.get("method") == "CONNECT"]
    submitted = emulator.requests(path=r"^api/v1\.2/commands", method="POST")
    assert submitted, emulator.requests()
    # Every connection the service saw came through a tunnel of the proxy (kept open for the
    # following requests).
    assert tunnels and len(tunnels) == emulator.connections(), (proxy.log(), emulator.requests())


@pytest.mark.parametrize("scheme", ["basic", "digest"])
def test_proxy_credentials_may_contain_colons(odbc, emulator, proxy, scheme):
    # The proxy's own authentication scheme is answered, whichever it is.
    proxy.require_auth("alice", "pa:ss:word", scheme)
    odbc.connect("KelvaneHive", **proxy_settings(proxy, PROXY_USERNAME="alice",
                                                 PROXY_PASSWORD="pa:ss:word")).close()
    # libcurl first asks without credentials to learn the proxy's scheme: only what the proxy
    # forwarded counts.
    entries = [e for e in proxy.log() if e["forwarded"]]
    assert entries and all(e["authorized"] and e["user"] == "alice" for e in entries), proxy.log()


@pytest.mark.parametrize("ptype,host,expect", [
    ("HTTP_1_0", "127.0.0.1", {"method": "CONNECT"}),
    ("SOCKS4", "127.0.0.1", {"method": "SOCKS4"}),
    ("SOCKS4A", "localhost", {"method": "SOCKS4A"}),
    ("SOCKS5", "127.0.0.1", {"method": "SOCKS5", "resolved": "client"}),
    ("SOCKS5_HOSTNAME", "localhost", {"method": "SOCKS5", "resolved": "proxy"}),
])
def test_proxy_types(odbc, emulator, proxy, ptype, host, expect):
    odbc.connect("KelvaneHive", ENDPOINT=emulator.endpoint("https", host),
                 **proxy_settings(proxy, PROXY_TYPE=ptype)).close()
    entries = proxy.log()
    assert len(entries) == 2, entries  # about, cluster
    for e in entries:
        assert {k: e.get(k) for k in expect} == expect, e
        assert e["forwarded"], e


def test_socks5_proxy_with_user_and_password(odbc, emulator, proxy):
    proxy.require_auth("alice", "pa:ss")
    odbc.connect("KelvaneHive", **proxy_settings(proxy, PROXY_TYPE="SOCKS5", PROXY_USERNAME="alice",
                                                 PROXY_PASSWORD="pa:ss")).close()
    entries = proxy.log()
    assert entries and all(e["authorized"] and e["user"] == "alice" for e in entries), entries


@pytest.mark.parametrize("enabled", ["TRUE", "1", "false"])
def test_proxy_needs_exactly_true(odbc, emulator, proxy, enabled):
    odbc.connect("KelvaneHive", **proxy_settings(proxy, enabled=enabled)).close()
    assert proxy.log() == []
    assert emulator.requests(path="about")


def test_non_numeric_proxy_port_is_refused_before_any_request(odbc, emulator, proxy):
    with pytest.raises(pyodbc.Error) as err:
        odbc.connect("KelvaneHive", **proxy_settings(proxy, PROXY_PORT="80a"))
    assert sqlstate(err.value) == "28000"
    assert "80a" in message(err.value)
    assert proxy.log() == []
    assert emulator.requests() == []



def test_login_timeout_bounds_the_connect(odbc, emulator):
    import time
    emulator.fault(path="api/v1.2/about", action="hang", delay=20, times=0)
    started = time.monotonic()
    with pytest.raises(pyodbc.Error) as err:
        odbc.connect("KelvaneHive", timeout=2)  # pyodbc: SQL_ATTR_LOGIN_TIMEOUT
    # pyodbc's connect may try a second time after a failure: each attempt is bounded.
    assert time.monotonic() - started < 2 * 2 + 4
    assert sqlstate(err.value) == "HYT00"
    assert "login timeout of 2 seconds" in message(err.value)
    assert odbc.emulator.endpoint("https") in message(err.value)


def test_connection_timeout_bounds_each_request(odbc, emulator):
    import time
    conn = pyodbc.connect(odbc.connection_string("KelvaneHive"), autocommit=True,
                          attrs_before={113: 2})  # SQL_ATTR_CONNECTION_TIMEOUT
    try:
        emulator.fault(method="POST", path="api/v1.2/commands", action="hang", delay=20)
        started = time.monotonic()
        with pytest.raises(pyodbc.Error) as err:
            conn.cursor().execute("SELECT 1")
        assert time.monotonic() - started < 10
        assert sqlstate(err.value) == "HYT00"
        assert "connection timeout of 2 seconds" in message(err.value)
        # The next request is answered again.
        assert conn.cursor().execute("SELECT 1").fetchone()[0] == 1
    finally:
        conn.close()
