"""The C client against the test engine through the driver manager: block fetch with row status,
SQLGetData in parts, descriptors, data at execution, parameter arrays, identifiers, state errors."""
import subprocess

import pytest

from childenv import driver_environ

CONN = "DSN=KitTest"


def run(cclient, env, *args, conn=CONN):
    proc = subprocess.run([str(cclient), conn, *args], env=driver_environ(env), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=60)
    assert proc.returncode == 0, proc.stdout
    return proc.stdout.splitlines()


def rows(lines):
    return [l for l in lines if l.startswith("row ")]


@pytest.mark.parametrize("query", ["SELECT ROWS 23", "SELECT ALLTYPES", "SELECT ROWS 0"])
@pytest.mark.parametrize("layout", ["col", "row"])
@pytest.mark.parametrize("rowset", [1, 5, 7, 10, 64])
def test_block_fetch_matches_getdata(cclient, testengine_env, query, layout, rowset):
    expected = rows(run(cclient, testengine_env, "getdata", query))
    lines = run(cclient, testengine_env, "block", query, layout, str(rowset))
    assert rows(lines) == expected
    fetches = [l.split() for l in lines if l.startswith("fetch ")]
    total = len({l.split()[1] for l in expected})
    assert fetches[-1] == ["fetch", "0", "end"]
    counts = [int(f[1]) for f in fetches[:-1]]
    assert sum(counts) == total
    assert all(c == rowset for c in counts[:-1])
    for f, n in zip(fetches[:-1], counts):
        statuses = [int(x) for x in f[2:]]
        assert statuses == [0] * n + [3] * (rowset - n)  # SQL_ROW_SUCCESS, then SQL_ROW_NOROW


def parts_expected(data, room):
    out, pos = [], 0
    while True:
        chunk = data[pos:pos + room]
        remaining = len(data) - pos
        state = "01004" if remaining > room else "00000"
        out.append("part %s %d %s" % (state, remaining, chunk.hex()))
        pos += len(chunk)
        if remaining <= room:
            break
    return out + ["part nodata"]


WIDE_UNITS = ["\u00e4", "\u20ac", "\U0001F600", "z"]


@pytest.mark.parametrize("col,ctype,bufsize,data,room", [
    (1, "char", 4, "0123456789".encode(), 3),
    (1, "char", 11, "0123456789".encode(), 10),
    (1, "char", 2, "0123456789".encode(), 1),
    (2, "wchar", 8, "".join(WIDE_UNITS[i % 4] for i in range(10)).encode("utf-16-le"), 6),
    (2, "wchar", 1000, "".join(WIDE_UNITS[i % 4] for i in range(10)).encode("utf-16-le"), 998),
    (3, "binary", 4, bytes(range(10)), 4),
    (3, "binary", 10, bytes(range(10)), 10),
])
def test_getdata_in_parts(cclient, testengine_env, col, ctype, bufsize, data, room):
    lines = run(cclient, testengine_env, "parts", "SELECT LONG 10", str(col), ctype, str(bufsize))
    assert lines == parts_expected(data, room)


def test_descriptors_are_the_store_of_bindings(cclient, testengine_env):
    # SQLCopyDesc inside unixODBC 2.3.11 leaves a driver-manager lock held at Threading 1, so this
    # case runs on a registration with Threading 0.
    assert run(cclient, testengine_env, "desc", conn="DSN=KitTestNoDMLocks") == [
        "descbound 1 4", "ardcount 1", "irdrec name 12 1", "irdcount 4", "irdset -1 HY016",
        "mine 2 name2 5", "implicitback 1", "descbound 3 4", "end 1", "disconnected 1"]


def test_data_at_execution(cclient, testengine_env):
    assert run(cclient, testengine_env, "dae") == [
        "execute 99", "needdata 1", "needdata 2", "needdata 3", "value1 hello world", "value2 0102ff",
        "value3 42", "badvalue -1 22018"]


