"""pytest fixtures for results read from Azure blob storage: azurite behind the fault front
(tests/fakes/azurepeers.py), with a server certificate signed by the emulator's test CA, so one
"CertificatePath" serves both.

Fixtures
  azure_peers   session: the running peers, filled with the standard test blobs
  azure         per test: the front's faults, page size and request log reset, an "azure" emulator
                account whose storage configuration names the azurite account, and the driver-wide
                "AzureStorageDomain" pointing at the front
"""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fakes"))
import azurepeers  # noqa: E402


class AzureHandle:
    def __init__(self, peers):
        self.peers = peers

    @property
    def domain(self):
        return self.peers.domain()

    def location(self, container, path=None):
        loc = "wasb://%s@%s.blob.%s" % (container, azurepeers.ACCOUNT, self.domain)
        return loc if path is None else loc + "/" + path

    def fault(self, kind, count=1, path="", delay=1.0, skip=0, body=""):
        self.peers.control("fault", {"kind": kind, "count": count, "path": path, "delay": delay, "skip": skip,
                                     "body": body})

    def page_size(self, size):
        self.peers.control("page_size", {"size": size})

    def requests(self):
        return self.peers.control("requests")

    def storage_config(self, key=azurepeers.ACCOUNT_KEY):
        return {"account_name": azurepeers.ACCOUNT, "access_key": key}


@pytest.fixture(scope="session")
def azure_peers(test_ca, tmp_path_factory):
    peers = azurepeers.AzurePeers(str(tmp_path_factory.mktemp("azure")), test_ca).start()
    try:
        azurepeers.fill_standard_containers(peers)
        yield peers
    finally:
        peers.stop()


@pytest.fixture
def azure(azure_peers, odbc, emulator):
    azure_peers.control("reset")
    handle = AzureHandle(azure_peers)
    emulator.account(provider="azure", storage_config=handle.storage_config())
    with odbc.driver_settings(AzureStorageDomain=handle.domain):
        yield handle
