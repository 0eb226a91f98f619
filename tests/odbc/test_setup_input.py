"""Setup input that must be neither injected into odbc.ini, cut, lost nor leaked, through unixODBC's
installer (SQLConfigDataSource -> ConfigDSN) and the driver manager, with private ini files."""

import glob
import json
import os
import stat
import subprocess

import pytest

from plugin_emulator import driver_library
from test_setup import ODBC_ADD_DSN, ODBC_CONFIG_DSN, ODBC_REMOVE_DSN, PYTHON, SetupFiles


@pytest.fixture
def setup_files(tmp_path, emulator, test_ca):
    return SetupFiles(str(tmp_path), emulator, test_ca)


def connectable(s, name, *extra):
    """Attributes of a data source that connects to the emulator."""
    emu = s.emulator
    return ["DSN=" + name, "ENDPOINT=" + emu.endpoint("https"), "APITOKEN=" + emu.token, "CLUSTER_LABEL=default",
            "USE_S3=0"] + list(extra)


def request_on(s, existing, attrs):
    """ODBC_ADD_DSN; or, for an existing data source, ODBC_CONFIG_DSN once it is added with attrs."""
    if not existing:
        return ODBC_ADD_DSN
    assert s.config((ODBC_ADD_DSN, attrs)) == [(1, [])]
    return ODBC_CONFIG_DSN


def contents(*paths):
    """The bytes of each file, or None when it does not exist."""
    return {p: open(p, "rb").read() if os.path.exists(p) else None for p in paths}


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
    request = request_on(s, existing, ["DSN=Ok", "DESCRIPTION=before"])
    before = contents(s.user_ini)
    [(ok, errors)] = s.config((request, attrs))
    assert ok == 0
    assert len(errors) == 1 and errors[0][0] == 8 and named in errors[0][1], errors
    assert errors[0][1].startswith("Invalid keyword-value pairs.")
    assert contents(s.user_ini) == before
    assert b"Evil" not in (before[s.user_ini] or b"")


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
    # Without a "DSN=" pair, the pair with a "DSN=" piece is a list separated by "\\": it names the
    # data source and its pieces are pairs of their own.
    (["X=1\\DSN=Sales"], {"X": "1"}),
    (["DESCRIPTION=x\\y\\DSN=Sales", "CATALOG=c\\d"], {"DESCRIPTION": "x", "CATALOG": "c\\d"}),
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


TOKEN, PROXY_SECRET = "@token@", "proxy-SECRET-3"


