#!/usr/bin/env python3
"""A small forwarding proxy on 127.0.0.1 that logs what it forwards, so tests can prove that the
driver's proxy settings are used. One port speaks HTTP, SOCKS4/4a and SOCKS5 (told apart by the
first byte a client sends):

- CONNECT host:port opens a tunnel (HTTPS through the proxy); the log keeps the HTTP version the
  client spoke (HTTP/1.0 or HTTP/1.1);
- a request with an absolute URI ("GET http://host:port/path") is forwarded;
- SOCKS4 and SOCKS4a connect requests (the log names which one: 4a when the client sent a host
  name), SOCKS5 connect requests with or without user name and password (the log's "resolved"
  says whether the client sent an address, "client", or a host name, "proxy");
- with --user/--password (or PUT /_proxy/config), requests must carry matching Basic
  Proxy-Authorization (HTTP), user name and password (SOCKS5) or user id (SOCKS4), else they are
  refused (407 for HTTP); with the scheme "digest" (--scheme or the config's "scheme") HTTP
  requests must answer a Digest challenge instead (MD5, qop "auth"), and Basic is refused.
Only 127.0.0.1 and localhost are forwarded to. The log records the method, the target, the user
name and whether the credentials were accepted; never the password.
Control (origin-form requests to the proxy itself): GET /_proxy/log, POST /_proxy/reset,
PUT /_proxy/config {"user": ..., "password": ..., "scheme": "basic" | "digest"} (null user turns
authentication off).
"""

import argparse
import base64
import hashlib
import http.client
import json
import os
import re
import secrets
import select
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCAL_HOSTS = ("127.0.0.1", "localhost")
DIGEST_REALM = "kelvane-test-proxy"
HOP_HEADERS = ("connection", "keep-alive", "proxy-authorization", "proxy-authenticate",
               "proxy-connection", "te", "trailers", "transfer-encoding", "upgrade")


