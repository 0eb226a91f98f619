#!/usr/bin/env python3
"""Local emulator of the Kelvane service REST API, for the driver's tests and the demo.

Listens on 127.0.0.1 only, over HTTP and HTTPS at once (the HTTPS side needs a certificate and
key, see make_test_ca.sh). Every request must carry the account's API token in X-AUTH-TOKEN; a
wrong or missing token gets the service's error object.

Service side:
  GET  api/v1.2/about                       {"provider": ...}
  GET  api/v1.2/account                     account with long-lived storage keys
  GET  api/v1.2/accounts/get_creds          temporary storage credentials, new ones on every call
  GET  api/v1.2/accounts/creds              {"storage_config": {...}}
  GET  api/v1.2/clusters                    [{"cluster": {"id", "label": [...]}}]
  GET  api/v2/clusters/<label>              the cluster object, or an object without "id"
  GET  api/v1.2/apps, /api/latest/apps/     Spark applications; POST /api/latest/apps/ creates one
  POST api/v1.2/commands?command_type=..&command_source=ODBC[&language=sql&app_id=..][&label=..]
  GET  api/v1.2/commands/<id>[/status_with_results?raw=true]
  GET  api/v1.2/commands/<id>/results[?inline=false]
  GET  api/v1.2/commands/<id>/logs          plain text
  PUT  api/v1.2/commands/<id>               {"status": "kill"}
  GET  api/v1.2/hive[/<schema>[/<table>]]   metadata

Queries are answered from sample tables in SQLite (sqlengine.py). Tests script everything else
through the control API under /_control/ (no token needed, never in the request log):
  POST   /_control/reset                    back to the start state, sample data rebuilt
  GET    /_control/log[?since=N]            {"entries": [...], "next": N}; DELETE clears it
  POST   /_control/faults                   add a fault rule (see Fault); DELETE clears them
  POST   /_control/scripts                  add a command script (see Script); DELETE clears them
  GET    /_control/commands[/<id>]          submitted commands and their state
  PUT    /_control/account                  change an account (or add one under a new token)
  PUT    /_control/settings                 inline_limit, result_store
  POST   /_control/schemas                  add a schema: {"name", "tables": {t: {"columns", "rows"}}}
  DELETE /_control/schemas/<name>           drop a schema
The log reply also gives "max_concurrent", the most service requests served at once since the
log was last cleared; each entry has "concurrent", the number in progress when it arrived, and
"connection", the number of the client connection that carried it (requests on a connection kept
open share it); "connections" counts the connections opened since the log was cleared.
Secrets never reach the request log: X-AUTH-TOKEN, Authorization and Proxy-Authorization are
written as "***", with "token" telling whether the API token was right.
"""

import argparse
import copy
import json
import os
import re
import shutil
import socket
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sampledata  # noqa: E402
import sqlengine  # noqa: E402

DEFAULT_TOKEN = "emulator-api-token"
DEFAULT_PROVIDER = "local"   # names no storage kind: results come inline only
TRUNCATION_OPEN = "\r\n<font color=red>Results are limited by "
TRUNCATION_CLOSE = ".</font>\n"
MASKED = "***"
SECRET_HEADERS = ("x-auth-token", "authorization", "proxy-authorization", "cookie")
COMMAND_TYPES = {
    "HiveCommand": ("query", "hive"),
    "SparkCommand": ("sql", "hive"),
    "SqlCommand": ("query", "sql"),
    "PrestoCommand": ("query", "presto"),
}
FINAL = ("done", "error", "cancelled")


_generated_cache = {}
_generated_lock = threading.Lock()


def generated_text(columns, rows, null_every):
    """Generated result text, kept for the last few shapes so benchmarks do not wait on it."""
    key = (tuple(columns), rows, null_every)
    with _generated_lock:
        if key not in _generated_cache:
            if len(_generated_cache) >= 4:
                _generated_cache.clear()
            _generated_cache[key] = sampledata.generate(columns, rows, null_every)
        return _generated_cache[key]


def s3_put(peer, bucket, key, body):
    """Uploads one object to an S3 peer, path-style, signed with signature version 2."""
    import base64
    import email.utils
    import hashlib
    import hmac
    import http.client
    path = "/%s/%s" % (bucket, urllib.parse.quote(key, safe="/-_.~"))
    date = email.utils.formatdate(usegmt=True)
    to_sign = "PUT\n\n\n%s\n%s" % (date, path)
    sig = base64.b64encode(hmac.new(peer["secret_key"].encode(), to_sign.encode(),
                                    hashlib.sha1).digest()).decode()
    url = urllib.parse.urlsplit(peer["endpoint"])
    if url.scheme == "https":
        ctx = ssl.create_default_context(cafile=peer.get("ca"))
        conn = http.client.HTTPSConnection(url.hostname, url.port, context=ctx, timeout=120)
    else:
        conn = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
    try:
        conn.request("PUT", path, body=body, headers={
            "Date": date, "Authorization": "AWS %s:%s" % (peer["access_key"], sig),
            "Content-Length": str(len(body))})
        resp = conn.getresponse()
        resp.read()
        if resp.status >= 300:
            raise RuntimeError("upload of %s to the S3 peer failed: %d" % (path, resp.status))
    finally:
        conn.close()


