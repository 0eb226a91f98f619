"""pytest fixtures for results read from Oracle object storage: the strict BMC and OPC fakes of
tests/fakes/oraclefakes.py over HTTPS, with the emulator's test certificate, so one
"CertificatePath" serves the service and the stores.

Fixtures
  oracle_keys  session: the account's RSA key pair and a second, unrelated one (PEM files)
  bmc_fake     session: the running BMC fake; bmc (per test): faults and log reset, an "oracle_bmc"
               emulator account whose key the fake accepts, "BMCObjectStorageHost" pointing at it
  opc_fake     session: the running OPC fake; opc (per test): faults, tokens and log reset, an
               "oracle_opc" emulator account whose "rest_api_endpoint" is the fake
"""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fakes"))
import oraclefakes  # noqa: E402

BMC_KEY_ID = ("ocid1.tenancy.oc1..kelvane", "ocid1.user.oc1..tester", "20:3b:97:13:55:1c:5b:0d")


class OracleKeys:
    def __init__(self, folder):
        self.path = os.path.join(folder, "account.pem")
        self.pem, self.n, self.e = oraclefakes.make_rsa_key(self.path)
        self.other_path = os.path.join(folder, "other.pem")
        self.other_pem, self.other_n, self.other_e = oraclefakes.make_rsa_key(self.other_path)


@pytest.fixture(scope="session")
def oracle_keys(tmp_path_factory):
    return OracleKeys(str(tmp_path_factory.mktemp("oraclekeys")))


@pytest.fixture(scope="session")
def bmc_fake(test_ca):
    fake = oraclefakes.BmcFake(os.path.join(test_ca, "server.pem"), os.path.join(test_ca, "server.key")).start()
    yield fake
    fake.stop()


@pytest.fixture(scope="session")
def opc_fake(test_ca):
    fake = oraclefakes.OpcFake(os.path.join(test_ca, "server.pem"), os.path.join(test_ca, "server.key")).start()
    yield fake
    fake.stop()


def bmc_storage_config(keys, pem=None):
    return {"tenant_id": BMC_KEY_ID[0], "user_id": BMC_KEY_ID[1], "key_finger_print": BMC_KEY_ID[2],
            "api_private_rsa_key": pem if pem is not None else keys.pem}


@pytest.fixture
def bmc(bmc_fake, oracle_keys, odbc, emulator):
    bmc_fake.reset()
    bmc_fake.clear_keys()
    bmc_fake.add_key("/".join(BMC_KEY_ID), oracle_keys.n, oracle_keys.e)
    emulator.account(provider="oracle_bmc", storage_config=bmc_storage_config(oracle_keys))
    with odbc.driver_settings(BMCObjectStorageHost=bmc_fake.expected_host):
        yield bmc_fake


def opc_storage_config(fake, password=None):
    return {"username": fake.user_name, "password": password or fake.password,
            "rest_api_endpoint": "https://127.0.0.1:%d" % fake.port}


@pytest.fixture
def opc(opc_fake, odbc, emulator):
    opc_fake.reset()
    emulator.account(provider="oracle_opc", storage_config=opc_storage_config(opc_fake))
    yield opc_fake
