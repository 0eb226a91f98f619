"""Checks of the service emulator itself: what the driver's tests rely on when they script it."""

import base64
import http.client
import json
import socket
import ssl

import pytest

HIVE_HEADER = ("set hive.cli.print.header=false;\n"
               "set hive.resultset.use.unique.column.names=false; \n")


def call(emu, method, path, body=None, token=None, scheme="https", timeout=10):
    """One request as the driver makes it; returns (status, body text)."""
    if scheme == "https":
        ctx = ssl.create_default_context(cafile=emu.ca_dir + "/cacert.pem")
        conn = http.client.HTTPSConnection("127.0.0.1", emu.https_port, context=ctx,
                                           timeout=timeout)
    else:
        conn = http.client.HTTPConnection("127.0.0.1", emu.http_port, timeout=timeout)
    headers = {"X-AUTH-TOKEN": emu.token if token is None else token,
               "Content-Type": "application/json", "Accept": "application/json"}
    try:
        conn.request(method, "/" + path, body=body, headers=headers)
        resp = conn.getresponse()
        return resp.status, resp.read().decode()
    finally:
        conn.close()


def call_json(emu, method, path, body=None, **kw):
    return json.loads(call(emu, method, path, body, **kw)[1])


def submit(emu, query, ctype="HiveCommand", extra=""):
    member = "sql" if ctype == "SparkCommand" else "query"
    body = json.dumps({member: query})
    return call_json(emu, "POST", "api/v1.2/commands?command_type=%s&command_source=ODBC%s"
                     % (ctype, extra), body)


def poll(emu, cid):
    return call_json(emu, "GET", "api/v1.2/commands/%d/status_with_results?raw=true" % cid)


def test_token_is_checked_and_never_logged(emulator):
    assert call_json(emulator, "GET", "api/v1.2/about", token="wrong")["error"]["error_code"] == 401
    assert call_json(emulator, "GET", "api/v1.2/about")["provider"] == "local"
    log = emulator.requests(path="about")
    assert [e["token"] for e in log] == ["wrong", "ok"]
    assert all(e["headers"]["X-AUTH-TOKEN"] == "***" for e in log)
    assert emulator.token not in json.dumps(emulator.requests())