def oracle_put(fake, location, name, body):
    """Leaves one object in an Oracle storage fake (oraclefakes.py) through its control path.
    location is the "oraclebmc://bucket@namespace/prefix" or "swift://container.oracle/prefix"
    prefix the rows are reported under; fake is {"endpoint": "https://127.0.0.1:port", "ca": file}."""
    import base64
    import http.client
    m = re.match(r"^oraclebmc://(.*)@(.*?)(?:/(.*))?$", location)
    if m:
        space, bucket, prefix = m.group(2), m.group(1), m.group(3) or ""
    else:
        m = re.match(r"^swift://(.*).oracle/(.*)$", location)
        if not m:
            raise ValueError("not an Oracle storage location: %s" % location)
        space, bucket, prefix = "ns", m.group(1), m.group(2)
    url = urllib.parse.urlsplit(fake["endpoint"])
    ctx = ssl.create_default_context(cafile=fake.get("ca"))
    conn = http.client.HTTPSConnection(url.hostname, url.port, context=ctx, timeout=120)
    try:
        conn.request("POST", "/__fake/put", body=json.dumps({
            "space": space, "bucket": bucket, "name": prefix + name,
            "data": base64.b64encode(body).decode()}), headers={"Content-Type": "application/json"})
        resp = conn.getresponse()
        resp.read()
        if resp.status >= 300:
            raise RuntimeError("upload of %s to the Oracle storage fake failed: %d" % (name, resp.status))
    finally:
        conn.close()


def azure_put(peer, container, name, body):
    """Uploads one block blob to azurite, signed with the account's Shared Key. peer: {"port" (azurite's
    HTTPS port), "ca", "account", "key"}; the account is named by the host, production style."""
    import http.client
    import azurefront
    path = "/%s/%s" % (container, urllib.parse.quote(name, safe="/-_.~"))
    headers = azurefront.signed_headers("PUT", peer["account"], peer["key"], path, "",
                                        {"x-ms-blob-type": "BlockBlob", "Content-Length": str(len(body))})
    conn = http.client.HTTPSConnection("127.0.0.1", peer["port"], timeout=120,
                                       context=ssl.create_default_context(cafile=peer.get("ca")))
    try:
        conn.putrequest("PUT", path, skip_host=True)
        conn.putheader("Host", "%s.blob.localhost:%d" % (peer["account"], peer["port"]))
        for k, v in headers.items():
            conn.putheader(k, v)
        conn.endheaders()
        conn.send(body)
        resp = conn.getresponse()
        resp.read()
        if resp.status >= 300:
            raise RuntimeError("upload of %s to azurite failed: %d" % (path, resp.status))
    finally:
        conn.close()


def error_object(code, message):
    return {"error": {"error_code": code, "error_message": message}}


def default_account(provider=DEFAULT_PROVIDER):
    return {
        "provider": provider,
        "account": {
            "id": 7001,
            "name": "emulator-account",
            "storage_access_key": "EMULATORACCESSKEY",
            "storage_secret_key": "emulator-secret-key",
        },
        # Handed out in order by get_creds; when the list is used up, fresh ones are made.
        "temp_creds": [],
        "temp_creds_served": 0,
        "storage_config": {},
        "clusters": [
            {"id": 101, "label": ["default", "hive-demo"], "state": "UP"},
            {"id": 102, "label": ["etl"], "state": "UP"},
        ],
        "apps": [
            {"id": 3001, "name": "sparkjob_app", "kind": "spark", "status": "UP"},
            {"id": 3002, "name": "reporting", "kind": "spark", "status": "UP"},
        ],
    }


class Fault:
    """A scripted misbehaviour for the requests that match it.

    match: "method" (optional), "path" (regular expression searched in the path without its
    leading "/", e.g. "api/v1.2/about"), "query" (regular expression searched in the raw query
    string), "times" (how many requests it applies to; 0 = every one; default 1).
    what: "delay" seconds before anything happens, then "action":
      "pass"  handle normally (default when only a delay is given)
      "reply" answer with "status" (default 200) and "body" (raw text) or "json" (any value)
      "drop"  close the connection without an answer
      "cut"   announce the full length, send half of the body, close
      "slow"  send the reply in pieces of "chunk" bytes every "interval" seconds
      "hang"  answer nothing until the emulator is reset (or "delay" runs out)
    """

    def __init__(self, settings_def):
        self.method = settings_def.get("method")
        self.path = re.compile(settings_def.get("path", ""))
        self.query = re.compile(settings_def["query"]) if settings_def.get("query") else None
        self.times = int(settings_def.get("times", 1))
        self.settings_def = settings_def
        self.hits = 0

    def matches(self, method, path, query):
        if self.method and self.method.upper() != method:
            return False
        if self.times and self.hits >= self.times:
            return False
        if not self.path.search(path):
            return False
        if self.query and not self.query.search(query):
            return False
        return True


