"""pytest fixtures: the local service emulator and forwarding proxy (as subprocesses on free ports),
a throw-away CA, and private ODBC ini files that register the driver and one DSN per engine.

Fixtures
  test_ca        session: folder with cacert.pem (the test CA), server.pem/.key, other/cacert.pem
  emulator       a handle to the running emulator, reset before each test (see EmulatorHandle)
  proxy          a handle to the forwarding proxy, reset before each test (see ProxyHandle)
  odbc_env       session: the ini files, set in the environment (ODBCSYSINI, ODBCINI, KELVANEODBC_INI)
  odbc           per test: odbc_env with the emulator reset and the driver-wide settings restored
                 afterwards; odbc.connect("KelvaneHive", CLUSTER_LABEL="etl") opens a pyodbc
                 connection
"""

import contextlib
import json
import os
import secrets
import subprocess
import sys
import time
import urllib.request

import pytest

from childenv import driver_environ

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAKES = os.path.join(REPO, "tests", "fakes")
DRIVER_NAME = "Kelvane"
DSNS = {
    "KelvaneHive": {"DSI": "Hive", "CLUSTER_LABEL": "default"},
    "KelvaneSQLCommand": {"DSI": "SQLCommand", "CLUSTER_LABEL": "default"},
    "KelvaneSpark": {"DSI": "Spark", "CLUSTER_LABEL": "default", "APPID": "3001"},
    "KelvanePresto": {"DSI": "Presto", "CLUSTER_LABEL": "default", "CATALOG": "hive"},
}


def build_dir():
    return os.environ.get("KELVANE_BUILD_DIR", os.path.join(REPO, "build"))


def driver_library():
    return os.path.join(build_dir(), "libkelvaneodbc.so")


# The control requests must never go through a proxy named in the environment.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def _request(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with _opener.open(req, timeout=30) as resp:
        return json.loads(resp.read() or b"null")


def _start(argv, ready_file, log_file, timeout=20):
    if os.path.exists(ready_file):
        os.remove(ready_file)
    log = open(log_file, "ab")
    proc = subprocess.Popen([sys.executable] + argv + ["--ready-file", ready_file],
                            stdout=subprocess.DEVNULL, stderr=log, stdin=subprocess.DEVNULL)
    log.close()
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(ready_file):
            with open(ready_file) as f:
                return proc, json.load(f)
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    proc.kill()
    with open(log_file, errors="replace") as f:
        raise RuntimeError("%s did not start:\n%s" % (argv[0], f.read()[-4000:]))


def _stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class EmulatorHandle:
    """Scripts the emulator and reads its request log. Every method is one control request; the
    specs are those documented in tests/fakes/emulator.py (Fault, Script)."""

    def __init__(self, ports, token, ca_dir):
        self.http_port = ports["http"]
        self.https_port = ports["https"]
        self.token = token
        self.ca_dir = ca_dir
        self.control_url = "http://127.0.0.1:%d/_control/" % self.http_port

    def endpoint(self, scheme="https", host="127.0.0.1"):
        port = self.https_port if scheme == "https" else self.http_port
        return "%s://%s:%d" % (scheme, host, port)

    def control(self, method, what, body=None):
        return _request(method, self.control_url + what, body)

    def reset(self):
        self.control("POST", "reset")

    def requests(self, path=None, method=None, since=0):
        """Logged requests, oldest first; path is a regular expression searched in the path
        (without its leading "/")."""
        import re
        entries = self.control("GET", "log?since=%d" % since)["entries"]
        return [e for e in entries
                if (path is None or re.search(path, e["path"]))
                and (method is None or e["method"] == method)]

    def clear_log(self):
        self.control("DELETE", "log")

    def fault(self, **spec):
        return self.control("POST", "faults", spec)

    def script(self, **spec):
        return self.control("POST", "scripts", spec)

    def commands(self):
        return self.control("GET", "commands")

    def command(self, cid):
        return self.control("GET", "commands/%d" % cid)

    def account(self, token=None, **fields):
        if token is not None:
            fields["token"] = token
        return self.control("PUT", "account", fields)

    def settings(self, **values):
        return self.control("PUT", "settings", values)

    def add_schema(self, name, tables):
        """tables: {table: {"columns": [[name, engine type], ...], "rows": [[...], ...]}}."""
        return self.control("POST", "schemas", {"name": name, "tables": tables})

    def max_concurrent(self):
        """The most service requests served at once since the log was last cleared."""
        return self.control("GET", "log?since=%d" % (1 << 62))["max_concurrent"]


    def connections(self):
        """Client connections opened for service requests since the log was last cleared."""
        return self.control("GET", "log?since=%d" % (1 << 62))["connections"]

    def connections_used(self):
        """The distinct client connections that carried the logged requests."""
        return len({e["connection"] for e in self.requests()})

    def clear_faults(self):
        self.control("DELETE", "faults")


class ProxyHandle:
    def __init__(self, port):
        self.port = port
        self.url = "http://127.0.0.1:%d" % port

    def reset(self):
        _request("POST", self.url + "/_proxy/reset")
        self.require_auth(None, None)

    def require_auth(self, user, password, scheme="basic"):
        """scheme: "basic" or "digest", the HTTP authentication the proxy asks for."""
        _request("PUT", self.url + "/_proxy/config", {"user": user, "password": password, "scheme": scheme})

    def log(self):
        return _request("GET", self.url + "/_proxy/log")["entries"]