@pytest.mark.parametrize("query,dialect,columns,text", [
    (HIVE_HEADER + "USE sales;\nSELECT region_id, name FROM regions WHERE region_id < 3",
     "HiveCommand", [["region_id", "smallint"], ["name", "string"]], "1\tNorth\n2\tSouth\n"),
    (HIVE_HEADER + "SELECT name, credit_limit FROM default.customers WHERE name = 'O\\'Brien'",
     "HiveCommand", [["name", "string"], ["credit_limit", "decimal(12,2)"]], "O'Brien\t-12.34\n"),
    ("SELECT `id`, email, is_active FROM `default`.`customers` WHERE id IN (4, 5) ORDER BY id",
     "SqlCommand", [["id", "int"], ["email", "string"], ["is_active", "boolean"]],
     "4\t\\N\ttrue\n5\tkenji@example.com\t\\N\n"),
    (HIVE_HEADER + "SELECT CONCAT(name, '!'), YEAR(signup_date), CAST(signup_date AS DATE) "
     "FROM default.customers WHERE id = 1", "HiveCommand",
     [["_c0", "string"], ["_c1", "bigint"], ["_c2", "string"]], "Ada Lovelace!\t2021\t2021-03-14\n"),
    # A statement without rows still reports the column types (a prepare sends NULL markers).
    (HIVE_HEADER + "SELECT id, credit_limit, count(*) FROM default.customers WHERE id = NULL",
     "HiveCommand", [["id", "int"], ["credit_limit", "decimal(12,2)"], ["_c2", "bigint"]],
     "\\N\t\\N\t0\n"),
    ("SELECT * FROM sales.regions LIMIT 0", "PrestoCommand",
     [["region_id", "smallint"], ["priority", "tinyint"], ["name", "varchar"],
      ["launched", "date"], ["growth", "real"]], ""),
    ("SELECT count(*), 'it''s' FROM default.orders", "PrestoCommand",
     [["_c0", "bigint"], ["_c1", "varchar"]], "5\tit's\n"),
    ("USE hive.sales;\nSELECT name, growth FROM hive.sales.regions WHERE region_id = 1",
     "PrestoCommand", [["name", "varchar"], ["growth", "real"]], "North\t0.5\n"),
    ("SHOW CATALOGS LIKE 'hive'", "PrestoCommand", [["Catalog", "varchar"]], "hive\n"),
    ("SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME FROM system.jdbc.tables where TABLE_CAT LIKE '%' "
     "and TABLE_SCHEM LIKE 'def%'", "PrestoCommand",
     [["TABLE_CAT", "varchar"], ["TABLE_SCHEM", "varchar"], ["TABLE_NAME", "varchar"]],
     "hive\tdefault\tcustomers\nhive\tdefault\torders\n"),
    ("SELECT COLUMN_NAME,TYPE_NAME FROM system.jdbc.columns where TABLE_CAT='hive' and "
     "TABLE_SCHEM='sales' and TABLE_NAME='products' and COLUMN_NAME LIKE '%t%'", "PrestoCommand",
     [["COLUMN_NAME", "varchar"], ["TYPE_NAME", "varchar"]],
     "product_id\tinteger\ncategory\tvarchar\nunit_price\tdecimal(12,2)\nweight_kg\tdouble\nin_stock\tboolean\n"),
])
def test_queries_are_answered_from_the_sample_tables(emulator, query, dialect, columns, text):
    extra = "&label=default" if dialect != "SqlCommand" else ""
    cid = submit(emulator, query, dialect, extra)["id"]
    reply = poll(emulator, cid)
    assert reply["status"] == "done"
    assert reply["inline"] is True and reply["results"] == text
    schema = json.loads(reply["qlog"])["KELV-QUERY-SCHEMA"]
    assert [[c["ColumnName"], c["ColumnType"]] for c in schema] == columns


def test_failed_query_reports_error_status_and_failed_line_in_logs(emulator):
    cid = submit(emulator, HIVE_HEADER + "SELECT * FROM no_such_table")["id"]
    assert poll(emulator, cid)["status"] == "error"
    status, logs = call(emulator, "GET", "api/v1.2/commands/%d/logs" % cid)
    assert any(line.startswith("FAILED:") and "no_such_table" in line
               for line in logs.splitlines())


def test_scripted_status_sequence_qlog_delay_and_kill(emulator):
    emulator.script(match="slow one", statuses=["waiting", "running"], final="running",
                    qlog_after=1)
    cid = submit(emulator, "select 1 as slow_one_marker -- slow one")["id"]
    first, second, third = poll(emulator, cid), poll(emulator, cid), poll(emulator, cid)
    assert [first["status"], second["status"], third["status"]] == ["waiting", "running",
                                                                     "running"]
    assert first["qlog"] is None and json.loads(second["qlog"])["KELV-QUERY-SCHEMA"]
    killed = call_json(emulator, "PUT", "api/v1.2/commands/%d" % cid, '{"status": "kill"}')
    assert killed["kill_succeeded"] == "true"
    assert poll(emulator, cid)["status"] == "cancelled"
    # The script was used up: the next command runs normally.
    assert poll(emulator, submit(emulator, "select 1 -- slow one")["id"])["status"] == "done"