def test_parameter_array_with_a_bad_set_and_an_ignored_one(cclient, testengine_env):
    assert run(cclient, testengine_env, "paramarray") == [
        "arrayexec 1 22018 processed 3 status 0 5 0 7", "diagrow 2",
        "row 1 1 1", "row 1 2 a", "row 2 1 3", "row 2 2 NULL"]


def test_metadata_id_makes_catalog_arguments_identifiers(cclient, testengine_env):
    assert run(cclient, testengine_env, "identifiers") == [
        "ident SALES 1", "ident sa% 0", 'ident "sales" 1', 'ident "SALES" 0', "identnull -1 HY009"]


def test_sequence_and_state_errors(cclient, testengine_env):
    assert run(cclient, testengine_env, "states") == [
        "fetchnoexec -1 HY010", "getdatabeforefetch -1 24000", "execwithopencursor -1 24000",
        "badcolumn -1 07009", "truncated 1 01004 5 na", "noindicator 0 00000", "badcast -1 22018",
        "prior -1 HY106", "closeclosed -1 24000", "nullnoindicator -1 22002", "maxlength 0 3 012",
        "cursordefault 1", "cursorname 1 01004 orders 13", "reservedname -1 34000"]


def test_native_sql(cclient, testengine_env):
    assert run(cclient, testengine_env, "nativesql", "SELECT {fn UCASE('a')}") == [
        "native 22 SELECT {fn UCASE('a')}", "nativew 22 SELECT {fn UCASE('a')}"]


def test_cancel_without_the_driver_manager(testengine_library):
    # kit_direct calls the test engine library itself: SQLCancel on an idle statement leaves its
    # cursor open (the next fetch returns row 2), and from a second thread it stops a running
    # execution with HY008 well before the execution would have ended. SQLDisconnect while a
    # statement runs on another thread is refused with HY010 and changes nothing; freeing a running
    # statement cancels it and returns once its execution has ended, also when it frees the statement
    # while the execution is still being prepared (the cancel is repeated until the execution ends,
    # well before its 20 s); statements freed while another thread executes and fetches on them are
    # all freed, the fetching thread sees an invalid handle at worst; a statement freed while another
    # thread disconnects is freed by one of them, and the disconnect is refused (HY010) only while
    # the free is in progress; cursor names set while other statements are freed are all set; an
    # application descriptor freed while another thread frees the statements using it is freed, and
    # so are they (the AddressSanitizer run of this test catches any use of freed memory).
    exe = testengine_library.parent.parent / "odbc" / "cclient" / "kit_direct"
    proc = subprocess.run([str(exe)], env=driver_environ(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout
    assert proc.stdout.splitlines() == [
        "connect 1", "before 1", "idlecancel 0", "after 0 2", "runningcancel 0", "cancelled -1 HY008 1", "usable 1",
        "busydisconnect -1 HY010", "afterdisconnect -1 HY008 1", "busyfree 0 1 -1 1", "freedagain -2",
        "freedwhilefetching 200", "freewhilepreparing 0 -1 1", "freeanddisconnect 300",
        "cursornameswhilefreeing 0", "descfreedwithusers 1000", "disconnect 0"]


@pytest.mark.parametrize("encoding,expected", [(None, "n\u00f6te1".encode("utf-8")), ("CP1252", b"n\xf6te1")])
def test_narrow_text_uses_the_driver_encoding(cclient, testengine_env, encoding, expected):
    env = dict(testengine_env)
    env.pop("KELVANE_TESTENGINE_ENCODING", None)
    if encoding:
        env["KELVANE_TESTENGINE_ENCODING"] = encoding
    proc = subprocess.run([str(cclient), CONN, "getdata", "SELECT ROWS 1"], env=driver_environ(env), stdout=subprocess.PIPE, timeout=60)
    assert proc.returncode == 0
    assert b"row 1 4 " + expected + b"\n" in proc.stdout
