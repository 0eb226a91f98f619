"""The Debian package as a user gets it: its layout and control files, the installed library
(stripped, small, linked only to what it calls), and the installed copy registered with odbcinst
from the package's template and queried with isql through a data source of the installed example.

The package is unpacked with dpkg -x into a private folder and registered in private ini files
(ODBCSYSINI, ODBCINI, KELVANEODBC_INI); nothing under /etc is touched. KELVANE_PACKAGE names the
.deb (scripts/test.sh builds it); without it these tests are skipped.
"""

import configparser
import glob
import os
import re
import subprocess

import pytest

PACKAGE = os.environ.get("KELVANE_PACKAGE", "")
LIBDIR = "usr/lib/x86_64-linux-gnu/odbc"
LIBRARY = LIBDIR + "/libkelvaneodbc.so"
TEMPLATE = "usr/share/kelvaneodbc/odbcinst.ini"
EXAMPLE_DSNS = "usr/share/kelvaneodbc/odbc.ini"
SETTINGS = "etc/kelvaneodbc.ini"
# The dialog helper's own package, built beside the driver's.
GTK_PACKAGE = (glob.glob(os.path.join(os.path.dirname(PACKAGE), "kelvaneodbc-gtk_*_amd64.deb")) or [""])[0] \
    if PACKAGE else ""
HELPER = "usr/libexec/kelvaneodbc/kelvaneodbc-dialogs"

pytestmark = pytest.mark.skipif(not PACKAGE, reason="KELVANE_PACKAGE names no package")


def run(argv, env=None, stdin="", check=True):
    full = dict(os.environ)
    full.update(env or {})
    p = subprocess.run(argv, input=stdin, capture_output=True, text=True, env=full, timeout=120)
    if check:
        assert p.returncode == 0, "%s: %s%s" % (argv, p.stdout, p.stderr)
    return p.stdout + p.stderr


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("package"))
    run(["dpkg-deb", "-x", PACKAGE, folder])
    run(["dpkg-deb", "-e", PACKAGE, os.path.join(folder, "DEBIAN")])
    return folder


def read(root, rel):
    with open(os.path.join(root, rel)) as f:
        return f.read()


def ini(text):
    parser = configparser.ConfigParser(interpolation=None, comment_prefixes=("#", ";"))
    parser.optionxform = str  # keep the keys' spelling
    parser.read_string(text)
    return parser


def test_layout_and_control_files(root):
    for rel in (LIBRARY, LIBDIR + "/KMessages", TEMPLATE, EXAMPLE_DSNS, "usr/share/kelvaneodbc/KMessages",
                SETTINGS, "usr/share/doc/kelvaneodbc/README.md"):
        assert os.path.isfile(os.path.join(root, rel)), rel
    template = ini(read(root, TEMPLATE))
    assert template.sections() == ["Kelvane"]
    assert template["Kelvane"]["Driver"] == "/" + LIBRARY
    # The same library is the setup entry point (ConfigDSN) for SQLConfigDataSource.
    assert template["Kelvane"]["Setup"] == "/" + LIBRARY
    assert template["Kelvane"]["Threading"] == "1"
    # The settings file is a conffile: an upgrade keeps the administrator's changes.
    assert read(root, "DEBIAN/conffiles").split() == ["/" + SETTINGS]
    depends = re.search(r"^Depends: (.*)$", read(root, "DEBIAN/control"), re.M).group(1)
    names = {d.strip().split(" ")[0] for d in depends.split(",")}
    assert {"odbcinst", "libodbcinst2", "libcurl4", "libssl3"} <= names, depends
    # Registered on configure, unregistered on removal, as Debian's ODBC drivers do.
    postinst, prerm = read(root, "DEBIAN/postinst"), read(root, "DEBIAN/prerm")
    assert 'odbcinst -i -d -f "/%s"' % TEMPLATE in postinst, postinst
    assert "odbcinst -u -d -n Kelvane" in prerm, prerm
    for script in ("postinst", "prerm"):
        run(["sh", "-n", os.path.join(root, "DEBIAN", script)])