def test_results_truncated_inline_or_left_in_storage(emulator):
    emulator.script(truncate=2, times=0)
    cid = submit(emulator, HIVE_HEADER + "SELECT id FROM default.customers")["id"]
    results = poll(emulator, cid)["results"]
    assert results == "1\n" + "\r\n<font color=red>Results are limited by 1 rows.</font>\n"
    emulator.control("DELETE", "scripts")
    emulator.script(result_location=["s3://bucket/r/1"], inline=False)
    cid = submit(emulator, HIVE_HEADER + "SELECT id FROM default.customers")["id"]
    reply = poll(emulator, cid)
    assert reply["inline"] is False and "results" not in reply
    assert reply["result_location"] == ["s3://bucket/r/1"]
    stored = call_json(emulator, "GET", "api/v1.2/commands/%d/results?inline=false" % cid)
    assert stored["inline"] is False and stored["result_location"] == ["s3://bucket/r/1"]


@pytest.mark.parametrize("path,expect", [
    ("api/v1.2/commands?command_type=HiveCommand&command_source=ODBC&label=nope", "Cluster"),
    ("api/v1.2/commands?command_type=SparkCommand&command_source=ODBC&language=sql&app_id=12",
     "Spark application"),
    ("api/v1.2/commands?command_type=Unknown&command_source=ODBC", "command_type"),
])
def test_bad_submissions_get_error_objects(emulator, path, expect):
    body = json.dumps({"query": "select 1", "sql": "select 1"})
    reply = call_json(emulator, "POST", path, body)
    assert expect in reply["error"]["error_message"]


def test_cluster_and_app_lookups_decode_path_components(emulator):
    assert call_json(emulator, "GET", "api/v2/clusters/hive-demo")["id"] == 101
    assert "id" not in call_json(emulator, "GET", "api/v2/clusters/default%26x")
    assert [a["id"] for a in call_json(emulator, "GET", "/api/latest/apps/")] == [3001, 3002]
    created = call_json(emulator, "POST", "/api/latest/apps/",
                        '{"name": "sparkjob_app", "kind": "spark"}')
    assert created["app"]["id"] in [a["id"] for a in call_json(emulator, "GET", "api/v1.2/apps")]


def test_temporary_credentials_rotate(emulator):
    first = call_json(emulator, "GET", "api/v1.2/accounts/get_creds")
    second = call_json(emulator, "GET", "api/v1.2/accounts/get_creds")
    assert first["session_token"] != second["session_token"]
    assert set(first) >= {"storage_access_key", "storage_secret_key", "session_token"}


@pytest.mark.parametrize("fault,check", [
    ({"action": "reply", "body": "<html>Bad gateway</html>", "status": 502},
     lambda r: r == (502, "<html>Bad gateway</html>")),
    ({"action": "reply", "json": {"error": {"error_code": 9, "error_message": "boom"}}},
     lambda r: json.loads(r[1])["error"]["error_message"] == "boom"),
    ({"action": "drop"}, lambda r: isinstance(r, Exception)),
    ({"action": "cut", "body": '{"provider": "local"}'}, lambda r: isinstance(r, Exception)),
])
def test_faults_apply_once_then_service_answers_normally(emulator, fault, check):
    emulator.fault(path="^api/v1.2/about$", **fault)
    try:
        first = call(emulator, "GET", "api/v1.2/about", scheme="http")
    except (http.client.HTTPException, OSError) as e:
        first = e
    assert check(first)
    assert call_json(emulator, "GET", "api/v1.2/about")["provider"] == "local"


def test_hang_is_released_by_reset(emulator):
    emulator.fault(path="about", action="hang", delay=30)
    with pytest.raises(socket.timeout):
        call(emulator, "GET", "api/v1.2/about", scheme="http", timeout=0.5)
    emulator.reset()
    assert call_json(emulator, "GET", "api/v1.2/about")["provider"] == "local"


def test_metadata_api(emulator):
    assert call_json(emulator, "GET", "api/v1.2/hive") == ["default", "sales"]
    assert call_json(emulator, "GET", "api/v1.2/hive/default") == ["customers", "orders"]
    cols = call_json(emulator, "GET", "api/v1.2/hive/default/orders")
    assert {"name": "amount", "type": "decimal(12,2)"} in cols
    assert "error" in call_json(emulator, "GET", "api/v1.2/hive/nope")


