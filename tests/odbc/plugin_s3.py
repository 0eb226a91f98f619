"""pytest fixtures for results read from S3: s3rver behind the strict front (tests/fakes/s3peers.py),
with a server certificate signed by the emulator's test CA, so one "CertificatePath" serves both.

Fixtures
  s3_peers   session: the running peers, filled with the standard test objects; the emulator's
             storage keys (long-lived and the first temporary ones) are accepted by the front
  s3         per test: the peers with faults and request log reset, and an "aws" emulator account
             whose results are read from them (s3.use(odbc) writes the driver-wide S3 hosts)
"""

import json
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fakes"))
import s3peers  # noqa: E402

EMULATOR_KEYS = ("EMULATORACCESSKEY", "emulator-secret-key")
EMULATOR_TEMP_KEYS = 200


class S3Handle:
    def __init__(self, peers):
        self.peers = peers

    @property
    def front_port(self):
        return self.peers.front.port

    def driver_settings(self):
        return {"S3ServiceHost": "s3.localhost:%d" % self.front_port,
                "S3RegionalHost": "s3.{region}.localhost:%d" % self.front_port}

    def fault(self, kind, count=1, path="", delay=1.0):
        self.peers.control("fault", {"kind": kind, "count": count, "path": path, "delay": delay})

    def expire(self, access_key):
        self.peers.control("expire", {"access_key": access_key})

    def requests(self):
        return self.peers.control("requests")


@pytest.fixture(scope="session")
def s3_peers(test_ca, tmp_path_factory):
    peers = s3peers.S3Peers(str(tmp_path_factory.mktemp("s3")), ca_dir=test_ca).start()
    try:
        s3peers.fill_standard_buckets(peers)
        peers.control("credentials", {"access_key": EMULATOR_KEYS[0], "secret_key": EMULATOR_KEYS[1]})
        for k in range(1, EMULATOR_TEMP_KEYS + 1):
            peers.control("credentials", {"access_key": "EMULATORTEMPKEY%04d" % k,
                                          "secret_key": "emulator-temp-secret-%04d" % k,
                                          "session_token": "emulator-session-token-%04d" % k})
        yield peers
    finally:
        peers.stop()


@pytest.fixture
def s3(s3_peers, odbc, emulator):
    s3_peers.control("reset")
    emulator.account(provider="aws")
    handle = S3Handle(s3_peers)
    with odbc.driver_settings(**handle.driver_settings()):
        yield handle
