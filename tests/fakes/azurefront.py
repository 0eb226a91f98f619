"""A fault front for the Azure blob tests: stands before azurite on its own HTTPS port, forwards the
driver's requests unchanged (azurite checks their Shared Key signatures) and injects faults on demand.
Requests it has to change (a smaller listing page, a read without its range) are first checked
against the account's key, then changed and signed anew.

Control requests (JSON bodies, answered with JSON):
  POST /__front/fault       {"kind", "count" (default 1), "path", "delay", "skip"}: the
        fault hits the next requests whose "METHOD path?query range" holds "path", after letting
        "skip" (default 0) of them through
        kinds: "ignore-range" (the whole blob with 200), "502" (a gateway's HTML page), "html200" (an HTML
        page with 200), "drop" (the connection closed without an answer), "cut" (the answer's head and half
        its body, then the connection closed), "slow" (the answer late and in small pieces), "big-header"
        (200 with a 10 MiB header line), "answer" (200
        with the fault's "body", e.g. a crafted listing page; it may hold "{n}" and take "pad" blank
        bytes after it, see peerprocess.crafted_body), "trickle" (one byte every "delay" seconds, see
        hostile.py); a HEAD of a blob named by an endless listing (hostile.ENDLESS_PREFIX) is answered
  POST /__front/page_size   {"size"}: listings are served in pages of that many blobs (0: azurite's own)
  POST /__front/reset       forget faults, page size and the request log
  GET  /__front/requests    the request log: method, path, query, range, status, verdict
"""

import base64
import hashlib
import hmac
import http.client
import json
import socket
import ssl
import threading
import time
import urllib.parse
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler

import hostile
import peerprocess

API_VERSION = "2020-10-02"
SIGNED_HEADERS = ["content-encoding", "content-language", "content-length", "content-md5", "content-type", "date",
                  "if-modified-since", "if-match", "if-none-match", "if-unmodified-since", "range"]


def string_to_sign(method, headers, account, raw_path, query):
    """The Shared Key string to sign; headers maps lower-case names to values, query is the raw
    query text of the request line."""
    values = [headers.get(h, "") for h in SIGNED_HEADERS]
    if values[2] == "0":
        values[2] = ""
    lines = [method] + values
    lines += ["%s:%s" % (k, headers[k].strip()) for k in sorted(h for h in headers if h.startswith("x-ms-"))]
    resource = "/" + account + raw_path
    params = {}
    for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True):
        params.setdefault(k.lower(), []).append(v)
    for k in sorted(params):
        resource += "\n%s:%s" % (k, ",".join(sorted(params[k])))
    return "\n".join(lines) + "\n" + resource


def sign(key_b64, text):
    return base64.b64encode(hmac.new(base64.b64decode(key_b64), text.encode("utf-8"), hashlib.sha256).digest()).decode()


def signed_headers(method, account, key_b64, raw_path, query="", extra=None):
    """Headers of a request signed with the account key (x-ms-date, x-ms-version, Authorization)."""
    headers = {"x-ms-date": formatdate(usegmt=True), "x-ms-version": API_VERSION}
    headers.update({k.lower(): v for k, v in (extra or {}).items()})
    sts = string_to_sign(method, headers, account, raw_path, query)
    headers["authorization"] = "SharedKey %s:%s" % (account, sign(key_b64, sts))
    return headers


GATEWAY_PAGE = b"<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>"


class Front(peerprocess.TlsServer):
    """The front server on 127.0.0.1 and an ephemeral port; start() runs it on a thread."""

    def __init__(self, cert, key, peer_port, peer_ca, accounts):
        self.peer_port = peer_port
        self.peer_context = ssl.create_default_context(cafile=peer_ca)
        self.accounts = dict(accounts)  # account name -> Base64 key
        self.lock = threading.Lock()
        self.faults = []
        self.page_size = 0
        self.requests = []

        class Handler(FrontHandler):
            pass

        Handler.front = self
        super().__init__(Handler, cert, key)

    def take_fault(self, where):
        with self.lock:
            for fault in self.faults:
                if fault["count"] > 0 and fault.get("path", "") in where:
                    if fault["skip"] > 0:
                        fault["skip"] -= 1
                        continue
                    fault["count"] -= 1
                    fault["served"] += 1
                    return dict(fault)
        return None


class FrontHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    front = None

    def log_message(self, fmt, *args):
        pass

    def send_json(self, status, doc):
        body = json.dumps(doc).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def control(self, what):
        front = self.front
        length = int(self.headers.get("Content-Length") or 0)
        doc = json.loads(self.rfile.read(length) or b"{}") if length else {}
        with front.lock:
            if what == "fault":
                front.faults.append({"kind": doc["kind"], "count": int(doc.get("count", 1)),
                                     "path": doc.get("path", ""), "delay": float(doc.get("delay", 1.0)),
                                     "skip": int(doc.get("skip", 0)), "body": doc.get("body", ""),
                                     "pad": int(doc.get("pad", 0)), "pause": float(doc.get("pause", 0)),
                                     "served": 0})
            elif what == "page_size":
                front.page_size = int(doc.get("size", 0))
            elif what == "reset":
                front.faults, front.page_size, front.requests = [], 0, []
            elif what == "requests":
                return self.send_json(200, list(front.requests))
            else:
                return self.send_json(404, {"error": "unknown control " + what})
        self.send_json(200, {"ok": True})

    def do_POST(self):
        if self.path.startswith("/__front/"):
            return self.control(self.path[len("/__front/"):])
        self.send_json(405, {"error": "the front forwards GET and HEAD only"})

    def do_GET(self):
        if self.path.startswith("/__front/"):
            return self.control(self.path[len("/__front/"):])
        self.forward()

    def do_HEAD(self):
        self.forward()

    def log(self, entry):
        with self.front.lock:
            self.front.requests.append(entry)

    def forward(self):
        front = self.front
        raw_path, _, query = self.path.partition("?")
        headers = {k.lower(): v for k, v in self.headers.items()}
        host = headers.get("host", "")
        account = host.split(".", 1)[0]
        entry = {"method": self.command, "path": raw_path, "query": query,
                 "range": headers.get("x-ms-range", headers.get("range", "")), "status": 0, "verdict": "ok"}
        fault = front.take_fault(self.command + " " + self.path + " " + entry["range"])
        kind = fault["kind"] if fault else ""
        listing = "comp=list" in query
        resign = kind == "ignore-range" or (listing and front.page_size > 0)
        if resign:
            # Only a correctly signed request is changed and signed anew.
            key = front.accounts.get(account)
            given = headers.get("authorization", "")
            expected = "SharedKey %s:%s" % (account, sign(key, string_to_sign(
                self.command, headers, account, raw_path, query))) if key else None
            if given != expected:
                entry["verdict"] = "bad-signature"
                resign = False
            else:
                if kind == "ignore-range":
                    headers.pop("x-ms-range", None)
                    headers.pop("range", None)
                if listing and front.page_size > 0:
                    params = [(k, v) for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True)
                              if k != "maxresults"]
                    params.append(("maxresults", str(front.page_size)))
                    query = urllib.parse.urlencode(params, quote_via=urllib.parse.quote, safe="")
                headers.pop("authorization", None)
                headers["authorization"] = "SharedKey %s:%s" % (account, sign(key, string_to_sign(
                    self.command, headers, account, raw_path, query)))
        if kind:
            entry["verdict"] = kind
        if kind == "drop":
            self.log(entry)
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if self.command == "HEAD" and hostile.ENDLESS_PREFIX in raw_path:
            entry["status"] = 200
            self.log(entry)
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("x-ms-blob-type", "BlockBlob")
            self.end_headers()
            return
        if kind == "trickle":
            entry["status"] = 206 if entry["range"] else 200
            self.log(entry)
            hostile.trickle(self, entry["range"], fault["delay"])
            return
        if kind == "answer":
            entry["status"] = 200
            self.log(entry)
            body, pad = peerprocess.crafted_body(fault)
            self.send_response(200)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(body) + pad))
            self.end_headers()
            peerprocess.write_padded(self.wfile, body, pad)
            return
        if kind == "big-header":
            entry["status"] = 200
            self.log(entry)
            peerprocess.send_big_header(self)
            return
        if kind in ("502", "html200"):
            entry["status"] = 502 if kind == "502" else 200
            self.log(entry)
            self.send_response(entry["status"])
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(GATEWAY_PAGE)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(GATEWAY_PAGE)
            return

        conn = http.client.HTTPSConnection("127.0.0.1", front.peer_port, context=front.peer_context, timeout=300)
        try:
            conn.putrequest(self.command, raw_path + ("?" + query if query else ""), skip_host=True,
                            skip_accept_encoding=True)
            for k, v in headers.items():
                if k not in ("connection", "proxy-connection", "keep-alive"):
                    conn.putheader(k, v)
            conn.endheaders()
            resp = conn.getresponse()
            length = resp.getheader("Content-Length")
            # Plain answers stream through (results may be large); changed ones are read whole.
            stream = self.command != "HEAD" and not kind and length is not None
            body = b"" if stream or self.command == "HEAD" else resp.read()
            entry["status"] = resp.status
            self.log(entry)
            self.send_response(resp.status)
            for k, v in resp.getheaders():
                if k.lower() not in ("connection", "keep-alive", "transfer-encoding", "content-length", "date",
                                     "server"):
                    self.send_header(k, v)
            self.send_header("Content-Length", (length or "0") if stream or self.command == "HEAD" else str(len(body)))
            self.end_headers()
            if self.command == "HEAD":
                return
            if stream:
                while True:
                    chunk = resp.read(1 << 20)
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                return
        finally:
            conn.close()
        if kind == "cut":
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if kind == "slow":
            pieces = 8
            step = max(1, len(body) // pieces)
            for i in range(0, len(body), step):
                time.sleep(fault["delay"] / pieces)
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
            return
        self.wfile.write(body)
