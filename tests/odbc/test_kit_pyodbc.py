"""Runs kit_pyodbc_cases.py in a child pytest process whose environment points unixODBC at the test
engine (the driver manager caches its ini locations per process, and other tests in this process use
other ones)."""
import os
import subprocess
import sys

from childenv import driver_environ

HERE = os.path.dirname(os.path.abspath(__file__))


def test_statement_layer_through_pyodbc(testengine_env):
    env = driver_environ(testengine_env, KELVANE_KIT_CHILD="1")
    proc = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", os.path.join(HERE, "kit_pyodbc_cases.py")],
        cwd=HERE, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    print(proc.stdout)
    assert proc.returncode == 0, proc.stdout[-6000:]