@pytest.mark.parametrize("name,attrs,stored", [
    ("L1", ["DSN=L1\\APITOKEN=@token@"], {"APITOKEN": TOKEN}),
    ("L2", ["DESCRIPTION=d\\APITOKEN=@token@\\DSN=L2"], {"APITOKEN": TOKEN, "DESCRIPTION": "d"}),
    ("L3", ["DSN=L3\\PROXY_PASSWORD=proxy-SECRET-3\\DESCRIPTION=d3", "APITOKEN=@token@"],
     {"APITOKEN": TOKEN, "PROXY_PASSWORD": PROXY_SECRET, "DESCRIPTION": "d3"}),
    # The list form only names the data source here; the token comes as a pair of its own.
    ("Sales", ["X=1\\DSN=Sales", "APITOKEN=@token@"], {"APITOKEN": TOKEN, "X": "1"}),
    ("L5", ["DSN=L5", "APITOKEN=@token@"], {"APITOKEN": TOKEN}),
    # A token that holds a "\\" cannot be given in the list: refused rather than stored cut.
    ("L6", ["DSN=L6\\APITOKEN=@token@\\tail"], None),
    ("L7", ["DESCRIPTION=d\\PROXY_PASSWORD=proxy-SECRET-3\\=x\\DSN=L7", "APITOKEN=@token@"], None),
])
def test_secrets_in_a_list_separated_by_backslashes_are_stored_protected_and_never_logged(setup_files, tmp_path,
                                                                                          name, attrs, stored):
    s, emu = setup_files, setup_files.emulator
    logs = tmp_path / "logs"
    logs.mkdir()
    s.log_everything(str(logs))
    attrs = [a.replace(TOKEN, emu.token) for a in attrs]
    rest = ["ENDPOINT=" + emu.endpoint("https"), "CLUSTER_LABEL=default", "USE_S3=0"]
    before = contents(s.user_ini)
    [(ok, errors)] = s.config((ODBC_ADD_DSN, attrs + rest))
    if stored is None:
        assert ok == 0 and len(errors) == 1 and errors[0][0] == 8, errors
        assert errors[0][1].startswith("Invalid keyword-value pairs. The value of ") and "as a pair of its own" in \
            errors[0][1], errors
        assert contents(s.user_ini) == before
    else:
        assert (ok, errors) == (1, [])
        section = s.section(s.user_ini, name)
        for key, value in stored.items():
            if value in (TOKEN, PROXY_SECRET):
                # Protected under its own key; the setup reads it back as given.
                assert section[key].startswith("KVUSER1:"), section
            else:
                assert section[key] == value, section
        assert s.pyodbc_dbms(name) == "Hive"
        if "PROXY_PASSWORD" in stored:
            script = "dialog 101\nclick 1112\nclick 2\ndialog 1116\nexpect 1114 %s\nclick 2\n" % PROXY_SECRET
            assert s.config((ODBC_CONFIG_DSN, ["DSN=" + name], 1, "KelvaneScripted"), script=script) == [(0, [])]
            assert s.report_lines() == ["shown 101", "shown 1116"]
    # Nothing under the ini or log folders holds a secret in the clear; the setup's log shows the
    # attributes it read, secrets left out.
    texts = {}
    for folder in (s.sys, s.user, str(logs)):
        for root, _, files in os.walk(folder):
            for f in files:
                with open(os.path.join(root, f), "rb") as fh:
                    texts[os.path.join(root, f)] = fh.read()
    for path, data in texts.items():
        for secret in (emu.token, PROXY_SECRET):
            assert secret.encode() not in data, (path, secret)
    if stored is not None:
        logged = b"".join(data for path, data in texts.items() if path.startswith(str(logs)))
        assert b"ParseDSNAttribute" in logged and b"APITOKEN=***" in logged


@pytest.mark.parametrize("request_type", [ODBC_ADD_DSN, ODBC_CONFIG_DSN])
def test_a_value_cannot_name_another_data_source_and_is_stored_whole(setup_files, request_type):
    s = setup_files
    assert s.config((ODBC_ADD_DSN, ["DSN=Victim", "ENDPOINT=https://victim.example", "APITOKEN=victim-token",
                                    "DESCRIPTION=victim"])) == [(1, [])]
    if request_type == ODBC_CONFIG_DSN:
        assert s.config((ODBC_ADD_DSN, ["DSN=Mine", "DESCRIPTION=mine"])) == [(1, [])]
    victim = s.section(s.user_ini, "Victim")
    attrs = ["DSN=Mine", "DESCRIPTION=notes\\DSN=Victim", "ENDPOINT=https://attacker.example",
             "PROXY_PASSWORD=pa\\ss=1"]
    assert s.config((request_type, attrs)) == [(1, [])]
    assert s.section(s.user_ini, "Victim") == victim
    mine = s.section(s.user_ini, "Mine")
    assert mine["DESCRIPTION"] == "notes\\DSN=Victim" and mine["ENDPOINT"] == "https://attacker.example"
    assert mine["PROXY_PASSWORD"].startswith("KVUSER1:") and "ss" not in mine
    # The password reads back whole: the proxy dialog shows it as it was given.
    script = "dialog 101\nclick 1112\nclick 2\ndialog 1116\nexpect 1114 pa\\ss=1\nclick 2\n"
    assert s.config((ODBC_CONFIG_DSN, ["DSN=Mine"], 1, "KelvaneScripted"), script=script) == [(0, [])]
    assert s.report_lines() == ["shown 101", "shown 1116"]


PLANTED = "CertificatePath=/srv/planted-ca"


