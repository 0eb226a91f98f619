"""Setup input that must be neither injected into odbc.ini, cut, lost nor leaked, through unixODBC's
installer (SQLConfigDataSource -> ConfigDSN) and the driver manager, with private ini files."""

import glob
import os
import stat
import subprocess

import pytest

from test_setup import ODBC_ADD_DSN, ODBC_CONFIG_DSN, ODBC_REMOVE_DSN, PYTHON, SetupFiles


@pytest.fixture
def setup_files(tmp_path, emulator, test_ca):
    return SetupFiles(str(tmp_path), emulator, test_ca)


def connectable(s, name, *extra):
    """Attributes of a data source that connects to the emulator."""
    emu = s.emulator
    return ["DSN=" + name, "ENDPOINT=" + emu.endpoint("https"), "APITOKEN=" + emu.token, "CLUSTER_LABEL=default",
            "USE_S3=0"] + list(extra)


def test_setup_and_connection_test_logs_mask_every_credential(setup_files, tmp_path):
    s = setup_files
    logs = tmp_path / "logs"
    logs.mkdir()
    s.log_everything(str(logs))
    secrets = ["endpoint-secret", "proxy-secret", "pwd-secret", "token-secret", "proxy-pw-secret"]
    attrs = ["DSN=Masked", "ENDPOINT=https://alice:endpoint-secret@127.0.0.1:1/",
             "PROXY_HOST=bob:proxy-secret@127.0.0.1", "PROXY_PORT=1", "PWD=pwd-secret", "APITOKEN=token-secret",
             "PROXY_PASSWORD=proxy-pw-secret"]
    # The test button logs the settings it connects with; without a cluster label the test fails
    # before any request.
    script = "dialog 101\nclick 1008\nclick 2\ndialog 102\nclick 1\n"
    results = s.config((ODBC_ADD_DSN, attrs, 1, "KelvaneScripted"), script=script)
    assert results == [(0, [])], s.report_lines()
    assert s.report_lines()[:2] == ["shown 101", "shown 102"]
    text = "".join(open(f, errors="replace").read() for f in glob.glob(str(logs / "*")))
    assert "Testing connection using settings" in text and "ParseDSNAttribute" in text
    assert "https://***@127.0.0.1:1/" in text and "PWD=***" in text
    for secret in secrets + ["alice", "bob"]:
        assert secret not in text, secret


def test_a_secret_that_cannot_be_read_can_be_replaced(setup_files):
    s, emu = setup_files, setup_files.emulator
    assert s.config((ODBC_ADD_DSN, connectable(s, "Lost"))) == [(1, [])]
    key = os.path.join(s.user, ".kelvaneodbc.key")
    os.remove(key)  # the key that protected the token is lost
    stored = s.section(s.user_ini, "Lost")["APITOKEN"]

    # Other settings can still be changed; the token is kept as it was stored.
    assert s.config((ODBC_CONFIG_DSN, ["DSN=Lost", "DESCRIPTION=edited"])) == [(1, [])]
    section = s.section(s.user_ini, "Lost")
    assert section["APITOKEN"] == stored and section["DESCRIPTION"] == "edited"

    # A new token in the attributes replaces it.
    assert s.config((ODBC_CONFIG_DSN, ["DSN=Lost", "APITOKEN=" + emu.token])) == [(1, [])]
    assert s.section(s.user_ini, "Lost")["APITOKEN"] not in ("", stored)
    assert s.pyodbc_dbms("Lost") == "Hive"

    # The dialog opens with the field empty and says why; a token typed there is saved.
    os.remove(key)
    script = "dialog 101\nexpect 1025 \nenabled 1 0\ntype 1025 %s\nclick 1\n" % emu.token
    assert s.config((ODBC_CONFIG_DSN, ["DSN=Lost"], 1, "KelvaneScripted"), script=script) == [(1, [])]
    lines = s.report_lines()
    assert [l for l in lines if l.startswith("problem")] == []
    boxes = [l for l in lines if l.startswith("box ")]
    assert len(boxes) == 1 and "APITOKEN" in boxes[0] and "cannot be read" in boxes[0]
    assert s.pyodbc_dbms("Lost") == "Hive"