class ProxyState:
    def __init__(self, user=None, password=None, scheme="basic"):
        self.lock = threading.Lock()
        self.user = user
        self.password = password
        self.scheme = scheme
        self.nonce = secrets.token_hex(16)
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
        with st.lock:
            scheme = st.scheme
        if scheme == "digest":
            return self.check_digest(header)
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

    def check_digest(self, header):
        """Digest (RFC 7616, MD5, qop "auth") over the request's method and the uri it names."""
        st = self.state
        with st.lock:
            want_user, want_password, nonce = st.user, st.password, st.nonce
        if not header.lower().startswith("digest "):
            return None, want_user is None
        fields = dict((k.lower(), v1 or v2) for k, v1, v2 in
                      re.findall(r'(\w+)=(?:"([^"]*)"|([^\s,]*))', header[7:]))
        user = fields.get("username")
        if want_user is None:
            return user, True
        if user != want_user or fields.get("nonce") != nonce or fields.get("realm") != DIGEST_REALM:
            return user, False

        def md5(text):
            return hashlib.md5(text.encode()).hexdigest()
        ha1 = md5("%s:%s:%s" % (user, DIGEST_REALM, want_password or ""))
        ha2 = md5("%s:%s" % (self.command, fields.get("uri", "")))
        expected = md5(":".join((ha1, nonce, fields.get("nc", ""), fields.get("cnonce", ""),
                                 fields.get("qop", ""), ha2)))
        return user, fields.get("response") == expected and fields.get("uri") == self.path

    def refuse_auth(self):
        body = b"Proxy authentication required\n"
        with self.state.lock:
            scheme, nonce = self.state.scheme, self.state.nonce
        self.send_response(407)
        if scheme == "digest":
            self.send_header("Proxy-Authenticate", 'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5'
                             % (DIGEST_REALM, nonce))
        else:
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
                st.scheme = doc.get("scheme") or "basic"
            return self.send_json({"ok": True})
        return self.send_json({"error": "unknown control request"}, 404)

    def handle(self):
        try:
            first = self.connection.recv(1, socket.MSG_PEEK)
        except OSError:
            return
        try:
            if first == b"\x05":
                return self.socks5()
            if first == b"\x04":
                return self.socks4()
        except (OSError, ValueError):
            return
        super().handle()

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.connection.recv(n - len(data))
            if not chunk:
                raise ValueError("client went away")
            data += chunk
        return data

    def recv_until_nul(self):
        out = b""
        while True:
            c = self.recv_exact(1)
            if c == b"\x00":
                return out
            out += c

    def socks_target(self, host, port, method, user, ok, resolved=None):
        allowed = host in LOCAL_HOSTS
        entry = dict(method=method, target="%s:%d" % (host, port), user=user, authorized=ok,
                     forwarded=ok and allowed)
        if resolved:
            entry["resolved"] = resolved
        self.state.record(**entry)
        if not (ok and allowed):
            return None
        try:
            return socket.create_connection((host, port), timeout=10)
        except OSError:
            return None

    def socks4(self):
        _, cmd, port = struct.unpack("!BBH", self.recv_exact(4))
        ip = self.recv_exact(4)
        userid = self.recv_until_nul().decode("latin-1")
        method = "SOCKS4"
        host = socket.inet_ntoa(ip)
        if ip[:3] == b"\x00\x00\x00" and ip[3] != 0:
            host = self.recv_until_nul().decode("latin-1")
            method = "SOCKS4A"
        with self.state.lock:
            want = self.state.user
        ok = want is None or userid == want
        upstream = self.socks_target(host, port, method, userid or None, ok) if cmd == 1 else None
        self.connection.sendall(b"\x00" + (b"\x5a" if upstream else b"\x5b") + b"\x00" * 6)
        if upstream:
            self.pipe(self.connection, upstream)

    def socks5(self):
        _, n = self.recv_exact(2)
        methods = self.recv_exact(n)
        with self.state.lock:
            want_user, want_password = self.state.user, self.state.password
        user, ok = None, True
        if want_user is not None or 0 not in methods:
            if 2 not in methods:
                self.state.record(method="SOCKS5", target=None, user=None, authorized=False,
                                  forwarded=False)
                self.connection.sendall(b"\x05\xff")
                return
            self.connection.sendall(b"\x05\x02")
            _, ulen = self.recv_exact(2)
            user = self.recv_exact(ulen).decode("latin-1")
            (plen,) = self.recv_exact(1)
            password = self.recv_exact(plen).decode("latin-1")
            ok = want_user is None or (user == want_user and password == (want_password or ""))
            self.connection.sendall(b"\x01" + (b"\x00" if ok else b"\x01"))
            if not ok:
                self.state.record(method="SOCKS5", target=None, user=user, authorized=False,
                                  forwarded=False)
                return
        else:
            self.connection.sendall(b"\x05\x00")
        _, cmd, _, atyp = self.recv_exact(4)
        if atyp == 1:
            host, resolved = socket.inet_ntoa(self.recv_exact(4)), "client"
        elif atyp == 3:
            (ln,) = self.recv_exact(1)
            host, resolved = self.recv_exact(ln).decode("latin-1"), "proxy"
        elif atyp == 4:
            host, resolved = socket.inet_ntop(socket.AF_INET6, self.recv_exact(16)), "client"
        else:
            return
        (port,) = struct.unpack("!H", self.recv_exact(2))
        upstream = (self.socks_target(host, port, "SOCKS5", user, ok, resolved)
                    if cmd == 1 else None)
        self.connection.sendall(b"\x05" + (b"\x00" if upstream else b"\x05") +
                                b"\x00\x01" + b"\x00" * 6)
        if upstream:
            self.pipe(self.connection, upstream)

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        host = host.strip("[]")
        user, ok = self.check_auth()
        allowed = host in LOCAL_HOSTS
        self.state.record(method="CONNECT", target=self.path, user=user, authorized=ok,
                          forwarded=ok and allowed, version=self.request_version)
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
                          forwarded=ok and allowed, version=self.request_version)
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


def make_server(port=0, user=None, password=None, scheme="basic"):
    state = ProxyState(user, password, scheme)
    handler = type("BoundProxyHandler", (ProxyHandler,), {"state": state})
    return ProxyServer(("127.0.0.1", port), handler)


def main(argv=None):
    ap = argparse.ArgumentParser(description="forwarding HTTP proxy for the driver's tests")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user")
    ap.add_argument("--password", default=os.environ.get("KELVANE_PROXY_PASSWORD"))
    ap.add_argument("--scheme", choices=("basic", "digest"), default="basic")
    ap.add_argument("--ready-file")
    args = ap.parse_args(argv)
    server = make_server(args.port, args.user, args.password, args.scheme)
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