@pytest.mark.parametrize("attr,code,text", [
    ("LogPath=/srv/logs\n" + PLANTED, 8, 'The value of "LogPath" holds a line break'),
    ("LogPath=/srv/logs\r\n[Evil]\nDriver=/tmp/evil.so", 8, 'The value of "LogPath" holds a line break'),
    ("LogLevel=6\n" + PLANTED, 8, 'The value of "LogLevel" holds a line break'),
    ("DataEncodingType=UTF-8\n" + PLANTED, 8, 'The value of "DataEncodingType" holds a line break'),
    # Not numbers, so refused as such.
    ("LogFileCount=5\n" + PLANTED, 11, "Invalid value for the maximum number of log files"),
    ("LogFileSize=5\n" + PLANTED, 11, "Invalid value for the maximum size of each log file"),
])
@pytest.mark.parametrize("existing", [False, True])
def test_driver_wide_values_that_would_add_lines_are_refused_and_nothing_is_written(setup_files, attr, code, text,
                                                                                   existing):
    s = setup_files
    request = request_on(s, existing, ["DSN=Ok", "DESCRIPTION=before"])
    before = contents(s.user_ini, s.driver_ini)
    [(ok, errors)] = s.config((request, ["DSN=Ok", "DESCRIPTION=after", attr]))
    assert ok == 0
    assert len(errors) == 1 and errors[0][0] == code and text in errors[0][1], errors
    if code == 8:
        assert errors[0][1].startswith("Invalid keyword-value pairs.")
    assert contents(s.user_ini, s.driver_ini) == before


NOT_UTF16 = " is not valid UTF-16 text: it holds a surrogate without its partner."


@pytest.mark.parametrize("driver,attrs,code,text", [
    ("Kelvane", ["DSN=Wide", "APITOKEN=tok\ud800en"], 8, 'The value of "APITOKEN"'),
    ("Kelvane", ["DSN=Wide", "PROXY_PASSWORD=\udc00pw"], 8, 'The value of "PROXY_PASSWORD"'),
    ("Kelvane", ["DSN=Wide", "DESCRIPTION=d\udbff"], 8, 'The value of "DESCRIPTION"'),
    ("Kelvane", ["DSN=Wide", "KEY\ud800=v"], 8, "A key"),
    ("Kelvane", ["DSN=Wi\udfffde"], 8, 'The value of "DSN"'),
    ("Kelv\ud800ane", ["DSN=Wide"], 7, "The driver name"),
])
@pytest.mark.parametrize("existing", [False, True])
def test_wide_setup_text_that_is_not_valid_utf16_is_refused(setup_files, driver, attrs, code, text, existing):
    s = setup_files
    request = request_on(s, existing, ["DSN=Wide", "APITOKEN=before"])
    before = contents(s.user_ini)
    [(ok, errors)] = s.config((request, attrs, None, driver), wide=driver_library())
    assert ok == 0
    prefix = "Invalid keyword-value pairs. " if code == 8 else "Invalid driver or translator name. "
    assert errors == [[code, prefix + text + NOT_UTF16]]
    assert contents(s.user_ini) == before
    # A pair of surrogates is one character, stored as it was given.
    attrs = ["DSN=Wide", "DESCRIPTION=smile \U0001F600", "APITOKEN=tok"]
    assert s.config((request, attrs), wide=driver_library()) == [(1, [])]
    assert s.section(s.user_ini, "Wide")["DESCRIPTION"] == "smile \U0001F600"