@pytest.mark.parametrize("attrs,named", [
    (["DSN=Ok", "DESCRIPTION=x\n[Evil]\nDriver=/tmp/evil.so"], '"DESCRIPTION"'),
    (["DSN=Ok", "DESCRIPTION=x\r[Evil]"], '"DESCRIPTION"'),
    (["DSN=Ok", "X\n[Evil]\nDriver=/tmp/evil.so"], '"X\\n[Evil]\\nDriver"'),
    (["DSN=Ok", "[Evil]=x"], '"[Evil]"'),
    (["DSN=Ok", "#Driver=x"], '"#Driver"'),
    (["DSN=Ok\nEvil"], '"DSN"'),
    (["DSN=Ok", "DESCRIPTION=" + "d" * 5000], '"DESCRIPTION" is 5000 bytes long'),
    # The protected form of a token is longer than the token.
    (["DSN=Ok", "APITOKEN=" + "t" * 800], '"APITOKEN" is 800 bytes long'),
])
@pytest.mark.parametrize("existing", [False, True])
def test_what_odbc_ini_cannot_hold_is_refused_and_nothing_is_written(setup_files, attrs, named, existing):
    s = setup_files
    request = ODBC_ADD_DSN
    if existing:
        assert s.config((ODBC_ADD_DSN, ["DSN=Ok", "DESCRIPTION=before"])) == [(1, [])]
        request = ODBC_CONFIG_DSN
    before = open(s.user_ini, "rb").read() if os.path.exists(s.user_ini) else None
    [(ok, errors)] = s.config((request, attrs))
    assert ok == 0
    assert len(errors) == 1 and errors[0][0] == 8 and named in errors[0][1], errors
    assert errors[0][1].startswith("Invalid keyword-value pairs.")
    after = open(s.user_ini, "rb").read() if os.path.exists(s.user_ini) else None
    assert after == before
    assert b"Evil" not in (after or b"")


def test_the_longest_values_the_file_holds_are_written_and_read_back_whole(setup_files):
    s = setup_files
    # A line of odbc.ini holds 999 bytes: "DESCRIPTION=" and 987 more; a token of 707 bytes
    # fits in its protected form.
    description, token = "d" * 987, "t" * 707
    assert s.config((ODBC_ADD_DSN, ["DSN=Long", "DESCRIPTION=" + description, "APITOKEN=" + token])) == [(1, [])]
    assert s.section(s.user_ini, "Long")["DESCRIPTION"] == description
    # Read back by the setup and written again unchanged.
    before = s.section(s.user_ini, "Long")
    assert s.config((ODBC_CONFIG_DSN, ["DSN=Long", "CATALOG=c"])) == [(1, [])]
    after = s.section(s.user_ini, "Long")
    assert after["DESCRIPTION"] == description and after["CATALOG"] == "c"
    # One byte more is refused.
    [(ok, errors)] = s.config((ODBC_CONFIG_DSN, ["DSN=Long", "DESCRIPTION=" + description + "d"]))
    assert ok == 0 and errors[0][0] == 8 and "DESCRIPTION" in errors[0][1]
    [(ok, errors)] = s.config((ODBC_CONFIG_DSN, ["DSN=Long", "APITOKEN=" + token + "t"]))
    assert ok == 0 and errors[0][0] == 8 and "no more than 707 bytes" in errors[0][1]
    assert s.section(s.user_ini, "Long") == after


@pytest.mark.parametrize("attrs,entries", [
    (["X=1\\DSN=Sales"], {"X": "1"}),
    # Not a list of pairs: the value keeps its backslashes, and "DSN=" still names the data source.
    (["DESCRIPTION=x\\y\\DSN=Sales"], {"DESCRIPTION": "x\\y\\DSN=Sales"}),
])
def test_attributes_separated_by_backslashes_name_the_data_source(setup_files, attrs, entries):
    s = setup_files
    assert s.config((ODBC_ADD_DSN, ["DSN=Sales", "DESCRIPTION=a\\b", "CATALOG=C:\\cat"])) == [(1, [])]
    section = s.section(s.user_ini, "Sales")
    assert section["DESCRIPTION"] == "a\\b" and section["CATALOG"] == "C:\\cat"
    assert s.config((ODBC_CONFIG_DSN, attrs)) == [(1, [])]
    section = s.section(s.user_ini, "Sales")
    assert {k: section.get(k) for k in entries} == entries
    assert s.config((ODBC_REMOVE_DSN, attrs)) == [(1, [])]
    assert s.section(s.user_ini, "Sales") is None


