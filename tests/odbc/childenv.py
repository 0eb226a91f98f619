"""The environment of a child process that loads the driver (a python snippet with pyodbc, isql,
node, a C client, a nested pytest run).

A sanitizer run starts the tests with the sanitizer runtimes preloaded, because the driver is
instrumented and the programs that load it are not. conftest.py moves LD_PRELOAD aside into
KELVANE_SANITIZER_PRELOAD so that the helper programs the tests start (emulator, proxy, curl,
openssl) run without them; driver_environ puts it back for a program that loads the driver."""

import os

SANITIZER_PRELOAD = "KELVANE_SANITIZER_PRELOAD"


def driver_environ(base=None, **values):
    """A copy of base (default: this process's environment) with values set, and LD_PRELOAD set to
    the sanitizer runtimes in a sanitizer run."""
    env = dict(os.environ if base is None else base)
    env.update(values)
    if env.get(SANITIZER_PRELOAD):
        env["LD_PRELOAD"] = env[SANITIZER_PRELOAD]
    return env
