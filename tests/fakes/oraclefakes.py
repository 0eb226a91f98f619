"""Strict fakes of Oracle object storage for the tests, over HTTPS on 127.0.0.1 and ephemeral ports.

BmcFake: Oracle BMC Object Storage. Every request must carry an HTTP signature over "date",
"(request-target)" and "host" (RSA-SHA256, PKCS#1 v1.5) that verifies with the public key of a
registered key id ("tenant/user/fingerprint"); a wrong key, a date more than five minutes off, a
path or host other than the one signed, or a missing header is refused with 401. Listings come in
pages of at most 1000 objects with "nextStartWith" while more follow (each entry's "size" too when
"fields" names it); HEAD gives "Content-Length";
a ranged GET gives 206 with "Content-Range".

OpcFake: Oracle OPC storage (the OpenStack Swift API), which resolves "." and ".." segments of the raw
path as the web servers before Swift do. GET /auth/v1.0 with "X-Storage-User" and
"X-Storage-Pass" gives a token in "X-Auth-Token"; listings (?format=json&marker=&prefix=) are JSON
arrays of at most page_size entries, sent chunked (no Content-Length); an empty page is "[ ]" with a
line end. Tokens can be expired; requests with an unknown token get 401.

Both answer with lower-case header names (as HTTP/2 does). Faults, by the first request whose path
(as sent, percent-encoded) holds "path" and whose method is "method" (any when empty): "ignore-range" (200 with the whole object), "404", "500", "drop" (close without an
answer), "401" (the request is refused as unauthenticated), "stall" (no answer for STALL_SECONDS, then
closed), "late-500" (500 after LATE_SECONDS), and ranges other than asked: "short-range" (206 naming and holding one byte less),
"misplaced-range" (206 of the range from one byte later), "short-body" (206 naming the range but holding
one byte less, sent chunked), "big-header" (200 with a 10 MiB header line), and "answer" (200 with the
fault's "body", which may hold "{n}" and take "pad" blank bytes after it: peerprocess.crafted_body),
"trickle" (one byte every 0.4 s, see hostile.py), "grown" (the object has grown since it was listed: the
range asked for is answered 206 from the fault's "body", the object as it is now, with a Content-Range
whose total is "*"), "stall-body" (a ranged GET answered with its headers and half its body, then silence:
hostile.stall_mid_body). A BMC HEAD of an object that an endless listing
named (hostile.ENDLESS_PREFIX) is answered.
Every request is logged with its
verdict; secrets (keys, passwords, tokens, signatures) are never logged.

In-process: BmcFake(cert, key).start() ... stop(); the tests call put_object(), fault(), requests().
The emulator stores results through POST /__fake/put {"space", "bucket", "name", "data" (Base64)}:
"space" is the BMC namespace (ignored by the OPC fake).
"""

import base64
import hashlib
import json
import re
import subprocess
import threading
import time
import urllib.parse
from email.utils import parsedate_to_datetime
from http.server import BaseHTTPRequestHandler

import hostile
import peerprocess

MAX_SKEW_SECONDS = 5 * 60
BMC_PAGE = 1000
STALL_SECONDS = 60
LATE_SECONDS = 2
SHA256_DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")


# --- RSA in plain Python: key pairs from the openssl command line, PKCS#1 v1.5 verification ---

