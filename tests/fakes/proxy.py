#!/usr/bin/env python3
"""A small forwarding HTTP proxy on 127.0.0.1 that logs what it forwards, so tests can prove
that the driver's proxy settings are used.

- CONNECT host:port opens a tunnel (HTTPS through the proxy);
- a request with an absolute URI ("GET http://host:port/path") is forwarded;
- with --user/--password (or PUT /_proxy/config), requests must carry matching Basic
  Proxy-Authorization, else 407.
Only 127.0.0.1 and localhost are forwarded to. The log records the method, the target, the user
name and whether the credentials were accepted; never the password.
Control (origin-form requests to the proxy itself): GET /_proxy/log, POST /_proxy/reset,
PUT /_proxy/config {"user": ..., "password": ...} (null user turns authentication off).
"""

import argparse
import base64
import http.client
import json
import os
import select
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCAL_HOSTS = ("127.0.0.1", "localhost")
HOP_HEADERS = ("connection", "keep-alive", "proxy-authorization", "proxy-authenticate",
               "proxy-connection", "te", "trailers", "transfer-encoding", "upgrade")


class ProxyState:
    def __init__(self, user=None, password=None):
        self.lock = threading.Lock()
        self.user = user
        self.password = password
        self.log = []

    def record(self, **entry):
        entry["time"] = time.time()
        with self.lock:
            self.log.append(entry)


class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, fmt, *args):
        pass

    def send_json(self, value, status=200):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def check_auth(self):
        """Returns (user name sent or None, accepted)."""
        st = self.state
        header = self.headers.get("Proxy-Authorization", "")
        user = None
        password = None
        if header.lower().startswith("basic "):
            try:
                user, _, password = base64.b64decode(header[6:].strip()).decode().partition(":")
            except (ValueError, UnicodeDecodeError):
                user = None
        with st.lock:
            want_user, want_password = st.user, st.password
        if want_user is None:
            return user, True
        return user, (user == want_user and password == (want_password or ""))

    def refuse_auth(self):
        body = b"Proxy authentication required\n"
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="kelvane-test-proxy"')
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def control(self):
        st = self.state
        path = self.path.split("?")[0]
        body = self.read_body()
        if path == "/_proxy/log":
            with st.lock:
                return self.send_json({"entries": list(st.log)})
        if path == "/_proxy/reset" and self.command == "POST":
            with st.lock:
                st.log = []
            return self.send_json({"ok": True})
        if path == "/_proxy/config" and self.command == "PUT":
            doc = json.loads(body or b"{}")
            with st.lock:
                st.user = doc.get("user")
                st.password = doc.get("password")
            return self.send_json({"ok": True})
        return self.send_json({"error": "unknown control request"}, 404)

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        host = host.strip("[]")
        user, ok = self.check_auth()
        allowed = host in LOCAL_HOSTS
        self.state.record(method="CONNECT", target=self.path, user=user, authorized=ok,
                          forwarded=ok and allowed)
        if not ok:
            return self.refuse_auth()
        if not allowed:
            return self.send_json({"error": "only local targets"}, 403)
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except (OSError, ValueError):
            return self.send_json({"error": "cannot reach target"}, 502)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        self.pipe(self.connection, upstream)

    @staticmethod
    def pipe(a, b):
        a.settimeout(None)
        b.settimeout(None)
        socks = [a, b]
        try:
            while True:
                readable, _, _ = select.select(socks, [], [], 60)
                if not readable:
                    break
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (b if s is a else a).sendall(data)
        except OSError:
            pass
        finally:
            b.close()

    def forward(self):
        if self.path.startswith("/"):
            return self.control()
        url = urllib.parse.urlsplit(self.path)
        user, ok = self.check_auth()
        allowed = url.scheme == "http" and url.hostname in LOCAL_HOSTS
        self.state.record(method=self.command, target=self.path, user=user, authorized=ok,
                          forwarded=ok and allowed)
        body = self.read_body()
        if not ok:
            return self.refuse_auth()
        if not allowed:
            return self.send_json({"error": "only local http targets"}, 403)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_HEADERS}
        conn = http.client.HTTPConnection(url.hostname, url.port or 80, timeout=300)
        try:
            target = url.path or "/"
            if url.query:
                target += "?" + url.query
            conn.request(self.command, target, body=body or None, headers=headers)
            resp = conn.getresponse()
            data = resp.read()
        except (OSError, http.client.HTTPException):
            return self.send_json({"error": "upstream failed"}, 502)
        finally:
            conn.close()
        self.send_response(resp.status, resp.reason)
        for k, v in resp.getheaders():
            if k.lower() not in HOP_HEADERS and k.lower() != "content-length":
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = forward
    do_POST = forward
    do_PUT = forward
    do_DELETE = forward
    do_HEAD = forward


class ProxyServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def make_server(port=0, user=None, password=None):
    state = ProxyState(user, password)
    handler = type("BoundProxyHandler", (ProxyHandler,), {"state": state})
    return ProxyServer(("127.0.0.1", port), handler)


def main(argv=None):
    ap = argparse.ArgumentParser(description="forwarding HTTP proxy for the driver's tests")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user")
    ap.add_argument("--password", default=os.environ.get("KELVANE_PROXY_PASSWORD"))
    ap.add_argument("--ready-file")
    args = ap.parse_args(argv)
    server = make_server(args.port, args.user, args.password)
    ready = json.dumps({"port": server.server_address[1]})
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            f.write(ready)
        os.replace(args.ready_file + ".tmp", args.ready_file)
    print(ready, flush=True)
    import signal
    signal.signal(signal.SIGTERM, lambda *a: threading.Thread(target=server.shutdown).start())
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    server.server_close()


if __name__ == "__main__":
    sys.exit(main())