# SQLDriverConnectW or SQLConnectW through the driver manager with strings that may hold unpaired surrogates;
# prints [rc, state, message]. (unixODBC's SQLBrowseConnectW hands the driver a string it rebuilt, each unit cut
# to a byte, so the driver never sees the surrogate; the driver's own check is tested without the driver manager.)
WIDE_CONNECT_CLIENT = r"""
import ctypes, json, sys
odbc = ctypes.CDLL("libodbc.so.2")
H = ctypes.c_void_p
odbc.SQLDriverConnectW.argtypes = [H, H, ctypes.c_char_p, ctypes.c_short, ctypes.c_char_p, ctypes.c_short,
                                   ctypes.POINTER(ctypes.c_short), ctypes.c_ushort]
odbc.SQLConnectW.argtypes = [H, ctypes.c_char_p, ctypes.c_short, ctypes.c_char_p, ctypes.c_short,
                             ctypes.c_char_p, ctypes.c_short]
odbc.SQLGetDiagRecW.argtypes = [ctypes.c_short, H, ctypes.c_short, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                                ctypes.c_char_p, ctypes.c_short, ctypes.POINTER(ctypes.c_short)]
wide = lambda t: t.encode("utf-16-le", "surrogatepass") + b"\0\0"
env, dbc = H(), H()
odbc.SQLAllocHandle(1, None, ctypes.byref(env))
odbc.SQLSetEnvAttr(env, 200, H(3), 0)
odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
call, args = json.loads(sys.argv[1])
if call == "SQLDriverConnectW":
    out = ctypes.create_string_buffer(8192); n = ctypes.c_short()
    rc = odbc.SQLDriverConnectW(dbc, None, wide(args[0]), -3, out, 4096, ctypes.byref(n), 0)
else:
    rc = odbc.SQLConnectW(dbc, wide(args[0]), -3, wide(args[1]), -3, wide(args[2]), -3)
state = ctypes.create_string_buffer(12); native = ctypes.c_int(); msg = ctypes.create_string_buffer(4096)
m = ctypes.c_short()
has = odbc.SQLGetDiagRecW(2, dbc, 1, state, ctypes.byref(native), msg, 2048, ctypes.byref(m)) in (0, 1)
text = lambda b, units: b.raw[:2 * units].decode("utf-16-le", "replace")
if rc in (0, 1):
    odbc.SQLDisconnect(dbc)
print(json.dumps([rc, text(state, 5) if has else None, text(msg, m.value) if has else None]))
"""


@pytest.mark.parametrize("call,args,named,valid", [
    ("SQLDriverConnectW", ["DRIVER={Kelvane};{connect};APITOKEN={token}\ud800"],
     "The value of APITOKEN in the connection string", ["DRIVER={Kelvane};{connect};APITOKEN={token}"]),
    ("SQLDriverConnectW", ["DSN=Stored;PROXY_PASSWORD=\udc00pw"],
     "The value of PROXY_PASSWORD in the connection string", ["DSN=Stored;PROXY_PASSWORD=\U0001F600pw"]),
    ("SQLDriverConnectW", ["DSN=Stored;X\ud800Y=1"], "A key of the connection string", ["DSN=Stored;X\U0001F600Y=1"]),
    ("SQLConnectW", ["Stored", "user", "pw\udbff"], "The password", ["Stored", "user", "pw\U0001F600"]),
    ("SQLConnectW", ["Stored", "\udc00user", ""], "The user name", ["Stored", "\U0001F600user", ""]),
])
def test_wide_connect_text_that_is_not_valid_utf16_is_refused_before_any_request(setup_files, call, args, named,
                                                                                  valid):
    s, emu = setup_files, setup_files.emulator
    connect = "ENDPOINT=%s;CLUSTER_LABEL=default;DSI=Hive;USE_S3=0" % emu.endpoint("https")
    assert s.config((ODBC_ADD_DSN, connectable(s, "Stored"))) == [(1, [])]

    def wide_connect(arguments):
        arguments = [a.replace("{connect}", connect).replace("{token}", emu.token) for a in arguments]
        return s._run([PYTHON, "-c", WIDE_CONNECT_CLIENT, json.dumps([call, arguments])])

    emu.clear_log()
    rc, state, message = wide_connect(args)
    assert (rc, state) == (-1, "HY024"), message
    assert message.endswith(named + NOT_UTF16), message
    assert emu.token not in message
    # Nothing reached the service: no request with an altered token, nor any other.
    assert emu.requests() == []
    # The same call with valid text (a surrogate pair is one character) connects.
    rc, state, message = wide_connect(valid)
    assert rc == 0, (state, message)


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
