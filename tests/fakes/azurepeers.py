"""The Azure blob peers of the tests: azurite (npm, pinned in package.json) over HTTPS on 127.0.0.1,
with production-style host names "{account}.blob.localhost", and the fault front (azurefront.py)
before it. Both use a server certificate for "*.blob.localhost" signed by the test CA, so one
"CertificatePath" serves the service emulator and the blob peers.

Names below "localhost" need no DNS: libcurl resolves every "*.localhost" name to the loopback
address itself, and the Python side here connects to 127.0.0.1 with the host name in the Host header.

As a module: AzurePeers(workdir, ca_dir).start() ... stop().
"""

import concurrent.futures
import http.client
import os
import ssl
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import azurefront  # noqa: E402
import peerprocess  # noqa: E402

SERVER_NAMES = ["localhost", "blob.localhost", "*.blob.localhost"]
# The storage account the emulator hands out, with its key (Base64, as the service gives it).
ACCOUNT = "kelvanetest"
ACCOUNT_KEY = "a2VsdmFuZS10ZXN0LWFjY291bnQta2V5LW5vdC1hLXJlYWwtc2VjcmV0LTAxMjM0NTY3ODk="


def make_certificates(folder, ca_dir):
    """A server certificate for the blob host names, signed by the CA in ca_dir ("cacert.pem",
    "ca.key", as make_test_ca.sh writes them)."""
    ca_key, ca = os.path.join(ca_dir, "ca.key"), os.path.join(ca_dir, "cacert.pem")
    cert, key = peerprocess.server_certificate(folder, "blobserver", SERVER_NAMES, "blob.localhost", ca, ca_key)
    return ca, cert, key


class AzurePeers:
    def __init__(self, workdir, ca_dir):
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        self.ca, self.cert, self.key = make_certificates(workdir, ca_dir)
        self.azurite = None
        self.front = None
        self.azurite_port = None

    def start(self):
        peerprocess.ensure_node_module("azurite")
        data = os.path.join(self.workdir, "azurite-data")
        os.makedirs(data, exist_ok=True)
        env = dict(os.environ, AZURITE_ACCOUNTS="%s:%s" % (ACCOUNT, ACCOUNT_KEY))
        self.azurite, self.azurite_port = peerprocess.start_listening("azurite", lambda port: [
            "node", os.path.join(peerprocess.NODE_MODULES, "azurite", "dist", "src", "blob", "main.js"),
            "--blobHost", "127.0.0.1", "--blobPort", str(port), "--location", data,
            "--cert", self.cert, "--key", self.key, "--silent", "--disableTelemetry"], env=env)
        self.front = azurefront.Front(self.cert, self.key, self.azurite_port, self.ca, {ACCOUNT: ACCOUNT_KEY}).start()
        return self

    def stop(self):
        if self.front:
            self.front.stop()
        peerprocess.stop_process(self.azurite)

    def domain(self):
        """The "AzureStorageDomain" under which the front serves the account's blobs."""
        return "localhost:%d" % self.front.port

    # --- direct access to azurite, for filling containers ------------------------------------
    def request(self, method, path, query="", body=None, extra=None, body_size=None):
        headers = dict(extra or {})
        if body is not None or body_size is not None:
            headers["Content-Length"] = str(len(body) if body is not None else body_size)
        signed = azurefront.signed_headers(method, ACCOUNT, ACCOUNT_KEY, path, query, headers)
        conn = http.client.HTTPSConnection("127.0.0.1", self.azurite_port,
                                           context=ssl.create_default_context(cafile=self.ca), timeout=300)
        try:
            conn.putrequest(method, path + ("?" + query if query else ""), skip_host=True)
            conn.putheader("Host", "%s.blob.localhost:%d" % (ACCOUNT, self.azurite_port))
            for k, v in signed.items():
                conn.putheader(k, v)
            conn.endheaders()
            if body is not None:
                conn.send(body)
            elif body_size is not None:
                return conn  # the caller sends the body and reads the answer
            resp = conn.getresponse()
            data = resp.read()
            if resp.status >= 300:
                raise RuntimeError("azurite %s %s: %d %s" % (method, path, resp.status, data[:300]))
            return data
        finally:
            if body_size is None:
                conn.close()

    def create_container(self, name):
        try:
            self.request("PUT", "/" + name, "restype=container")
        except RuntimeError as e:
            if "ContainerAlreadyExists" not in str(e):
                raise

    def put_blob(self, container, name, data):
        path = "/%s/%s" % (container, urllib.parse.quote(name, safe="/-_.~"))
        self.request("PUT", path, body=data, extra={"x-ms-blob-type": "BlockBlob"})

    def put_blob_stream(self, container, name, size, chunks):
        path = "/%s/%s" % (container, urllib.parse.quote(name, safe="/-_.~"))
        conn = self.request("PUT", path, extra={"x-ms-blob-type": "BlockBlob"}, body_size=size)
        try:
            for c in chunks:
                conn.send(c)
            resp = conn.getresponse()
            resp.read()
            if resp.status >= 300:
                raise RuntimeError("upload of %s failed: %d" % (name, resp.status))
        finally:
            conn.close()

    # --- the front's control path ------------------------------------------------------------
    def control(self, what, payload=None):
        return peerprocess.front_control(self.ca, self.front.port, what, payload)


FOLDER_BLOBS = 250


def fill_standard_containers(peers):
    """The blobs the tests read: one file, a folder of many blobs (every tenth empty, one name with
    "&" and a space), a file without a final line end."""
    peers.create_container("results")
    peers.put_blob("results", "single/part-0", b"".join(b"%d\trow %d\n" % (i, i) for i in range(1, 101)))
    peers.put_blob("results", "nofinal/part-0", b"1\tone\n2\ttwo")
    peers.put_blob("results", "odd/a&b c+d.txt", b"x\ty\n")
    peers.put_blob("results", "empty/part-0", b"")
    peers.create_container("other")
    peers.put_blob("other", "part-0", b"o1\tother one\no2\tother two\n")

    def put(i):
        name = "folder/part-%05d" % i if i != 500 else "folder/part-00500&x y"
        peers.put_blob("results", name, b"" if i % 10 == 3 else b"%d\x01f%d\n" % (i, i))

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(put, range(FOLDER_BLOBS)))