def _via_proxy(proxy, emu, auth=None, tunnel=False):
    headers = {"X-AUTH-TOKEN": emu.token}
    if auth:
        headers["Proxy-Authorization"] = "Basic " + base64.b64encode(auth.encode()).decode()
    if tunnel:
        ctx = ssl.create_default_context(cafile=emu.ca_dir + "/cacert.pem")
        conn = http.client.HTTPSConnection("127.0.0.1", proxy.port, context=ctx, timeout=10)
        conn.set_tunnel("127.0.0.1", emu.https_port,
                        headers={k: v for k, v in headers.items() if k.startswith("Proxy")})
        conn.request("GET", "/api/v1.2/about", headers={"X-AUTH-TOKEN": emu.token})
    else:
        conn = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=10)
        conn.request("GET", emu.endpoint("http") + "/api/v1.2/about", headers=headers)
    try:
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


@pytest.mark.parametrize("tunnel", [False, True])
def test_proxy_forwards_and_checks_credentials(emulator, proxy, tunnel):
    proxy.require_auth("pxuser", "px:pass")
    if tunnel:
        with pytest.raises(OSError, match="407"):
            _via_proxy(proxy, emulator, auth="pxuser:wrong", tunnel=True)
    else:
        assert _via_proxy(proxy, emulator, auth="pxuser:wrong")[0] == 407
    status, body = _via_proxy(proxy, emulator, auth="pxuser:px:pass", tunnel=tunnel)
    assert status == 200 and json.loads(body)["provider"] == "local"
    log = proxy.log()
    assert [(e["user"], e["authorized"]) for e in log] == [("pxuser", False), ("pxuser", True)]
    assert "px:pass" not in json.dumps(log)
    assert emulator.requests(path="about")[-1]["scheme"] == ("https" if tunnel else "http")


def test_generated_results_and_added_schemas(emulator):
    emulator.script(generate={"rows": 4, "null_every": 3,
                              "columns": [["n", "int"], ["amount", "decimal(5,2)"]]})
    reply = poll(emulator, submit(emulator, "select generated")["id"])
    assert reply["results"] == "1\t1.01\n2\t2.02\n\\N\t\\N\n4\t4.04\n"
    emulator.add_schema("extra", {
        "t": {"columns": [["k", "string"], ["v", "binary"]], "rows": [["a", "xy"]]}})
    assert call_json(emulator, "GET", "api/v1.2/hive") == ["default", "extra", "sales"]
    assert call_json(emulator, "GET", "api/v1.2/hive/extra/t") == [
        {"name": "k", "type": "string"}, {"name": "v", "type": "binary"}]
    reply = poll(emulator, submit(emulator, HIVE_HEADER + "USE extra;\nSELECT * FROM t")["id"])
    assert reply["results"] == "a\txy\n"
    emulator.reset()
    assert call_json(emulator, "GET", "api/v1.2/hive") == ["default", "sales"]