class Script:
    """How matching commands behave, instead of the default (done at the first poll).

    "match": regular expression searched in the submitted query text (default: every command);
    "times": how many commands it applies to (0 = every one; default 1);
    "statuses": statuses reported by the successive status polls before "final";
    "final": "done" (default), "error", "cancelled", or any other status to keep running until
             killed;
    "qlog_after": number of polls that report "qlog" as null (default 0);
    "qlog": the qlog text to report instead of the schema of the answer (any JSON value: a
            string is sent as it stands, anything else is encoded first);
    "columns": [[name, type], ...] and "results": result text, instead of running the query;
    "generate": {"rows": n, "columns": [[name, type], ...] (default: eight mixed types),
                 "null_every": k}: generated rows instead of running the query;
    "inline": false to report the rows only through "result_location";
    "result_location": the array reported for the rows;
    "truncate": cut inline results to this many bytes and add the service's truncation marker;
    "logs": the command log text; "error": the message of a failing command;
    "poll_delay": seconds to wait before answering each status poll;
    "submit_reply": the whole reply to the submission (e.g. without "id", or a negative id);
    "status_reply": members that replace or extend every status reply (null removes one);
    "encode_once": true to encode the inline "results" once and reuse the bytes (benchmarks).
    """

    def __init__(self, settings_def):
        self.match = re.compile(settings_def["match"], re.S) if settings_def.get("match") else None
        self.times = int(settings_def.get("times", 1))
        self.settings_def = settings_def
        self.used = 0

    def applies(self, query):
        if self.times and self.used >= self.times:
            return False
        return self.match is None or bool(self.match.search(query))


class Command:
    def __init__(self, cid, ctype, query, label, app_id, params):
        self.id = cid
        self.command_type = ctype
        self.query = query
        self.label = label
        self.app_id = app_id
        self.params = params
        self.created = time.time()
        self.polls = 0
        self.killed = False
        self.script = {}
        self.columns = []
        self.results = ""
        self.error = None
        self.stored = None
        self.store_lock = threading.Lock()

    def status(self):
        if self.killed:
            return "cancelled"
        seq = self.script.get("statuses", [])
        if self.polls < len(seq):
            return seq[self.polls]
        if self.error is not None:
            return "error"
        return self.script.get("final", "done")

    def qlog(self):
        if self.polls < int(self.script.get("qlog_after", 0)):
            return None
        if "qlog" in self.script:
            q = self.script["qlog"]
            return q if q is None or isinstance(q, str) else json.dumps(q)
        if self.error is not None:
            return None
        if not self.columns:
            return json.dumps({})
        return json.dumps({"KELV-QUERY-SCHEMA": [
            {"ColumnName": n, "ColumnType": t} for n, t in self.columns]})

    def logs(self):
        if "logs" in self.script:
            return self.script["logs"]
        lines = ["Command %d submitted" % self.id, "Running %s" % self.command_type]
        if self.error is not None:
            lines.append("FAILED: %s" % self.error)
        elif self.killed:
            lines.append("Command killed")
        else:
            lines.append("OK")
        return "\n".join(lines) + "\n"

    def describe(self):
        return {"id": self.id, "command_type": self.command_type, "query": self.query,
                "label": self.label, "app_id": self.app_id, "polls": self.polls,
                "killed": self.killed, "status": self.status(), "error": self.error}


class State:
    def __init__(self, data_dir, token, provider=DEFAULT_PROVIDER):
        self.lock = threading.RLock()
        self.default_provider = provider
        self.in_flight = 0
        self.engine = sqlengine.Engine(data_dir)
        self.default_token = token
        self.release = threading.Event()
        self.reset()

    def reset(self):
        with self.lock:
            self.encoded = {}              # encode_once: id(text) -> (text, (JSON, size))
            self.release.set()             # let hanging requests go
            self.release = threading.Event()
            self.accounts = {self.default_token: default_account(self.default_provider)}
            self.commands = {}
            self.next_id = 5001
            self.next_app = 4001
            self.faults = []
            self.scripts = []
            self.log = []
            self.log_base = 0
            self.max_in_flight = self.in_flight
            self.connections = 0
            self.connection_serial = getattr(self, "connection_serial", 0)
            self.settings = {"inline_limit": 20 * 1024 * 1024, "result_store": None}
            self.engine.reset()

    def add_log(self, entry):
        with self.lock:
            entry["seq"] = self.log_base + len(self.log)
            self.log.append(entry)

    def take_fault(self, method, path, query):
        with self.lock:
            for f in self.faults:
                if f.matches(method, path, query):
                    f.hits += 1
                    return f
        return None

    def take_script(self, query):
        with self.lock:
            for s in self.scripts:
                if s.applies(query):
                    s.used += 1
                    return copy.deepcopy(s.settings_def)
        return {}


