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


def test_lintian_finds_no_error_or_warning(root):
    # Lintian's own complaints about running as root are no tags; every E: or W: line is one.
    packages = [PACKAGE] + ([GTK_PACKAGE] if GTK_PACKAGE else [])
    out = run(["lintian", "--tag-display-limit", "0"] + packages, check=False)
    tags = [l for l in out.splitlines() if re.match(r"^[EW]: ", l)]
    assert tags == [], out
    # The fields lintian does not ask for but a multiarch library needs.
    assert re.search(r"^Multi-Arch: same$", read(root, "DEBIAN/control"), re.M)
    doc = read(root, "usr/share/doc/kelvaneodbc/README.md")
    # The installed documentation is the user's guide, not the developers' notes.
    assert doc.startswith("# Kelvane ODBC driver: user's guide") and "tests/fakes" not in doc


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
    doc = "./usr/share/doc/kelvaneodbc-gtk/"
    assert listing == ["./" + HELPER, doc + "changelog.gz", doc + "copyright"], listing
    assert re.search(r"^Description: setup dialogs of the Kelvane ODBC driver", run(["dpkg-deb", "-f", GTK_PACKAGE]), re.M)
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


README = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "README.md")


def readme_block(first_line):
    """The lines of the README's fenced block that starts with first_line (without that line)."""
    with open(README) as f:
        blocks = re.findall(r"```\w*\n(.*?)```", f.read(), re.S)
    for block in blocks:
        lines = [l.strip() for l in block.splitlines()]
        if lines and lines[0] == first_line:
            return [l for l in lines[1:] if l]
    raise AssertionError("README has no block starting with %r" % first_line)


def test_readme_steps_register_and_query_the_emulator(root, emulator, tmp_path):
    """The README's walk-through, with the package unpacked into a private root: the example data
    sources are copied and changed by exactly the lines the README gives, the settings file gets
    the README's CertificatePath line in place of the commented one, and the README's query runs."""
    folder = str(tmp_path)
    env = {"ODBCSYSINI": folder, "ODBCINI": os.path.join(folder, "odbc.ini"),
           "KELVANEODBC_INI": os.path.join(folder, "kelvaneodbc.ini")}
    readme = open(README).read()
    assert "cp /usr/share/kelvaneodbc/odbc.ini ~/.odbc.ini" in readme and "chmod 600 ~/.odbc.ini" in readme
    fill = lambda t: (t.replace("HTTPS_PORT", str(emulator.https_port)).replace("mytoken", emulator.token)
                      .replace("/tmp/kelvane-ca", emulator.ca_dir))

    # What the package's postinst runs, on the unpacked template.
    template = os.path.join(folder, "template.ini")
    with open(template, "w") as f:
        f.write(read(root, TEMPLATE).replace("/" + LIBRARY, os.path.join(root, LIBRARY)))
    run(["odbcinst", "-i", "-d", "-f", template], env)

    # ~/.odbc.ini: the example, with the README's lines put into [KelvaneHive].
    changes = dict(l.split(" = ", 1) for l in readme_block("# ~/.odbc.ini, section [KelvaneHive]"))
    lines, section, pending = [], None, dict(changes)
    for line in read(root, EXAMPLE_DSNS).splitlines() + ["[end]"]:
        m = re.match(r"^\[(.*)\]$", line)
        if m:
            if section == "KelvaneHive":
                lines.extend("%s = %s" % kv for kv in pending.items())
                pending = {}
            section = m.group(1)
        key = line.split("=", 1)[0].strip()
        if section == "KelvaneHive" and key in changes:
            line = "%s = %s" % (key, pending.pop(key))
        if line != "[end]":
            lines.append(line)
    with open(env["ODBCINI"], "w") as f:
        f.write(fill("\n".join(lines) + "\n"))

    # /etc/kelvaneodbc.ini: the commented CertificatePath line replaced by the README's.
    (certificate_line,) = readme_block('# /etc/kelvaneodbc.ini, the CertificatePath line without its ";"')
    settings, n = re.subn(r"^;CertificatePath = .*$", fill(certificate_line), read(root, SETTINGS), flags=re.M)
    assert n == 1
    with open(env["KELVANEODBC_INI"], "w") as f:
        f.write(settings)

    query = re.search(r'^\s*echo "(SELECT [^"]*)" \| isql -v -b KelvaneHive$', readme, re.M).group(1)
    out = run(["isql", "-v", "-b", "-d|", "KelvaneHive"], env, stdin=query + "\n")
    assert re.search(r"^1\|", out, re.M), out