class OdbcEnv:
    """Private ini files: ODBCSYSINI/odbcinst.ini registers the driver as "Kelvane", ODBCINI holds
    one DSN per engine (see DSNS) pointing at the emulator over HTTPS, and KELVANEODBC_INI holds
    the driver-wide settings with "CertificatePath" at the test CA."""

    def __init__(self, folder, emulator, ca_dir):
        self.folder = folder
        self.emulator = emulator
        self.ca_dir = ca_dir
        self.odbcinst = os.path.join(folder, "odbcinst.ini")
        self.odbc_ini = os.path.join(folder, "odbc.ini")
        self.driver_ini = os.path.join(folder, "kelvaneodbc.ini")
        self.log_dir = os.path.join(folder, "logs")
        os.makedirs(self.log_dir, exist_ok=True)
        self.default_driver_settings = {"CertificatePath": ca_dir, "LogLevel": "0",
                                        "LogPath": self.log_dir}
        self.write_files()

    def dsn_settings(self, dsn):
        s = {"Driver": DRIVER_NAME, "ENDPOINT": self.emulator.endpoint("https"),
             "APITOKEN": self.emulator.token, "USE_S3": "0"}
        s.update(DSNS[dsn])
        return s

    def write_files(self):
        with open(self.odbcinst, "w") as f:
            f.write("[ODBC]\nTrace = No\n\n[%s]\nDescription = Kelvane ODBC driver\n"
                    "Driver = %s\nSetup = %s\n" % (DRIVER_NAME, driver_library(),
                                                   driver_library()))
        with open(self.odbc_ini, "w") as f:
            for dsn in DSNS:
                f.write("[%s]\n" % dsn)
                for k, v in self.dsn_settings(dsn).items():
                    f.write("%s = %s\n" % (k, v))
                f.write("\n")
        self.write_driver_settings(self.default_driver_settings)

    def write_driver_settings(self, values):
        with open(self.driver_ini, "w") as f:
            f.write("[Driver]\n")
            for k, v in values.items():
                f.write("%s = %s\n" % (k, v))

    @contextlib.contextmanager
    def driver_settings(self, **changes):
        """Changes driver-wide settings for the body of a with block (None removes one)."""
        values = dict(self.default_driver_settings)
        for k, v in changes.items():
            if v is None:
                values.pop(k, None)
            else:
                values[k] = v
        self.write_driver_settings(values)
        try:
            yield
        finally:
            self.write_driver_settings(self.default_driver_settings)

    def environ(self):
        return {"ODBCSYSINI": self.folder, "ODBCINI": self.odbc_ini,
                "KELVANEODBC_INI": self.driver_ini}

    def child_environ(self):
        """The environment of a program that loads the driver: these ini files, and in a sanitizer
        run the sanitizer runtimes the driver needs (see conftest.py)."""
        return driver_environ(**self.environ())

    def connection_string(self, dsn="KelvaneHive", **overrides):
        """"DSN=...;KEY=value;..." with overrides (None drops a key from the string, which does
        not remove it from the DSN; use driver_connection_string for that)."""
        parts = ["DSN=%s" % dsn] + ["%s=%s" % (k, v) for k, v in overrides.items()
                                    if v is not None]
        return ";".join(parts)

    def driver_connection_string(self, dsn="KelvaneHive", **overrides):
        """A DSN-less connection string with the settings of dsn, changed by overrides."""
        s = self.dsn_settings(dsn)
        s.pop("Driver")
        s.update(overrides)
        parts = ["DRIVER={%s}" % DRIVER_NAME] + ["%s=%s" % (k, v) for k, v in s.items()
                                                  if v is not None]
        return ";".join(parts)

    def connect(self, dsn="KelvaneHive", dsnless=False, timeout=0, **overrides):
        """A pyodbc connection; timeout (seconds, 0 = none) becomes the login time-out."""
        import pyodbc
        cs = (self.driver_connection_string(dsn, **overrides) if dsnless
              else self.connection_string(dsn, **overrides))
        return pyodbc.connect(cs, autocommit=True, timeout=timeout)


@pytest.fixture(scope="session")
def test_ca(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("ca"))
    subprocess.run(["bash", os.path.join(FAKES, "make_test_ca.sh"), folder], check=True)
    return folder


@pytest.fixture(scope="session")
def emulator_service(test_ca, tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("emulator"))
    token = "kv-test-" + secrets.token_hex(12)
    proc, ports = _start(
        [os.path.join(FAKES, "emulator.py"), "--token", token,
         "--cert", os.path.join(test_ca, "server.pem"), "--key", os.path.join(test_ca, "server.key"),
         "--data-dir", os.path.join(folder, "data")],
        os.path.join(folder, "ready.json"), os.path.join(folder, "emulator.log"))
    handle = EmulatorHandle(ports, token, test_ca)
    yield handle
    _stop(proc)


@pytest.fixture
def emulator(emulator_service):
    emulator_service.reset()
    return emulator_service


@pytest.fixture(scope="session")
def proxy_service(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("proxy"))
    proc, info = _start([os.path.join(FAKES, "proxy.py")], os.path.join(folder, "ready.json"),
                        os.path.join(folder, "proxy.log"))
    yield ProxyHandle(info["port"])
    _stop(proc)


@pytest.fixture
def proxy(proxy_service):
    proxy_service.reset()
    return proxy_service


@pytest.fixture(scope="session")
def odbc_env(emulator_service, test_ca, tmp_path_factory):
    env = OdbcEnv(str(tmp_path_factory.mktemp("odbc")), emulator_service, test_ca)
    saved = {k: os.environ.get(k) for k in env.environ()}
    os.environ.update(env.environ())
    yield env
    for k, v in saved.items():
        if v is None:
            os.environ.pop(k, None)
        else:
            os.environ[k] = v


@pytest.fixture
def odbc(odbc_env, emulator):
    odbc_env.write_driver_settings(odbc_env.default_driver_settings)
    yield odbc_env
    odbc_env.write_driver_settings(odbc_env.default_driver_settings)