def plant_key(path, kind):
    if kind == "fifo":
        os.mkfifo(path, 0o600)
        return
    target = path
    if kind == "symlink":
        target = path + ".real"
        os.symlink(target, path)
    with open(target, "wb") as f:
        f.write(os.urandom(32))
    os.chmod(target, 0o644 if kind == "0644" else 0o600)


@pytest.mark.parametrize("kind,why", [
    ("fifo", "not a regular file"),
    ("0644", "mode"),
    ("symlink", "symbolic link"),
])
def test_a_key_file_that_is_not_safe_is_refused_without_blocking(setup_files, kind, why):
    s = setup_files
    key = os.path.join(s.user, ".kelvaneodbc.key")
    plant_key(key, kind)
    [(ok, errors)] = s.config((ODBC_ADD_DSN, ["DSN=Ok", "APITOKEN=secret"]))
    assert ok == 0
    assert errors[0][0] == 11 and key in errors[0][1] and why in errors[0][1], errors
    assert s.section(s.user_ini, "Ok") is None
    # The planted file is left as it was.
    assert stat.S_ISFIFO(os.lstat(key).st_mode) == (kind == "fifo")
    assert stat.S_ISLNK(os.lstat(key).st_mode) == (kind == "symlink")


# Counts the calls that read one value of an ini file through the installer library, made by the
# driver or the driver manager in the process it is preloaded into.
COUNTING_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
typedef int (*get_fn)(const char*, const char*, const char*, char*, int, const char*);
static long calls;
int SQLGetPrivateProfileString(const char* section, const char* key, const char* def, char* out, int size,
                               const char* file) {
    static get_fn real;
    if (!real) {
        /* The installer library is loaded with the driver manager, outside the global scope. */
        void* lib = dlopen("libodbcinst.so.2", RTLD_LAZY | RTLD_NOLOAD);
        real = (get_fn)dlsym(lib ? lib : RTLD_NEXT, "SQLGetPrivateProfileString");
    }
    if (section && key) ++calls;
    return real(section, key, def, out, size, file);
}
__attribute__((destructor)) static void report(void) {
    const char* path = getenv("KELVANE_TEST_COUNT_FILE");
    FILE* f = path ? fopen(path, "w") : NULL;
    if (f) {
        fprintf(f, "%ld\n", calls);
        fclose(f);
    }
}
"""

CONNECT = r"""
import pyodbc, sys
c = pyodbc.connect("DSN=" + sys.argv[1], autocommit=True)
c.cursor().execute("SELECT 1").fetchall()
c.close()
"""


def test_a_data_source_with_many_keys_is_read_in_one_pass(setup_files, tmp_path):
    s = setup_files
    attrs = [a for a in connectable(s, "Wide") if not a.startswith("CLUSTER_LABEL=")]
    assert s.config((ODBC_ADD_DSN, attrs)) == [(1, [])]
    # A key the connection needs comes last, after 2,000 others.
    with open(s.user_ini, "a") as f:
        f.write("".join("EXTRA_%04d=value %d\n" % (i, i) for i in range(2000)) + "CLUSTER_LABEL=default\n")
    shim, count = str(tmp_path / "count.so"), str(tmp_path / "count.txt")
    (tmp_path / "count.c").write_text(COUNTING_SHIM)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, str(tmp_path / "count.c"), "-ldl"], check=True)
    env = s.environ()
    env["LD_PRELOAD"] = (env.get("LD_PRELOAD", "") + " " + shim).strip()
    env["KELVANE_TEST_COUNT_FILE"] = count
    p = subprocess.run([PYTHON, "-c", CONNECT, "Wide"], capture_output=True, text=True, env=env, timeout=300)
    assert p.returncode == 0, p.stdout + p.stderr
    # The driver manager reads a few values of its own; reading the data source's keys one by one
    # would make a call for each of its 2,000 keys.
    assert int(open(count).read()) < 100