def make_rsa_key(path, bits=2048):
    """Writes a new RSA private key (PEM) to path and returns (pem text, n, e)."""
    subprocess.run(["openssl", "genrsa", "-out", path, str(bits)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read_rsa_key(path)


def read_rsa_key(path):
    text = subprocess.run(["openssl", "rsa", "-in", path, "-noout", "-text"], check=True,
                          capture_output=True, text=True).stdout
    modulus = re.search(r"modulus:\s*\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)
    n = int(re.sub(r"[\s:]", "", modulus), 16)
    e = int(re.search(r"publicExponent: (\d+)", text).group(1))
    with open(path) as f:
        return f.read(), n, e


def rsa_verify(n, e, message, signature):
    """RSASSA-PKCS1-v1_5 with SHA-256."""
    k = (n.bit_length() + 7) // 8
    if len(signature) != k:
        return False
    m = pow(int.from_bytes(signature, "big"), e, n)
    em = m.to_bytes(k, "big")
    t = SHA256_DIGEST_INFO + hashlib.sha256(message).digest()
    return em == b"\x00\x01" + b"\xff" * (k - len(t) - 3) + b"\x00" + t


def rsa_sign(key_path, message):
    """A signature made with the openssl command line, for requests the tests craft themselves."""
    out = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key_path], input=message, check=True,
                         capture_output=True).stdout
    return base64.b64encode(out).decode()


# --- the common server ---

class FakeServer(peerprocess.TlsServer):
    handler_class = None

    def __init__(self, cert, key):
        self.lock = threading.Lock()
        self.objects = {}   # (space, bucket) -> {name: bytes}
        self.faults = []
        self.log = []

        class Handler(self.handler_class):
            pass

        Handler.fake = self
        # A client that stops reading (a body it did not ask for) is not an error of the fake.
        super().__init__(Handler, cert, key, quiet_errors=True)

    def reset(self):
        with self.lock:
            self.faults = []
            self.log = []

    def put_object(self, bucket, name, data, space="ns"):
        with self.lock:
            self.objects.setdefault((space, bucket), {})[name] = bytes(data)

    def fault(self, kind, path="", count=1, method="", body="", pad=0, pause=0):
        with self.lock:
            self.faults.append({"kind": kind, "path": path, "count": count, "method": method, "body": body,
                                "pad": pad, "pause": pause, "served": 0})

    def take_fault(self, path, method):
        """The fault that hits this request (a copy), or None."""
        with self.lock:
            for f in self.faults:
                if f["count"] > 0 and f["path"] in path and f["method"] in ("", method):
                    f["count"] -= 1
                    f["served"] += 1
                    return dict(f)
        return None

    def requests(self):
        with self.lock:
            return list(self.log)


class FakeHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    fake = None

    def log_message(self, fmt, *args):
        pass

    def record(self, verdict, **extra):
        entry = {"method": self.command, "path": self.path, "range": self.headers.get("range", ""),
                 "verdict": verdict}
        entry.update(extra)
        with self.fake.lock:
            self.fake.log.append(entry)

    def reply(self, status, body=b"", headers=None, content_type="application/json", chunked=False):
        self.send_response(status)
        self.send_header("content-type", content_type)
        if chunked:
            self.send_header("transfer-encoding", "chunked")
        else:
            self.send_header("content-length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command == "HEAD":
            return
        if chunked:
            for i in range(0, len(body), 4096):
                piece = body[i:i + 4096]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.wfile.write(body)

    def error(self, status, code, message):
        self.reply(status, json.dumps({"code": code, "message": message}).encode())

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(2)
        except OSError:
            pass

    def do_POST(self):
        if self.path != "/__fake/put":
            return self.error(404, "NotFound", "no such control request")
        length = int(self.headers.get("content-length", "0"))
        doc = json.loads(self.rfile.read(length))
        self.fake.put_object(doc["bucket"], doc["name"], base64.b64decode(doc["data"]), doc.get("space", "ns"))
        self.reply(200, b"{}")

    def send_object(self, data, fault):
        """The object or a byte range of it, as the Range header asks."""
        m = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("range", ""))
        if fault == "ignore-range" or not m:
            self.record("whole" if m else "ok")
            return self.reply(200, data, content_type="application/octet-stream")
        first, last = int(m.group(1)), int(m.group(2))
        if fault == "grown":
            # A store that does not say how long the object is now.
            now = self.fault_entry["body"]
            now = now.encode() if isinstance(now, str) else now
            last = min(last, len(now) - 1)
            self.record("grown")
            return self.reply(206, now[first:last + 1], {"content-range": "bytes %d-%d/*" % (first, last)},
                              content_type="application/octet-stream")
        if first >= len(data):
            self.record("bad-range")
            return self.reply(416, b"", {"content-range": "bytes */%d" % len(data)})
        last = min(last, len(data) - 1)
        body_last, chunked = last, False
        if fault == "short-range":
            last = body_last = last - 1
        elif fault == "misplaced-range":
            first += 1
        elif fault == "short-body":
            body_last, chunked = last - 1, True
        elif fault == "stall-body":
            self.record("stall-body")
            self.send_response(206)
            self.send_header("content-type", "application/octet-stream")
            self.send_header("content-length", str(last - first + 1))
            self.send_header("content-range", "bytes %d-%d/%d" % (first, last, len(data)))
            self.end_headers()
            return hostile.stall_mid_body(self, data[first:last + 1])
        self.record(fault if fault in ("short-range", "misplaced-range", "short-body") else "ok")
        self.reply(206, data[first:body_last + 1], {"content-range": "bytes %d-%d/%d" % (first, last, len(data))},
                   content_type="application/octet-stream", chunked=chunked)

    def common_fault(self, fault):
        """Answers a fault that does not depend on the store; True when it did."""
        if fault == "drop":
            self.record("dropped")
            self.drop()
            return True
        if fault == "stall":
            # Accepts the request and never answers: only the client's own limit or cancel ends it.
            self.record("stalled")
            time.sleep(STALL_SECONDS)
            self.drop()
            return True
        if fault == "answer":
            self.record("answer")
            body, pad = peerprocess.crafted_body(self.fault_entry)
            self.send_response(200)
            self.send_header("content-type", "application/json")
            self.send_header("content-length", str(len(body) + pad))
            self.end_headers()
            peerprocess.write_padded(self.wfile, body, pad)
            return True
        if fault == "big-header":
            self.record("big-header")
            peerprocess.send_big_header(self)
            return True
        if fault == "trickle":
            self.record("trickle")
            hostile.trickle(self, self.headers.get("range", ""))
            return True
        if fault == "late-500":
            time.sleep(LATE_SECONDS)
            fault = "500"
        if fault in ("404", "500", "401"):
            self.record("fault-" + fault)
            self.error(int(fault), "Fault", "injected %s" % fault)
            return True
        return False


# --- Oracle BMC Object Storage ---

class BmcHandler(FakeHandler):
    def do_GET(self):
        self.handle_bmc()

    def do_HEAD(self):
        self.handle_bmc()

    def check_signature(self):
        """None when the request is signed correctly, else the reason."""
        auth = self.headers.get("authorization", "")
        fields = dict(re.findall(r'(\w+)="([^"]*)"', auth))
        if not auth.startswith("Signature ") or fields.get("version") != "1":
            return "no signature"
        if fields.get("headers") != "date (request-target) host" or fields.get("algorithm") != "rsa-sha256":
            return "wrong signature parameters"
        key = self.fake.keys.get(fields.get("keyId", ""))
        if key is None:
            return "unknown key id"
        date, host = self.headers.get("date"), self.headers.get("host")
        if not date or not host:
            return "date or host missing"
        try:
            skew = abs(time.time() - parsedate_to_datetime(date).timestamp())
        except (TypeError, ValueError):
            return "unreadable date"
        if skew > self.fake.max_skew:
            return "stale date"
        signing = "date: %s\n(request-target): %s %s\nhost: %s" % (date, self.command.lower(), self.path, host)
        try:
            signature = base64.b64decode(fields.get("signature", ""), validate=True)
        except ValueError:
            return "signature is not Base64"
        if not rsa_verify(key[0], key[1], signing.encode(), signature):
            return "signature does not verify"
        if host != self.fake.expected_host:
            return "signed for another host"
        return None

    def handle_bmc(self):
        fake = self.fake
        why = self.check_signature()
        if why:
            self.record("refused: " + why)
            return self.error(401, "NotAuthenticated", "The required information to complete authentication "
                                                       "was not provided or was incorrect.")
        self.fault_entry = fake.take_fault(self.path, self.command)
        fault = self.fault_entry["kind"] if self.fault_entry else None
        if self.common_fault(fault):
            return
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/")
        # "", "n", ns, "b", bucket, "o"[, object]: every segment percent-encoded, "/" in names too.
        if len(parts) not in (6, 7) or parts[1] != "n" or parts[3] != "b" or parts[5] != "o":
            self.record("bad path")
            return self.error(400, "InvalidParameter", "unexpected path")
        ns, bucket = urllib.parse.unquote(parts[2]), urllib.parse.unquote(parts[4])
        with fake.lock:
            store = dict(fake.objects.get((ns, bucket), {}))
        if len(parts) == 6:
            if self.command != "GET":
                return self.error(405, "MethodNotAllowed", "listing is GET")
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            prefix = query.get("prefix", [""])[-1]
            start = query.get("start", [""])[-1]
            names = sorted(n for n in store if n.startswith(prefix) and n >= start)
            fields = query.get("fields", [""])[-1].split(",")
            page = {"objects": [dict({"name": n}, **({"size": len(store[n])} if "size" in fields else {}))
                                for n in names[:BMC_PAGE]]}
            if len(names) > BMC_PAGE:
                page["nextStartWith"] = names[BMC_PAGE]
            self.record("ok")
            return self.reply(200, json.dumps(page).encode())
        name = urllib.parse.unquote(parts[6])
        if name not in store and hostile.ENDLESS_PREFIX in name:
            store[name] = b"1\n"
        if name not in store:
            self.record("missing")
            return self.error(404, "ObjectNotFound", "The object '%s' does not exist" % name)
        if self.command == "HEAD":
            self.record("ok")
            self.send_response(200)
            self.send_header("content-length", str(len(store[name])))
            self.end_headers()
            return
        self.send_object(store[name], fault)


class BmcFake(FakeServer):
    handler_class = BmcHandler

    def __init__(self, cert, key, expected_host=None):
        super().__init__(cert, key)
        self.keys = {}  # key id -> (n, e)
        self.expected_host = expected_host or "localhost:%d" % self.port
        # The oldest "date" accepted, in seconds; tests shorten it to show a stale signature.
        self.max_skew = MAX_SKEW_SECONDS

    def reset(self):
        super().reset()
        self.max_skew = MAX_SKEW_SECONDS

    def add_key(self, key_id, n, e):
        with self.lock:
            self.keys[key_id] = (n, e)

    def clear_keys(self):
        with self.lock:
            self.keys = {}


# --- Oracle OPC storage (Swift) ---

def resolve_dot_segments(path):
    """The path as a server that resolves "." and ".." segments (RFC 3986) reads it."""
    out = []
    segments = path.split("/")
    for i, segment in enumerate(segments):
        last = i == len(segments) - 1
        if segment in (".", ".."):
            if segment == ".." and len(out) > 1:
                out.pop()
            if last:
                out.append("")
            continue
        out.append(segment)
    return "/".join(out)


class OpcHandler(FakeHandler):
    def do_GET(self):
        fake = self.fake
        url = urllib.parse.urlsplit(self.path)
        # Like the web servers before Swift, the raw path's dot segments are resolved; encoded ones
        # ("%2E%2E") are part of the object's name.
        url = url._replace(path=resolve_dot_segments(url.path))
        if url.path == "/auth/v1.0":
            return self.authenticate()
        token = self.headers.get("x-auth-token", "")
        with fake.lock:
            valid = token in fake.tokens
        self.fault_entry = fake.take_fault(self.path, self.command)
        fault = self.fault_entry["kind"] if self.fault_entry else None
        if not valid:
            self.record("refused: token")
            return self.error(401, "Unauthorized", "This server could not verify that you are authorized.")
        if self.common_fault(fault):
            return
        parts = url.path.split("/")
        # "", "v1", account, container[, object...]
        if len(parts) < 4 or parts[1] != "v1" or urllib.parse.unquote(parts[2]) != fake.account:
            self.record("bad path")
            return self.error(404, "NotFound", "no such account")
        container = urllib.parse.unquote(parts[3])
        with fake.lock:
            store = dict(fake.objects.get(("ns", container), {}))
        if len(parts) == 4:
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            if query.get("format", [""])[-1] != "json":
                return self.error(400, "BadRequest", "format=json expected")
            prefix = query.get("prefix", [""])[-1]
            marker = query.get("marker", [""])[-1]
            names = sorted(n for n in store if n.startswith(prefix) and n > marker)[:fake.page_size]
            entries = [{"name": n, "bytes": len(store[n]), "hash": hashlib.md5(store[n]).hexdigest(),
                        "content_type": "application/octet-stream"} for n in names]
            self.record("ok")
            body = json.dumps(entries).encode() if entries else b"[ ]\n"
            return self.reply(200, body, chunked=True)
        name = urllib.parse.unquote("/".join(parts[4:]))
        if name not in store:
            self.record("missing")
            return self.error(404, "NotFound", "The resource could not be found.")
        self.send_object(store[name], fault)

    def authenticate(self):
        fake = self.fake
        user, password = self.headers.get("x-storage-user", ""), self.headers.get("x-storage-pass", "")
        if user != fake.storage_user or password != fake.password:
            self.record("auth refused")
            return self.reply(401, b"<html><h1>Unauthorized</h1></html>", content_type="text/html")
        with fake.lock:
            fake.issued += 1
            token = "AUTH_tk%04d" % fake.issued
            fake.tokens.add(token)
        self.record("auth ok")
        self.reply(200, b"", {"x-auth-token": token,
                              "x-storage-url": "https://127.0.0.1:%d/v1/%s" % (fake.port, fake.account)})


class OpcFake(FakeServer):
    handler_class = OpcHandler

    def __init__(self, cert, key, account="domain1", user="user1", password="opc-password", page_size=10000):
        super().__init__(cert, key)
        self.account = account
        self.storage_user = "%s:%s" % (account, user)
        self.user_name = "/%s/%s" % (account, user)  # as the service hands it out
        self.password = password
        self.page_size = page_size
        self.tokens = set()
        self.issued = 0

    def reset(self):
        super().reset()
        with self.lock:
            self.tokens = set()
            self.issued = 0
            self.page_size = 10000

    def expire_tokens(self):
        with self.lock:
            self.tokens = set()
