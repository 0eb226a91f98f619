"""The S3 peers of the tests: a test certificate authority, s3rver over HTTPS with virtual-host names
below "s3.localhost", and the strict front (s3front.py) before it.

s3rver 3.7.1 leaves the date out of the string to sign of header-signed version 2 requests, so it
cannot check real signatures; it runs with mismatched signatures allowed and the front checks every
signature instead.

As a module: S3Peers(workdir).start() ... stop(). As a program (for the C++ tests): prints one JSON
line with the ports and the certificate folder, then runs until its standard input is closed.
"""

import argparse
import concurrent.futures
import hashlib
import hmac
import base64
import http.client
import json
import os
import ssl
import subprocess
import sys
from email.utils import formatdate

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import peerprocess  # noqa: E402
import s3front  # noqa: E402

SERVER_NAMES = ["localhost", "s3.localhost", "*.s3.localhost", "s3.us-east-1.localhost", "s3.eu-west-1.localhost"]


def make_certificates(folder, ca_dir=None):
    """A server certificate for the S3 host names, signed by the CA in ca_dir (its "cacert.pem" and
    "ca.key", e.g. the service emulator's test CA, so one "CertificatePath" serves both), or by a
    new CA made in folder ("cacert.pem", the name the driver looks for)."""
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    ca_dir = ca_dir or folder
    ca_key, ca = os.path.join(ca_dir, "ca.key"), os.path.join(ca_dir, "cacert.pem")
    if not os.path.exists(ca_key):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                        "-days", "3", "-subj", "/CN=Kelvane S3 Test CA",
                        "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    cert, key = peerprocess.server_certificate(folder, "s3server", SERVER_NAMES, "localhost", ca, ca_key)
    return ca, cert, key


class S3Peers:
    def __init__(self, workdir, ca_dir=None):
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        self.ca, self.cert, self.key = make_certificates(workdir, ca_dir)
        self.ca_dir = os.path.dirname(self.ca)
        self.s3rver = None
        self.front = None
        self.s3rver_port = None

    def start(self):
        peerprocess.ensure_node_module("s3rver")
        data = os.path.join(self.workdir, "s3rver-data")
        os.makedirs(data, exist_ok=True)
        self.s3rver, self.s3rver_port = peerprocess.start_listening("s3rver", lambda port: [
            "node", os.path.join(peerprocess.NODE_MODULES, "s3rver", "bin", "s3rver.js"), "-d", data,
            "-a", "127.0.0.1", "-p", str(port), "--silent", "--key", self.key, "--cert", self.cert,
            "--service-endpoint", "localhost", "--allow-mismatched-signatures"])
        self.front = s3front.Front(self.cert, self.key, self.s3rver_port, self.ca).start()
        return self

    def stop(self):
        if self.front:
            self.front.stop()
        peerprocess.stop_process(self.s3rver)

    # --- direct access to s3rver, for filling buckets ------------------------------------------
    def _peer(self, method, path, body=None, resource=None):
        date = formatdate(usegmt=True)
        sts = s3front.string_to_sign(method, {"date": date}, resource or path)
        headers = {"Date": date, "Authorization": "AWS %s:%s" % (s3front.PEER_KEY[0],
                                                                 s3front.sign_v2(s3front.PEER_KEY[1], sts))}
        if body is not None:
            headers["Content-Length"] = str(len(body))
        conn = self._conn()
        try:
            conn.request(method, path, body=body, headers=headers)
            resp = conn.getresponse()
            data = resp.read()
            if resp.status >= 300:
                raise RuntimeError("s3rver %s %s: %d %s" % (method, path, resp.status, data[:300]))
            return data
        finally:
            conn.close()

    def _conn(self):
        ctx = ssl.create_default_context(cafile=self.ca)
        return http.client.HTTPSConnection("127.0.0.1", self.s3rver_port, context=ctx, timeout=300)

    def create_bucket(self, bucket):
        try:
            self._peer("PUT", "/" + bucket)
        except RuntimeError as e:
            if "BucketAlreadyOwnedByYou" not in str(e) and "BucketAlreadyExists" not in str(e):
                raise

    def put_object(self, bucket, key, data):
        import urllib.parse
        path = "/" + bucket + "/" + urllib.parse.quote(key, safe="/-_.~")
        self._peer("PUT", path, body=data, resource=path)

    def put_object_stream(self, bucket, key, size, chunks):
        """Uploads an object of the given size from an iterable of byte chunks."""
        import urllib.parse
        path = "/" + bucket + "/" + urllib.parse.quote(key, safe="/-_.~")
        date = formatdate(usegmt=True)
        sts = s3front.string_to_sign("PUT", {"date": date}, path)
        conn = self._conn()
        try:
            conn.putrequest("PUT", path)
            conn.putheader("Date", date)
            conn.putheader("Authorization", "AWS %s:%s" % (s3front.PEER_KEY[0],
                                                           s3front.sign_v2(s3front.PEER_KEY[1], sts)))
            conn.putheader("Content-Length", str(size))
            conn.endheaders()
            for c in chunks:
                conn.send(c)
            resp = conn.getresponse()
            resp.read()
            if resp.status >= 300:
                raise RuntimeError("upload of %s failed: %d" % (key, resp.status))
        finally:
            conn.close()

    # --- the front's control path --------------------------------------------------------------
    def control(self, what, payload=None):
        return peerprocess.front_control(self.ca, self.front.port, what, payload)


def fill_standard_buckets(peers):
    """The fixtures that the C++ tests read: see tests/s3/ for what they expect."""
    peers.create_bucket("results")
    peers.put_object("results", "single/part-0", b"".join(b"%d\trow %d\n" % (i, i) for i in range(1, 101)))
    peers.put_object("results", "nofinal/part-0", b"1\tone\n2\ttwo")
    peers.put_object("results", "odd/a&b c+d.txt", b"x\ty\n")
    peers.put_object("results", "data/has-message", b"1\t<Message>not an error</Message>\n")
    # A folder of more than one listing page: 1005 keys, every tenth empty, one with "&".
    def put(i):
        name = "folder/part-%05d" % i if i != 500 else "folder/part-00500&x"
        peers.put_object("results", name, b"" if i % 10 == 3 else b"%d\x01f%d\n" % (i, i))

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(put, range(1005)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--fill", action="store_true", help="create the standard test objects")
    args = parser.parse_args()
    peers = S3Peers(args.dir).start()
    try:
        if args.fill:
            fill_standard_buckets(peers)
        print(json.dumps({"s3rver_port": peers.s3rver_port, "front_port": peers.front.port,
                          "ca_dir": peers.ca_dir}), flush=True)
        sys.stdin.read()
    finally:
        peers.stop()


if __name__ == "__main__":
    main()
