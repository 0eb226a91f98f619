"""What the storage peers of the tests share: an npm peer started as a child process on an ephemeral
port of 127.0.0.1 and stopped again, a TLS server run on a thread, and the control path of a front.

  server_certificate(folder, ...)      a server certificate signed by the test CA
  free_port()                          a port that was free on 127.0.0.1 a moment ago
  ensure_node_module(name)             runs "npm ci" in tests/fakes when node_modules lacks name
  start_listening(what, command, ...)  starts command(port) until one listens: (process, port)
  stop_process(process)                terminate, then kill after 10 seconds
  TlsServer(handler, cert, key)        a ThreadingHTTPServer over TLS on an ephemeral port
  front_control(ca, port, what, ...)   a call on a front's "/__front/" control path
"""

import http.client
import json
import os
import socket
import ssl
import subprocess
import threading
import time
from http.server import ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
NODE_MODULES = os.path.join(HERE, "node_modules")


def server_certificate(folder, stem, names, common_name, ca, ca_key):
    """A server certificate for the DNS names and 127.0.0.1, signed by the CA (ca, ca_key): folder's
    stem.pem and stem.key, made once. Returns (cert, key)."""
    key, csr, cert = (os.path.join(folder, stem + e) for e in (".key", ".csr", ".pem"))
    if os.path.exists(cert):
        return cert, key
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    ext = os.path.join(folder, stem + ".ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName="
                + ",".join("DNS:" + n for n in names) + ",IP:127.0.0.1\n")
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=" + common_name], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-CAserial", os.path.join(folder, stem + ".srl"), "-out", cert, "-days", "3", "-extfile", ext],
                   **quiet)
    return cert, key


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ensure_node_module(name):
    if not os.path.isdir(os.path.join(NODE_MODULES, name)):
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=HERE, check=True)


def wait_listening(process, port, seconds=30):
    """True once port accepts a connection; False when the process ends or time runs out."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def start_listening(what, command, env=None, attempts=5):
    """Starts command(port) on a fresh free port until the process listens there (another program may
    take the port between the probe and the start). Returns (process, port)."""
    for _ in range(attempts):
        port = free_port()
        process = subprocess.Popen(command(port), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        if wait_listening(process, port):
            return process, port
        process.kill()
        process.wait()
    raise RuntimeError("%s did not start" % what)


def stop_process(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class TlsServer:
    """handler served over TLS (cert, key) on 127.0.0.1 and an ephemeral port; start() runs it on a
    daemon thread. quiet_errors: a client that goes away mid-reply is not reported."""

    def __init__(self, handler, cert, key, quiet_errors=False):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        if quiet_errors:
            self.server.handle_error = lambda request, address: None
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = None

    def start(self):
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def front_control(ca, port, what, payload=None):
    """POSTs payload as JSON to "/__front/what" ("requests" is a GET) and returns the JSON answer."""
    conn = http.client.HTTPSConnection("127.0.0.1", port, context=ssl.create_default_context(cafile=ca), timeout=30)
    try:
        body = json.dumps(payload or {}).encode()
        conn.request("POST" if what != "requests" else "GET", "/__front/" + what, body=body,
                     headers={"Content-Type": "application/json"})
        return json.loads(conn.getresponse().read() or b"null")
    finally:
        conn.close()


def crafted_body(fault):
    """The body of an "answer" fault: its "body" with "{n}" replaced by the number of answers the
    fault has given (zero-padded, so each answer sorts after the one before: a listing that always
    goes on), and "pad" blank bytes after it (a page of any size, sent without holding it whole).
    Returns after the fault's "pause" seconds (a slow store's pages)."""
    time.sleep(float(fault.get("pause", 0)))
    text = fault.get("body", "").replace("{n}", "%09d" % fault.get("served", 0))
    return text.encode("utf-8"), int(fault.get("pad", 0))


def write_padded(wfile, body, pad):
    """Writes body and pad blank bytes; a client that stops reading part-way ends the answer."""
    try:
        wfile.write(body)
        piece = b" " * (1 << 20)
        while pad > 0:
            wfile.write(piece[:min(pad, len(piece))])
            pad -= len(piece)
    except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
        pass


# A header line far beyond what any client takes (the "big-header" faults).
BIG_HEADER_BYTES = 10 << 20


def send_big_header(handler):
    """Answers 200 with one header line of BIG_HEADER_BYTES; a client that refuses it part-way ends
    the answer."""
    try:
        handler.send_response(200)
        handler.send_header("x-big", "a" * BIG_HEADER_BYTES)
        handler.send_header("content-length", "0")
        handler.end_headers()
    except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
        handler.close_connection = True
