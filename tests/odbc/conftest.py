# Fixtures live in plugin modules beside this file, one per area, so they can grow independently.
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))


def pytest_configure(config):
    # A sanitizer run preloads the sanitizer runtimes into this interpreter (the driver is
    # instrumented, Python is not). The helpers the tests start (emulator, proxy, curl, openssl)
    # must not load them; a program that loads the driver gets them back through
    # childenv.driver_environ. The controller of a parallel run (pytest-xdist) keeps them for the
    # workers it starts, which run the tests.
    xdist_controller = bool(getattr(config.option, "numprocesses", None)) and not hasattr(config, "workerinput")
    if os.environ.get("LD_PRELOAD") and not xdist_controller:
        os.environ["KELVANE_SANITIZER_PRELOAD"] = os.environ.pop("LD_PRELOAD")


pytest_plugins = ["plugin_emulator", "plugin_driver", "plugin_s3", "plugin_azure", "plugin_testengine",
                  "plugin_oracle", "plugin_desktop"]