def test_log_reports_how_many_requests_ran_at_once(emulator):
    import threading
    emulator.fault(path="^api/v1.2/hive/", delay=1.5, times=0)
    threads = [threading.Thread(target=call, args=(emulator, "GET", "api/v1.2/hive/" + s))
               for s in ("default", "sales", "nope")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    log = emulator.control("GET", "log")
    assert emulator.max_concurrent() == 3
    assert sorted(e["concurrent"] for e in log["entries"]) == [1, 2, 3]


@pytest.mark.parametrize("layout,files,expect", [
    ("file", 1, {"000000_0": b"1\tAda Lovelace\n2\tGrace Hopper\n"}),
    ("folder", 2, {"000000_0": b"1\x01Ada Lovelace\n", "000001_0": b"2\x01Grace Hopper\n"}),
])
def test_results_left_in_a_store_folder(emulator, tmp_path, layout, files, expect):
    emulator.settings(result_store={"dir": str(tmp_path), "location": "s3://results/emu/",
                                    "layout": layout, "files": files})
    cid = submit(emulator, HIVE_HEADER + "SELECT id, name FROM default.customers WHERE id < 3")["id"]
    assert poll(emulator, cid)["status"] == "done"
    reply = call_json(emulator, "GET", "api/v1.2/commands/%d/results?inline=false" % cid)
    again = call_json(emulator, "GET", "api/v1.2/commands/%d/results?inline=false" % cid)
    prefix = "s3://results/emu/%d" % cid
    assert reply["result_location"] == again["result_location"] == (
        [prefix + "/000000_0"] if layout == "file" else [prefix, prefix + "/"])
    folder = tmp_path / str(cid)
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == expect


def test_results_uploaded_to_an_s3_peer_with_a_valid_signature(emulator):
    import http.server
    import os
    import sys
    import threading
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fakes"))
    import s3front
    got = []

    class Peer(http.server.BaseHTTPRequestHandler):
        def do_PUT(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            sts = s3front.string_to_sign("PUT", {"date": self.headers["Date"]}, self.path)
            got.append((self.path, body, self.headers["Authorization"]
                        == "AWS AK:" + s3front.sign_v2("SK", sts)))
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *a):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Peer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        emulator.settings(inline_limit=10, result_store={
            "location": "s3://results/a b/", "s3": {
                "endpoint": "http://127.0.0.1:%d" % server.server_address[1],
                "access_key": "AK", "secret_key": "SK"}})
        cid = submit(emulator, HIVE_HEADER + "SELECT id FROM default.customers")["id"]
        reply = poll(emulator, cid)
    finally:
        server.shutdown()
        server.server_close()
    assert reply["inline"] is False
    assert reply["result_location"] == ["s3://results/a b/%d/000000_0" % cid]
    assert got == [("/results/a%20b/" + str(cid) + "/000000_0", b"1\n2\n3\n4\n5\n6\n", True)]


@pytest.mark.parametrize("scheme,host,expect", [
    ("http", "127.0.0.1", {"method": "CONNECT", "version": "HTTP/1.1"}),
    ("http1.0", "127.0.0.1", {"method": "CONNECT", "version": "HTTP/1.0"}),
    ("socks4", "127.0.0.1", {"method": "SOCKS4"}),
    ("socks4a", "localhost", {"method": "SOCKS4A"}),
    ("socks5", "localhost", {"method": "SOCKS5", "resolved": "client"}),
    ("socks5h", "localhost", {"method": "SOCKS5", "resolved": "proxy"}),
])
def test_proxy_tells_the_proxy_types_apart(emulator, proxy, scheme, host, expect):
    import subprocess
    proxy.require_auth("pxuser", "px:pass")
    url = "https://%s:%d/api/v1.2/about" % (host, emulator.https_port)
    where = "127.0.0.1:%d" % proxy.port
    how = ["--proxy1.0", where] if scheme == "http1.0" else ["--proxy", scheme + "://" + where]

    def curl(user):
        return subprocess.run(
            ["curl", "-s", "--max-time", "10", "--cacert", emulator.ca_dir + "/cacert.pem",
             "-H", "X-AUTH-TOKEN: " + emulator.token] + how + ["--proxy-user", user, url],
            capture_output=True, text=True)

    assert curl("wrong:px:pass").returncode != 0
    done = curl("pxuser:px:pass")
    assert done.returncode == 0 and json.loads(done.stdout)["provider"] == "local"
    log = proxy.log()
    assert [(e["authorized"], e["forwarded"]) for e in log] == [(False, False), (True, True)]
    assert all(log[1][k] == v for k, v in expect.items())
    assert "px:pass" not in json.dumps(log)