class Reply:
    """A reply; its body may be given as parts (sent one after another, never joined) so that a
    large result encoded once is not copied into every reply."""

    def __init__(self, status=200, body=b"", content_type="application/json", parts=None):
        self.status = status
        self.parts = parts if parts is not None else (body,)
        self.content_type = content_type

    @property
    def body(self):
        return self.parts[0] if len(self.parts) == 1 else b"".join(self.parts)

    def length(self):
        return sum(len(p) for p in self.parts)


def json_reply(value, status=200):
    return Reply(status, json.dumps(value).encode("utf-8"))


def text_reply(text, status=200):
    return Reply(status, text.encode("utf-8"), "text/plain; charset=utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KelvaneEmulator/1.0"
    state = None       # set on the class made for each server
    scheme = "http"
    verbose = False

    # -- plumbing ---------------------------------------------------------------------------

    def log_message(self, fmt, *args):
        if self.verbose:
            # The request line holds no secret: tokens travel in headers only.
            sys.stderr.write("emulator: %s\n" % (fmt % args))

    def setup(self):
        super().setup()
        # Headers and body leave in separate writes: without this, Nagle's algorithm holds the
        # body back until the client's delayed acknowledgement of the headers (about 40 ms).
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.settimeout(10)
                self.connection.do_handshake()
                self.connection.settimeout(None)
            except (ssl.SSLError, OSError):
                self.close_connection = True
                self.handshake_failed = True
                return
        self.handshake_failed = False

    def handle(self):
        if getattr(self, "handshake_failed", False):
            return
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, socket.timeout):
            pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def send(self, reply):
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        self.send_header("Content-Length", str(reply.length()))
        self.end_headers()
        if self.command != "HEAD":
            for part in reply.parts:
                self.wfile.write(part)

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def dispatch(self):
        raw = self.path
        if raw.startswith("http://") or raw.startswith("https://"):
            raw = urllib.parse.urlsplit(raw)._replace(scheme="", netloc="").geturl()
        rawpath, _, query = raw.partition("?")
        body = self.read_body()
        if rawpath.startswith("/_control/"):
            self.send(self.control(rawpath[len("/_control/"):].strip("/"), query, body))
            return
        segments = [urllib.parse.unquote(s) for s in rawpath.split("/") if s]
        path = "/".join(segments)
        token = self.headers.get("X-AUTH-TOKEN")
        st = self.state
        with st.lock:
            account = st.accounts.get(token) if token is not None else None
        with st.lock:
            st.in_flight += 1
            st.max_in_flight = max(st.max_in_flight, st.in_flight)
            concurrent = st.in_flight
        try:
            self.serve(st, account, token, rawpath, path, segments, query, body, concurrent)
        finally:
            with st.lock:
                st.in_flight -= 1

    def serve(self, st, account, token, rawpath, path, segments, query, body, concurrent):
        headers = {}
        for k, v in self.headers.items():
            headers[k] = MASKED if k.lower() in SECRET_HEADERS else v
        if getattr(self, "connection_number", None) is None:
            with st.lock:
                st.connections += 1
                st.connection_serial += 1
                self.connection_number = st.connection_serial
        st.add_log({
            "concurrent": concurrent, "connection": self.connection_number,
            "time": time.time(), "scheme": self.scheme, "method": self.command,
            "path": path, "raw_path": rawpath, "query": query,
            "params": urllib.parse.parse_qsl(query, keep_blank_values=True),
            "headers": headers,
            "token": "missing" if token is None else ("ok" if account else "wrong"),
            "body": body.decode("utf-8", "replace"),
        })
        fault = st.take_fault(self.command, path, query)
        if fault is not None and self.apply_fault(fault):
            return
        if account is None:
            self.send(json_reply(error_object(401, "Invalid Token"), 401))
            return
        try:
            reply = self.route(account, segments, urllib.parse.parse_qs(query), body)
        except Exception as e:  # a fault in the emulator must still answer
            reply = json_reply(error_object(500, "emulator error: %s" % e), 500)
        if fault is not None and fault.settings_def.get("action") == "slow":
            self.send_slowly(reply, fault.settings_def)
            return
        self.send(reply)

    def apply_fault(self, fault):
        """Carries out a fault; returns True when the request has been answered (or dropped)."""
        settings_def = fault.settings_def
        action = settings_def.get("action", "pass")
        delay = float(settings_def.get("delay", 0))
        if action == "hang":
            self.state.release.wait(delay or 3600)
            self.close_connection = True
            return True
        if delay:
            time.sleep(delay)
        if action == "pass" or action == "slow":
            return False
        if action == "drop":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return True
        if "json" in settings_def:
            reply = Reply(int(settings_def.get("status", 200)), json.dumps(settings_def["json"]).encode())
        else:
            reply = Reply(int(settings_def.get("status", 200)), settings_def.get("body", "").encode("utf-8"),
                          settings_def.get("content_type", "application/json"))
        if action == "cut":
            self.send_response(reply.status)
            self.send_header("Content-Type", reply.content_type)
            self.send_header("Content-Length", str(len(reply.body) + 1000))
            self.end_headers()
            self.wfile.write(reply.body[: len(reply.body) // 2])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return True
        if action == "slow":
            self.send_slowly(reply, settings_def)
            return True
        self.send(reply)
        return True

    def send_slowly(self, reply, settings_def):
        chunk = max(1, int(settings_def.get("chunk", 1)))
        interval = float(settings_def.get("interval", 0.5))
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        for i in range(0, len(reply.body), chunk):
            self.wfile.write(reply.body[i:i + chunk])
            self.wfile.flush()
            if i + chunk < len(reply.body):
                time.sleep(interval)

    # -- the service ------------------------------------------------------------------------

    def route(self, account, seg, params, body):
        m = self.command
        p = "/".join(seg)
        if m == "GET" and p == "api/v1.2/about":
            return json_reply({"provider": account["provider"], "service": "kelvane-emulator",
                               "version": "1.2"})
        if m == "GET" and p == "api/v1.2/account":
            return json_reply(account["account"])
        if m == "GET" and p == "api/v1.2/accounts/get_creds":
            return json_reply(self.temp_creds(account))
        if m == "GET" and p == "api/v1.2/accounts/creds":
            return json_reply({"storage_config": account["storage_config"] or None})
        if m == "GET" and p == "api/v1.2/clusters":
            return json_reply([{"cluster": c} for c in account["clusters"]])
        if m == "GET" and seg[:3] == ["api", "v2", "clusters"] and len(seg) == 4:
            for c in account["clusters"]:
                if seg[3] in c["label"]:
                    return json_reply(c)
            return json_reply({"message": "No cluster with label %s" % seg[3]}, 404)
        if seg in (["api", "v1.2", "apps"], ["api", "latest", "apps"]):
            if m == "GET":
                return json_reply(account["apps"])
            if m == "POST" and seg[1] == "latest":
                return self.create_app(account, body)
        if seg[:3] == ["api", "v1.2", "commands"]:
            return self.commands(account, seg[3:], params, body)
        if m == "GET" and seg[:3] == ["api", "v1.2", "hive"]:
            return self.metadata(seg[3:])
        return json_reply(error_object(404, "No route for %s %s" % (m, p)), 404)

    def temp_creds(self, account):
        st = self.state
        with st.lock:
            n = account["temp_creds_served"]
            account["temp_creds_served"] = n + 1
            if n < len(account["temp_creds"]):
                return account["temp_creds"][n]
        k = n + 1
        return {"storage_access_key": "EMULATORTEMPKEY%04d" % k,
                "storage_secret_key": "emulator-temp-secret-%04d" % k,
                "session_token": "emulator-session-token-%04d" % k,
                "expiration": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 3600))}

    def create_app(self, account, body):
        try:
            settings_def = json.loads(body or b"{}")
        except ValueError:
            return json_reply(error_object(422, "Body is not JSON"), 422)
        if not isinstance(settings_def, dict) or settings_def.get("kind") != "spark":
            return json_reply(error_object(422, "kind must be spark"), 422)
        st = self.state
        with st.lock:
            app = {"id": st.next_app, "name": settings_def.get("name", ""), "kind": "spark",
                   "status": "UP", "config": settings_def.get("config", {})}
            st.next_app += 1
            account["apps"].append(app)
        return json_reply({"app": app})

    def metadata(self, rest):
        eng = self.state.engine
        if not rest:
            return json_reply(eng.schemas())
        if len(rest) == 1:
            tables = eng.tables(rest[0])
            if tables is None:
                return json_reply(error_object(404, "Schema not found: %s" % rest[0]), 404)
            return json_reply(tables)
        if len(rest) == 2:
            cols = eng.columns(rest[0], rest[1])
            if cols is None:
                return json_reply(error_object(404, "Table not found: %s.%s" % tuple(rest)), 404)
            return json_reply([{"name": n, "type": t} for n, t in cols])
        return json_reply(error_object(404, "No such metadata path"), 404)

    def commands(self, account, rest, params, body):
        st = self.state
        m = self.command
        if not rest:
            if m != "POST":
                return json_reply(error_object(405, "Use POST to submit a command"), 405)
            return self.submit(account, params, body)
        try:
            cid = int(rest[0])
        except ValueError:
            return json_reply(error_object(404, "Command not found: %s" % rest[0]), 404)
        with st.lock:
            cmd = st.commands.get(cid)
        if cmd is None:
            return json_reply(error_object(404, "Command not found: %d" % cid), 404)
        sub = rest[1] if len(rest) > 1 else ""
        if m == "PUT" and not sub:
            return self.kill(cmd, body)
        if m != "GET":
            return json_reply(error_object(405, "Method not allowed"), 405)
        if sub == "logs":
            return text_reply(cmd.logs())
        if sub == "results":
            inline = params.get("inline", ["true"])[-1].lower() != "false"
            reply = {"id": cmd.id}
            if cmd.status() != "done":
                return json_reply(error_object(422, "Command %d is not done" % cmd.id), 422)
            self.add_results(cmd, reply, allow_inline=inline)
            return json_reply(reply)
        if sub in ("", "status_with_results"):
            return self.status(cmd, with_results=(sub == "status_with_results"))
        return json_reply(error_object(404, "No route"), 404)

    def submit(self, account, params, body):
        st = self.state
        ctype = params.get("command_type", [""])[-1]
        if ctype not in COMMAND_TYPES:
            return json_reply(error_object(422, "Unknown command_type: %s" % ctype), 422)
        member, dialect = COMMAND_TYPES[ctype]
        label = params.get("label", [None])[-1]
        app_id = params.get("app_id", [None])[-1]
        try:
            doc = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError) as e:
            return json_reply(error_object(422, "Request body is not valid JSON: %s" % e), 422)
        if not isinstance(doc, dict) or not isinstance(doc.get(member), str):
            return json_reply(error_object(422, "%s is required for %s" % (member, ctype)), 422)
        if label is not None and not any(label in c["label"] for c in account["clusters"]):
            return json_reply(error_object(422, "Cluster with label %s not found" % label), 422)
        if ctype == "SparkCommand":
            if params.get("language", [""])[-1] != "sql":
                return json_reply(error_object(422, "language must be sql"), 422)
            if app_id is None or not any(str(a["id"]) == app_id for a in account["apps"]):
                return json_reply(error_object(422, "Spark application not found: %s" % app_id),
                                  422)
        query = doc[member]
        script = st.take_script(query)
        with st.lock:
            cid = st.next_id
            st.next_id += 1
            cmd = Command(cid, ctype, query, label, app_id,
                          urllib.parse.urlencode([(k, v) for k, vs in params.items() for v in vs]))
            cmd.script = script
            st.commands[cid] = cmd
        if "error" in script:
            cmd.error = script["error"]
        elif "generate" in script:
            gen = script["generate"]
            cols = [tuple(c) for c in gen.get("columns") or sampledata.GENERATED_COLUMNS]
            cmd.columns = cols
            cmd.results = generated_text(cols, int(gen.get("rows", 1000)),
                                         int(gen.get("null_every", 0)))
        elif "columns" in script or "results" in script:
            cmd.columns = [tuple(c) for c in script.get("columns", [])]
            cmd.results = script.get("results", "")
        else:
            try:
                answer = st.engine.run(query, dialect)
                cmd.columns = answer.columns
                cmd.results = answer.text().decode("utf-8", "replace")
            except sqlengine.QueryError as e:
                cmd.error = str(e)
        if "submit_reply" in script:
            return json_reply(script["submit_reply"])
        return json_reply({"id": cid, "status": "waiting", "command_type": ctype,
                           "label": label, "command_source": "ODBC"})

    def status(self, cmd, with_results):
        delay = float(cmd.script.get("poll_delay", 0))
        if delay:
            time.sleep(delay)
        with self.state.lock:
            status = cmd.status()
            qlog = cmd.qlog()
            cmd.polls += 1
        reply = {"id": cmd.id, "status": status, "command_type": cmd.command_type,
                 "label": cmd.label, "qlog": qlog, "progress": 100 if status in FINAL else 50}
        if with_results and status == "done":
            self.add_results(cmd, reply, allow_inline=True)
        for k, v in cmd.script.get("status_reply", {}).items():
            if v is None:
                reply.pop(k, None)
            else:
                reply[k] = v
        if cmd.script.get("encode_once") and reply.get("results") is cmd.results:
            # Inline rows encoded once for the script (benchmarks): a real service streams a stored
            # result, so encoding it again for every reply is not the driver's cost.
            encoded = self.encoded_once(cmd.results)[0]
            del reply["results"]
            head = json.dumps(reply).encode("utf-8")
            return Reply(200, parts=(head[:-1] + b', "results": ', encoded, b"}"))
        return json_reply(reply)

    def encoded_once(self, text):
        """(JSON string, UTF-8 size) of a script's result text, made once: every command of the
        script shares the text (copies of a script share their strings)."""
        cache = self.state.encoded
        with self.state.lock:
            hit = cache.get(id(text))
            if hit is not None and hit[0] is text:
                return hit[1]
        made = (json.dumps(text).encode("utf-8"), len(text.encode("utf-8")))
        with self.state.lock:
            cache.clear()  # one benchmark text at a time
            cache[id(text)] = (text, made)
        return made

    def encoded_size(self, script, text):
        """UTF-8 size of a result text (made once when the script encodes its text once)."""
        if not script.get("encode_once"):
            return len(text.encode("utf-8"))
        return self.encoded_once(text)[1]

    def add_results(self, cmd, reply, allow_inline):
        script = cmd.script
        text = cmd.results
        limit = self.state.settings["inline_limit"]
        want_inline = allow_inline and script.get("inline", True)
        if want_inline and "truncate" in script:
            cut = int(script["truncate"])
            reply["inline"] = True
            reply["results"] = text[:cut] + TRUNCATION_OPEN + "%d rows%s" % (
                text[:cut].count("\n"), TRUNCATION_CLOSE)
            return
        if want_inline and self.encoded_size(script, text) <= limit:
            reply["inline"] = True
            reply["results"] = text
            return
        reply["inline"] = False
        if "result_location" in script:
            reply["result_location"] = script["result_location"]
        else:
            reply["result_location"] = self.store_results(cmd)

    def store_results(self, cmd):
        """Leaves the rows where a storage fake serves them and returns the location array, once
        per command. Settings "result_store": {"location": prefix such as "s3://results/emu/",
        "layout": "file" (one file, TAB-separated) or "folder" ("files" files, 0x01-separated),
        and where the files go: "dir" (a folder) or "s3" ({"endpoint": "https://127.0.0.1:port",
        "ca": CA file, "access_key", "secret_key"}: path-style PUTs signed with version 2) or
        "oracle" ({"endpoint", "ca"} of an Oracle storage fake, for "oraclebmc://" and "swift://"
        locations) or "azure" ({"port", "ca", "account", "key"}: azurite, for
        "wasb://container@host/prefix" locations)}. Oracle BMC and OPC credentials are the account's
        "storage_config" (PUT /_control/account): {"tenant_id", "user_id", "key_finger_print",
        "api_private_rsa_key"} or {"username", "password", "rest_api_endpoint"}."""
        store = self.state.settings.get("result_store")
        if not store:
            return []
        with cmd.store_lock:
            if cmd.stored is None:
                cmd.stored = self._store(cmd, store)
            return cmd.stored

    def _store(self, cmd, store):
        key = "%d" % cmd.id
        data = cmd.results.encode("utf-8")
        loc = store["location"]
        if store.get("layout", "file") == "file":
            files = [("000000_0", data)]
            location = [loc + key + "/000000_0"]
        else:
            lines = data.replace(b"\t", b"\x01").splitlines(keepends=True)
            n = max(1, int(store.get("files", 1)))
            per = (len(lines) + n - 1) // n or 1
            files = [("%06d_0" % i, b"".join(lines[i * per:(i + 1) * per])) for i in range(n)]
            location = [loc + key, loc + key + "/"]
        for name, body in files:
            if "oracle" in store:
                oracle_put(store["oracle"], loc, key + "/" + name, body)
            elif "dir" in store:
                folder = os.path.join(store["dir"], key)
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(body)
            elif "azure" in store:
                container = loc[len("wasb://"):].partition("@")[0]
                prefix = loc.partition("@")[2].partition("/")[2]
                azure_put(store["azure"], container, prefix + key + "/" + name, body)
            else:
                bucket, _, prefix = loc[len("s3://"):].partition("/")
                s3_put(store["s3"], bucket, prefix + key + "/" + name, body)
        return location

    def kill(self, cmd, body):
        try:
            doc = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return json_reply(error_object(422, "Request body is not valid JSON"), 422)
        if not isinstance(doc, dict) or doc.get("status") != "kill":
            return json_reply(error_object(422, "Only {\"status\": \"kill\"} is supported"), 422)
        with self.state.lock:
            running = cmd.status() not in FINAL
            if running:
                cmd.killed = True
        return json_reply({"kill_succeeded": "true" if running else "false", "id": cmd.id,
                           "status": cmd.status()})

    # -- control ----------------------------------------------------------------------------

    def control(self, what, query, body):
        st = self.state
        m = self.command
        try:
            doc = json.loads(body) if body else {}
        except ValueError:
            return json_reply({"error": "control body is not JSON"}, 400)
        parts = what.split("/")
        if what == "ready":
            return json_reply({"ok": True})
        if what == "reset" and m == "POST":
            st.reset()
            return json_reply({"ok": True})
        if what == "log":
            if m == "DELETE":
                with st.lock:
                    st.log_base += len(st.log)
                    st.log = []
                    st.max_in_flight = st.in_flight
                    st.connections = 0
                return json_reply({"ok": True})
            since = int(urllib.parse.parse_qs(query).get("since", ["0"])[-1])
            with st.lock:
                entries = [e for e in st.log if e["seq"] >= since]
                nxt = st.log_base + len(st.log)
                top = st.max_in_flight
                connections = st.connections
            return json_reply({"entries": entries, "next": nxt, "max_concurrent": top,
                               "connections": connections})
        if what == "faults":
            with st.lock:
                if m == "DELETE":
                    st.faults = []
                elif m == "POST":
                    for settings_def in doc if isinstance(doc, list) else [doc]:
                        st.faults.append(Fault(settings_def))
                return json_reply([dict(f.settings_def, hits=f.hits) for f in st.faults])
        if what == "scripts":
            with st.lock:
                if m == "DELETE":
                    st.scripts = []
                elif m == "POST":
                    for settings_def in doc if isinstance(doc, list) else [doc]:
                        st.scripts.append(Script(settings_def))
                return json_reply([dict(s.settings_def, used=s.used) for s in st.scripts])
        if parts[0] == "commands":
            with st.lock:
                if len(parts) == 1:
                    return json_reply([c.describe() for c in st.commands.values()])
                cmd = st.commands.get(int(parts[1]))
                return json_reply(cmd.describe() if cmd else None, 200 if cmd else 404)
        if what == "account" and m == "PUT":
            token = doc.pop("token", None) or st.default_token
            with st.lock:
                acct = st.accounts.setdefault(token, default_account(st.default_provider))
                for k, v in doc.items():
                    acct[k] = v
            return json_reply({"ok": True})
        if parts[0] == "schemas":
            with st.engine.lock:
                if m == "POST":
                    sampledata.create_schema(st.engine.data_dir, doc["name"], {
                        t: {"columns": [tuple(c) for c in settings_def["columns"]],
                            "rows": [tuple(r) for r in settings_def.get("rows", [])]}
                        for t, settings_def in doc.get("tables", {}).items()})
                elif m == "DELETE" and len(parts) == 2:
                    sampledata.drop_schema(st.engine.data_dir, parts[1])
                return json_reply(st.engine.schemas())
        if what == "settings" and m == "PUT":
            with st.lock:
                st.settings.update(doc)
                return json_reply({"ok": True})
        return json_reply({"error": "unknown control request %s %s" % (m, what)}, 404)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, handler, tls_context=None):
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", port), handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.tls_context is not None:
            # The handshake runs in the request's own thread (Handler.setup), so a client that
            # never finishes it cannot stall the others.
            sock = self.tls_context.wrap_socket(sock, server_side=True,
                                                do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        pass


def make_handler(state, scheme, verbose):
    return type("BoundHandler", (Handler,), {"state": state, "scheme": scheme,
                                             "verbose": verbose})


class Emulator:
    """The emulator in-process: Emulator(...).start() serves until stop()."""

    def __init__(self, http_port=0, https_port=None, cert=None, key=None,
                 token=DEFAULT_TOKEN, provider=DEFAULT_PROVIDER, data_dir=None, verbose=False):
        self.own_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="kelvane-emulator-")
        self.state = State(self.data_dir, token, provider)
        self.servers = []
        if http_port is not None:
            self.servers.append(Server(http_port, make_handler(self.state, "http", verbose)))
        if https_port is not None:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            self.servers.append(Server(https_port, make_handler(self.state, "https", verbose), ctx))
        self.threads = []

    @property
    def ports(self):
        return {s.RequestHandlerClass.scheme: s.server_address[1] for s in self.servers}

    def start(self):
        for s in self.servers:
            t = threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1},
                                 daemon=True)
            t.start()
            self.threads.append(t)
        return self

    def stop(self):
        self.state.release.set()
        for s in self.servers:
            s.shutdown()
            s.server_close()
        if self.own_dir:
            shutil.rmtree(self.data_dir, ignore_errors=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--http-port", type=int, default=0, help="HTTP port (0: any free port)")
    ap.add_argument("--no-http", action="store_true", help="serve HTTPS only")
    ap.add_argument("--https-port", type=int, default=0, help="HTTPS port (0: any free port)")
    ap.add_argument("--cert", help="server certificate (PEM); HTTPS is served only with one")
    ap.add_argument("--key", help="server private key (PEM)")
    ap.add_argument("--token", default=os.environ.get("KELVANE_EMULATOR_TOKEN", DEFAULT_TOKEN),
                    help="API token of the default account")
    ap.add_argument("--provider", default=DEFAULT_PROVIDER,
                    help="storage provider of the default account")
    ap.add_argument("--data-dir", help="folder for the sample tables (default: a new temp dir)")
    ap.add_argument("--ready-file", help="write the ports as JSON here once listening")
    ap.add_argument("--verbose", action="store_true", help="print each request line")
    args = ap.parse_args(argv)
    emu = Emulator(http_port=None if args.no_http else args.http_port,
                   https_port=args.https_port if args.cert else None,
                   cert=args.cert, key=args.key, token=args.token, provider=args.provider,
                   data_dir=args.data_dir,
                   verbose=args.verbose)
    emu.start()
    ready = json.dumps(emu.ports)
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(ready)
        os.replace(tmp, args.ready_file)
    print(ready, flush=True)
    stop = threading.Event()
    try:
        import signal
        signal.signal(signal.SIGTERM, lambda *a: stop.set())
        while not stop.is_set():
            stop.wait(0.5)
    except KeyboardInterrupt:
        pass
    emu.stop()


if __name__ == "__main__":
    main()
