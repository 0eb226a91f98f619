"""pytest fixture: private ODBC ini files that register the driver, without the service emulator.

Fixture
  driver_files   per test: a folder with odbcinst.ini (driver "KelvaneTest" = build/libkelvaneodbc.so),
                 odbc.ini and kelvaneodbc.ini. Programs run through DriverFiles.run / .python /
                 .connect_error get them in their environment (ODBCSYSINI, ODBCINI, KELVANEODBC_INI).
                 The test process's own environment is left alone: the driver manager caches what it
                 read from ini files, so switching files inside one process is unreliable.
"""

import json
import os
import shutil
import subprocess

import pytest

from childenv import driver_environ

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEST_DRIVER = "KelvaneTest"
PYTHON = "/usr/bin/python3"  # the interpreter that has pyodbc


def build_dir():
    return os.environ.get("KELVANE_BUILD_DIR", os.path.join(REPO, "build"))


class DriverFiles:
    def __init__(self, folder):
        self.folder = str(folder)
        self.odbcinst = os.path.join(self.folder, "odbcinst.ini")
        self.odbc_ini = os.path.join(self.folder, "odbc.ini")
        self.driver_ini = os.path.join(self.folder, "kelvaneodbc.ini")
        self.log_dir = os.path.join(self.folder, "logs")
        os.makedirs(self.log_dir, exist_ok=True)
        self.library = os.path.join(build_dir(), "libkelvaneodbc.so")
        self.dsns = {}
        self.write_odbcinst()
        self.driver_settings()

    def write_odbcinst(self):
        with open(self.odbcinst, "w") as f:
            f.write("[ODBC]\nTrace = No\n\n[%s]\nDriver = %s\n" % (TEST_DRIVER, self.library))

    def use_library(self, path):
        """Registers another copy of the driver library (e.g. one without its message file)."""
        self.library = path
        self.write_odbcinst()

    def private_library_copy(self, with_messages):
        """A copy of the driver library in its own folder, with or without KMessages beside it."""
        folder = os.path.join(self.folder, "lib-%s" % ("msg" if with_messages else "nomsg"))
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(build_dir(), "libkelvaneodbc.so"), folder)
        if with_messages:
            shutil.copy(os.path.join(build_dir(), "KMessages"), folder)
        return os.path.join(folder, "libkelvaneodbc.so")

    def add_dsn(self, name, **keys):
        self.dsns[name] = dict(Driver=TEST_DRIVER, **keys)
        with open(self.odbc_ini, "w") as f:
            for dsn, values in self.dsns.items():
                f.write("[%s]\n" % dsn)
                for k, v in values.items():
                    f.write("%s = %s\n" % (k, v))
                f.write("\n")

    def driver_settings(self, **values):
        """Rewrites the [Driver] section of the driver-wide settings file."""
        with open(self.driver_ini, "w") as f:
            f.write("[Driver]\n")
            for k, v in values.items():
                f.write("%s = %s\n" % (k, v))

    def environ(self):
        return {"ODBCSYSINI": self.folder, "ODBCINI": self.odbc_ini, "KELVANEODBC_INI": self.driver_ini}

    def run(self, argv, stdin="", timeout=60):
        """Runs a program (isql, a python snippet) with these ini files; returns (rc, stdout+stderr)."""
        p = subprocess.run(argv, input=stdin, capture_output=True, text=True, env=driver_environ(**self.environ()),
                           timeout=timeout)
        return p.returncode, p.stdout + p.stderr

    def python(self, code, timeout=60):
        """Runs python code in a fresh process (so the driver reads its settings afresh)."""
        return self.run([PYTHON, "-c", code], timeout=timeout)


    def connect_error(self, conn_str, timeout=60):
        """Connects with pyodbc in a fresh process; returns (SQLSTATE, message), or (None, None) when
        the connect succeeded."""
        code = ("import json, pyodbc, sys\n"
                "try:\n"
                "    pyodbc.connect(sys.argv[1], autocommit=True).close()\n"
                "    print(json.dumps([None, None]))\n"
                "except pyodbc.Error as e:\n"
                "    print(json.dumps([e.args[0], e.args[1]]))\n")
        rc, out = self.run([PYTHON, "-c", code, conn_str], timeout=timeout)
        return tuple(json.loads(out.strip().splitlines()[-1]))


@pytest.fixture
def driver_files(tmp_path):
    return DriverFiles(tmp_path)