def test_library_is_stripped_small_and_linked_only_to_what_it_calls(root):
    library = os.path.join(root, LIBRARY)
    assert os.path.getsize(library) < 3 * 1024 * 1024
    sections = run(["readelf", "-S", "-W", library])
    assert ".debug_info" not in sections and ".symtab" not in sections, sections
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(["readelf", "-d", library])))
    called = {"libcurl.so.4", "libcrypto.so.3", "libssl.so.3", "libodbcinst.so.2", "libstdc++.so.6",
              "libgcc_s.so.1", "libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}
    assert needed <= called, needed - called
    # The driver manager loads the driver; the driver never links it.
    assert "libodbc.so.2" not in needed
    # Its debug information is in the -dbgsym package, under the library's build id.
    build_id = re.search(r"Build ID: ([0-9a-f]+)", run(["readelf", "-n", library])).group(1)
    ddebs = glob.glob(os.path.join(os.path.dirname(PACKAGE), "kelvaneodbc-dbgsym_*.ddeb"))
    assert len(ddebs) == 1, ddebs
    listing = run(["dpkg-deb", "-c", ddebs[0]])
    assert "usr/lib/debug/.build-id/%s/%s.debug" % (build_id[:2], build_id[2:]) in listing, listing


def test_installed_copy_registers_and_runs_queries(root, emulator, tmp_path):
    folder = str(tmp_path)
    env = {"ODBCSYSINI": folder, "ODBCINI": os.path.join(folder, "odbc.ini"),
           "KELVANEODBC_INI": os.path.join(folder, "kelvaneodbc.ini")}
    # The template, with the library where dpkg -x put it.
    template = os.path.join(folder, "template.ini")
    with open(template, "w") as f:
        f.write(read(root, TEMPLATE).replace("/" + LIBRARY, os.path.join(root, LIBRARY)))
    out = run(["odbcinst", "-i", "-d", "-f", template], env)
    assert "Usage count increased to 1" in out, out
    assert "Kelvane" in run(["odbcinst", "-q", "-d"], env).split("\n")[0]

    # The installed example data source, pointed at the emulator (whose account has no storage).
    dsns = ini(read(root, EXAMPLE_DSNS))
    dsn = dsns["KelvaneHive"]
    dsn.update(ENDPOINT=emulator.endpoint("https"), APITOKEN=emulator.token, USE_S3="0")
    with open(env["ODBCINI"], "w") as f:
        dsns.write(f)
    settings = ini(read(root, SETTINGS))
    settings["Driver"]["CertificatePath"] = emulator.ca_dir
    with open(env["KELVANEODBC_INI"], "w") as f:
        settings.write(f)

    out = run(["isql", "-v", "-b", "-d|", "KelvaneHive"], env,
              stdin="SELECT id, name FROM default.customers ORDER BY id\n")
    rows = [l for l in out.splitlines() if re.match(r"^\d+\|", l)]
    assert rows and rows[0].startswith("1|"), out
    # Diagnostics carry the texts of the installed message file.
    out = run(["isql", "-v", "-k", "DSN=KelvaneHive;DSI=Foo"], env, check=False)
    assert 'Invalid DSI value "Foo"' in out, out

    run(["odbcinst", "-u", "-d", "-n", "Kelvane"], env)
    assert "Kelvane" not in read(folder, "odbcinst.ini")


def test_dialog_helper_is_a_package_of_its_own_and_the_driver_links_no_toolkit(root, tmp_path):
    assert GTK_PACKAGE, "no kelvaneodbc-gtk package beside " + PACKAGE
    folder = str(tmp_path)
    run(["dpkg-deb", "-x", GTK_PACKAGE, folder])
    listing = [l.split()[-1] for l in run(["dpkg-deb", "-c", GTK_PACKAGE]).splitlines() if not l.endswith("/")]
    assert listing == ["./" + HELPER], listing
    control = run(["dpkg-deb", "-f", GTK_PACKAGE])
    depends = re.search(r"^Depends: (.*)$", control, re.M).group(1)
    assert "libgtk-3-0" in {d.strip().split(" ")[0] for d in depends.split(",")}, depends
    # A server install needs no GTK: the driver only recommends the helper, and its library
    # links no toolkit (the helper does).
    driver_control = read(root, "DEBIAN/control")
    assert re.search(r"^Recommends: kelvaneodbc-gtk$", driver_control, re.M), driver_control
    assert "gtk" not in re.search(r"^Depends: (.*)$", driver_control, re.M).group(1)
    toolkit = re.compile(r"Shared library: \[lib(gtk|gdk|glib|gobject|gio|X11|xcb|wayland)", re.I)
    assert not toolkit.search(run(["readelf", "-d", os.path.join(root, LIBRARY)]))
    assert toolkit.search(run(["readelf", "-d", os.path.join(folder, HELPER)]))
    # Started by hand (no channel from the driver) it says what it is and stops.
    p = subprocess.run([os.path.join(folder, HELPER)], capture_output=True, text=True, timeout=30)
    assert p.returncode == 2 and "the driver starts it" in p.stderr
