"""Fixtures for ODBC tests against the test engine: the kit's ODBC layer in a driver library of its
own (tests/testengine), registered in private odbcinst.ini/odbc.ini files."""
import os
import pathlib

import pytest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent


def _build_dir():
    return pathlib.Path(os.environ.get("KELVANE_BUILD_DIR", ROOT / "build"))


@pytest.fixture(scope="session")
def testengine_library():
    lib = _build_dir() / "tests" / "testengine" / "libkelvanetestengine.so"
    if not lib.exists():
        pytest.fail(f"test engine library not built: {lib}")
    return lib


@pytest.fixture(scope="session")
def testengine_ini(tmp_path_factory, testengine_library):
    """Private ini files naming the test engine driver and a DSN "KitTest". Threading = 1 as for the
    product driver: SQLCancel must reach a statement that is executing on another thread."""
    d = tmp_path_factory.mktemp("testengine_ini")
    # unixODBC 2.3.11's SQLCopyDesc keeps a lock of its own at Threading 1 and 2, so the descriptor
    # case also has a registration without driver-manager locks.
    (d / "odbcinst.ini").write_text(
        "[KelvaneTestEngine]\n"
        f"Driver = {testengine_library}\n"
        "Threading = 1\n\n"
        "[KelvaneTestEngineNoDMLocks]\n"
        f"Driver = {testengine_library}\n"
        "Threading = 0\n"
    )
    (d / "odbc.ini").write_text("[KitTest]\nDriver = KelvaneTestEngine\n\n"
                                "[KitTestNoDMLocks]\nDriver = KelvaneTestEngineNoDMLocks\n")
    return d


@pytest.fixture
def testengine_env(testengine_ini):
    """Points unixODBC in this process (and in children) at the test engine's ini files for one test."""
    values = {"ODBCSYSINI": str(testengine_ini), "ODBCINSTINI": "odbcinst.ini",
              "ODBCINI": str(testengine_ini / "odbc.ini")}
    old = {k: os.environ.get(k) for k in values}
    os.environ.update(values)
    yield dict(os.environ)
    for k, v in old.items():
        if v is None:
            os.environ.pop(k, None)
        else:
            os.environ[k] = v


@pytest.fixture
def kit(testengine_env):
    """A pyodbc connection to the test engine."""
    import pyodbc

    conn = pyodbc.connect("DSN=KitTest", autocommit=True)
    yield conn
    conn.close()


@pytest.fixture(scope="session")
def cclient():
    exe = _build_dir() / "tests" / "odbc" / "cclient" / "kit_cclient"
    if not exe.exists():
        pytest.fail(f"C client not built: {exe}")
    return exe
