"""A strict S3 front for the tests: checks every request's signature version 2 exactly as S3 does,
injects faults on demand, and forwards everything else to an S3 peer (s3rver), re-signed with the
peer's own key.

Credentials are registered through the control path "/__front/...", which the tests and the
service emulator use; no secret is ever written to the front's request log.

Control requests (JSON bodies, answered with JSON):
  POST /__front/credentials   {"access_key", "secret_key", "session_token" (optional)} -> accepted keys
  POST /__front/expire        {"access_key"}: requests signed with that key get ExpiredToken
  POST /__front/fault         {"kind", "count" (default 1), "path" (substring, optional), "delay"}
        kinds: "expired" (400 ExpiredToken), "403" (AccessDenied), "404" (NoSuchKey), "502" (a gateway's
        HTML page), "ignore-range" (the whole object with 200), "slow" (answers late and in small pieces),
        "answer" (200 with the fault's "body", e.g. a crafted listing page), "503" (SlowDown),
        "drop" (closes the connection without an answer), "hang" (answers nothing for "delay" seconds,
        default 60, then closes), "short" (a ranged read answered with the first half of the range,
        with an honest Content-Range), "big-header" (200 with a 10 MiB header line), "trickle" (one byte
        every "delay" seconds, see hostile.py), "stall-body" (the object's headers and half its body,
        then silence: hostile.stall_mid_body)
        "answer" bodies may hold "{n}" and take "pad" blank bytes after them, and come "pause" seconds
        late (peerprocess.crafted_body)
  POST /__front/reset         forget faults and the request log
  GET  /__front/requests      the request log: method, path, range, access key, token sent, verdict
"""

import argparse
import base64
import hashlib
import hmac
import http.client
import json
import re
import ssl
import sys
import threading
import time
import urllib.parse
from email.utils import parsedate_to_datetime
from http.server import BaseHTTPRequestHandler

import hostile
import peerprocess

PEER_KEY = ("S3RVER", "S3RVER")  # s3rver's built-in account
MAX_SKEW_SECONDS = 15 * 60


def sign_v2(secret, string_to_sign):
    mac = hmac.new(secret.encode(), string_to_sign.encode(), hashlib.sha1).digest()
    return base64.b64encode(mac).decode()


def string_to_sign(method, headers, resource):
    """The signature version 2 string to sign; headers maps lower-case names to values."""
    amz = sorted((k, v) for k, v in headers.items() if k.startswith("x-amz-"))
    lines = [method, headers.get("content-md5", ""), headers.get("content-type", ""), headers.get("date", "")]
    lines += ["%s:%s" % (k, v) for k, v in amz]
    return "\n".join(lines) + "\n" + resource


def error_xml(code, message, **extra):
    body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message>" % (code, message)
    for k, v in extra.items():
        body += "<%s>%s</%s>" % (k, v, k)
    return (body + "<RequestId>front</RequestId></Error>").encode()


class FrontState:
    def __init__(self):
        self.lock = threading.Lock()
        self.credentials = {}  # access key -> {"secret_key", "session_token", "expired"}
        self.faults = []
        self.requests = []


class Front(peerprocess.TlsServer):
    """The front server; start() runs it on a thread, on 127.0.0.1 and an ephemeral port."""

    def __init__(self, cert, key, peer_port, peer_ca, host_suffix="s3.localhost"):
        self.state = FrontState()
        self.peer_port = peer_port
        self.peer_context = ssl.create_default_context(cafile=peer_ca)
        self.host_suffix = host_suffix

        class Handler(FrontHandler):
            pass

        Handler.front = self
        super().__init__(Handler, cert, key)

    def take_fault(self, path):
        with self.state.lock:
            for fault in self.state.faults:
                if fault["count"] > 0 and fault.get("path", "") in path:
                    fault["count"] -= 1
                    fault["served"] = fault.get("served", 0) + 1
                    return dict(fault)
        return None


class FrontHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body leave at once, no delayed-ACK stalls
    front = None

    def log_message(self, fmt, *args):
        pass

    # --- plumbing -----------------------------------------------------------------------------
    def reply(self, status, body=b"", content_type="application/xml", headers=None, head=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if not head and body:
            self.wfile.write(body)

    def record(self, verdict, access_key="", token=False):
        entry = {"method": self.command, "path": self.path, "host": self.headers.get("Host", ""),
                 "range": self.headers.get("Range", ""), "access_key": access_key, "token": token,
                 "verdict": verdict}
        with self.front.state.lock:
            self.front.state.requests.append(entry)

    def do_GET(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def handle_any(self):
        if self.path.startswith("/__front/"):
            return self.control()
        return self.s3()

    # --- control ------------------------------------------------------------------------------
    def control(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = json.loads(self.rfile.read(length) or b"{}") if length else {}
        state = self.front.state
        what = self.path[len("/__front/"):]
        with state.lock:
            if what == "credentials":
                state.credentials[data["access_key"]] = {"secret_key": data["secret_key"],
                                                         "session_token": data.get("session_token", ""),
                                                         "expired": False}
            elif what == "expire":
                state.credentials[data["access_key"]]["expired"] = True
            elif what == "fault":
                fault = {"kind": data["kind"], "count": int(data.get("count", 1)), "path": data.get("path", ""),
                         "delay": float(data.get("delay", 1.0)), "body": data.get("body", ""),
                         "pad": int(data.get("pad", 0)), "pause": float(data.get("pause", 0)), "served": 0}
                state.faults.append(fault)
            elif what == "reset":
                state.faults.clear()
                state.requests.clear()
            elif what == "requests":
                return self.reply(200, json.dumps(state.requests).encode(), "application/json")
            else:
                return self.reply(404, b"{}", "application/json")
        self.reply(200, b"{}", "application/json")

    # --- S3 -----------------------------------------------------------------------------------
    def bucket_and_path(self):
        """(bucket, raw path below the bucket beginning with "/", raw query) of the request."""
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0].lower()
        raw_path, _, query = self.path.partition("?")
        suffix = "." + self.front.host_suffix
        if host.endswith(suffix):
            return host[: -len(suffix)], raw_path, query
        parts = raw_path.split("/", 2)
        bucket = parts[1] if len(parts) > 1 else ""
        rest = "/" + parts[2] if len(parts) > 2 else "/"
        return bucket, rest, query

    def s3(self):
        head = self.command == "HEAD"
        headers = {k.lower(): v for k, v in self.headers.items()}
        bucket, path, query = self.bucket_and_path()
        resource = "/" + bucket + path
        auth = headers.get("authorization", "")
        m = re.fullmatch(r"AWS ([^:\s]+):(\S+)", auth)
        if not m:
            self.record("no-signature")
            return self.reply(403, error_xml("AccessDenied", "Access Denied"), head=head)
        access_key, signature = m.group(1), m.group(2)
        token = headers.get("x-amz-security-token")
        with self.front.state.lock:
            creds = dict(self.front.state.credentials.get(access_key) or {})
        if not creds:
            self.record("unknown-key", access_key, token is not None)
            return self.reply(403, error_xml("InvalidAccessKeyId", "The AWS Access Key Id you provided does not "
                                             "exist in our records."), head=head)
        try:
            skew = abs(time.time() - parsedate_to_datetime(headers.get("date", "")).timestamp())
        except (TypeError, ValueError):
            skew = None
        if skew is None or skew > MAX_SKEW_SECONDS:
            self.record("bad-date", access_key, token is not None)
            return self.reply(403, error_xml("RequestTimeTooSkewed", "The difference between the request time "
                                             "and the current time is too large."), head=head)
        expected = sign_v2(creds["secret_key"], string_to_sign(self.command, headers, resource))
        if not hmac.compare_digest(expected, signature):
            self.record("bad-signature", access_key, token is not None)
            # Like S3, the answer echoes the string to sign (token line included): clients must
            # never log an error body whole.
            return self.reply(403, error_xml(
                "SignatureDoesNotMatch", "The request signature we calculated does not match the signature you "
                "provided. Check your key and signing method.",
                StringToSign=string_to_sign(self.command, headers, resource).replace("&", "&amp;")
                .replace("<", "&lt;")), head=head)
        if (creds["session_token"] or None) != token:
            self.record("bad-token", access_key, token is not None)
            return self.reply(403, error_xml("InvalidToken", "The provided token is malformed or otherwise "
                                             "invalid."), head=head)
        if creds["expired"]:
            self.record("expired", access_key, token is not None)
            return self.reply(400, error_xml("ExpiredToken", "The provided token has expired."), head=head)

        fault = self.front.take_fault(self.path)
        kind = fault["kind"] if fault else ""
        self.record("ok" if not kind else "fault:" + kind, access_key, token is not None)
        if kind == "expired":
            return self.reply(400, error_xml("ExpiredToken", "The provided token has expired."), head=head)
        if kind == "403":
            return self.reply(403, error_xml("AccessDenied", "Access Denied"), head=head)
        if kind == "404":
            return self.reply(404, error_xml("NoSuchKey", "The specified key does not exist."), head=head)
        if kind == "502":
            page = b"<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1>" \
                   b"<p>a\tb\nc\td\n</p></body></html>\n"
            return self.reply(502, page, "text/html", head=head)
        if kind == "503":
            return self.reply(503, error_xml("SlowDown", "Please reduce your request rate."), head=head)
        if kind in ("drop", "hang"):
            if kind == "hang":
                time.sleep(fault.get("delay") or 60)
            self.close_connection = True
            return None
        if kind == "answer":
            body, pad = peerprocess.crafted_body(fault)
            self.send_response(200)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(body) + pad))
            self.end_headers()
            if not head:
                peerprocess.write_padded(self.wfile, body, pad)
            return None
        if kind == "big-header":
            peerprocess.send_big_header(self)
            return None
        if kind == "trickle":
            return hostile.trickle(self, headers.get("range", ""), fault["delay"])
        self.forward(bucket, path, query, headers, head, kind, fault)

    def forward(self, bucket, path, query, headers, head, kind, fault):
        """Sends the request on to the peer in the same addressing style, signed with the peer's key."""
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0].lower()
        vhost = host.endswith("." + self.front.host_suffix)
        peer_path = (path if vhost else "/" + bucket + path) + ("?" + query if query else "")
        segments = ["/" + bucket] + [urllib.parse.quote(urllib.parse.unquote(s), safe="-_.~")
                                     for s in path.split("/")[1:]]
        peer_resource = "/".join(segments)
        peer_host = "%s:%d" % (host if vhost else "localhost", self.front.peer_port)
        out = {"Date": headers.get("date", ""), "Host": peer_host}
        if "range" in headers and kind != "ignore-range":
            out["Range"] = headers["range"]
            m = re.match(r"bytes=(\d+)-(\d+)$", headers["range"])
            if kind == "short" and m:
                first, last = int(m.group(1)), int(m.group(2))
                out["Range"] = "bytes=%d-%d" % (first, first + (last - first) // 2)
        sts = string_to_sign(self.command, {"date": out["Date"]}, peer_resource)
        out["Authorization"] = "AWS %s:%s" % (PEER_KEY[0], sign_v2(PEER_KEY[1], sts))
        # One kept-alive connection to the peer per client connection.
        conn = getattr(self, "_peer_conn", None)
        if conn is None:
            conn = http.client.HTTPSConnection("127.0.0.1", self.front.peer_port,
                                               context=self.front.peer_context, timeout=120)
        self._peer_conn = None
        try:
            conn.request(self.command, peer_path, headers=out)
            resp = conn.getresponse()
            if kind == "slow":
                time.sleep(fault["delay"])
            self.send_response(resp.status)
            for k, v in resp.getheaders():
                if k.lower() not in ("connection", "transfer-encoding", "date", "server", "keep-alive"):
                    self.send_header(k, v)
            self.end_headers()
            if head:
                resp.read()
                self._peer_conn = conn
                return
            if kind == "stall-body":
                return hostile.stall_mid_body(self, resp.read())
            piece = 512 if kind == "slow" else 1 << 20
            while True:
                data = resp.read(piece)
                if not data:
                    break
                self.wfile.write(data)
                if kind == "slow":
                    self.wfile.flush()
                    time.sleep(0.01)
            resp.read()
            self._peer_conn = conn
        finally:
            if self._peer_conn is None:
                conn.close()

    def finish(self):
        super().finish()
        if getattr(self, "_peer_conn", None) is not None:
            self._peer_conn.close()
            self._peer_conn = None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--peer-port", type=int, required=True)
    parser.add_argument("--peer-ca", required=True)
    args = parser.parse_args()
    front = Front(args.cert, args.key, args.peer_port, args.peer_ca).start()
    print(json.dumps({"port": front.port}), flush=True)
    try:
        sys.stdin.read()
    finally:
        front.stop()


if __name__ == "__main__":
    main()
