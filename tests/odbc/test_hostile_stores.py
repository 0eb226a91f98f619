"""Hostile object stores through unixODBC: result locations and listings that no real store sends
(far too long, endless, not listings at all) end the statement with an error naming what is wrong,
never a crash, unbounded memory or a result with rows missing; object names with "." and ".."
segments reach the store as the names they are; an answer with oversized headers is refused."""

import pyodbc
import pytest

from storage_rows import run

LONG = 100000        # bytes of a result location or a listed name, far over the limit of 8192
PAGE_PAD = 33 << 20  # blank bytes that make a listing page larger than the limit of 32 MiB
ENDLESS = 1500       # pages of a listing that always goes on: more than the limit of 1000


def connect(odbc):
    return odbc.connect("KelvaneHive", dsnless=True)


class Store:
    """How a test reaches one store kind: its fixture, the locations of a folder and of one file,
    what selects its listing requests, and how it is told to answer them."""

    def __init__(self, name, handle):
        self.name, self.handle = name, handle

    def folder(self, path="folder/"):
        if self.name == "s3":
            return ["s3://results/" + path.rstrip("/"), "s3://results/" + path]
        if self.name == "azure":
            return [self.handle.location("results", path.rstrip("/")), self.handle.location("results", path)]
        if self.name == "bmc":
            return ["oraclebmc://results@kvns/" + path.rstrip("/"), "oraclebmc://results@kvns/" + path]
        return ["swift://results.oracle/" + path]

    def single(self, path):
        if self.name == "s3":
            return ["s3://results/" + path]
        if self.name == "azure":
            return [self.handle.location("results", path)]
        if self.name == "bmc":
            return ["oraclebmc://results@kvns/" + path]
        return ["swift://results.oracle/" + path]

    def answer_listings(self, body, count=1, pad=0):
        where = {"s3": "prefix=", "azure": "comp=list", "bmc": "/o?", "opc": "format=json"}[self.name]
        if self.name in ("s3", "azure"):
            self.handle.peers.control("fault", {"kind": "answer", "count": count, "path": where, "body": body,
                                                "pad": pad})
        else:
            self.handle.fault("answer", path=where, count=count, body=body, pad=pad)


@pytest.fixture(params=["s3", "azure", "bmc", "opc"])
def store(request):
    return Store(request.param, request.getfixturevalue(request.param))


def failure(odbc, emulator, locations, tag):
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, locations, tag)
    return str(err.value)


def test_a_result_location_over_the_limit_is_an_error_not_a_crash(odbc, emulator, store):
    # The former location patterns recursed per character: this length overflowed the stack.
    locations = store.single("a" * LONG)
    text = failure(odbc, emulator, locations, "long_location_" + store.name)
    assert "is %d bytes long, over the limit of 8192 bytes" % len(locations[0]) in text, text
    # The message names the location once ("The result location the result location is ..." before).
    assert text.lower().count("result location") == 1, text


@pytest.mark.parametrize("location,shown", [
    ("nowhere://a\x01b\nc\rd", r"nowhere://a\x01b\nc\rd"),
    ("nowhere://\x1b[2Jcleared\x7f", r"nowhere://\x1b[2Jcleared\x7f"),
], ids=["line-ends-and-0x01", "terminal-escape"])
def test_a_location_in_a_message_shows_its_control_bytes_escaped(odbc, emulator, store, location, shown):
    # A location no store reads is quoted in the error: its control bytes were copied in as they
    # came, so a line end started a new line of the message.
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, [location], "control_location_" + store.name)
    text = err.value.args[1]
    assert shown in text, text
    assert not [c for c in text if ord(c) < 0x20 or ord(c) == 0x7f], text


def test_a_store_answer_quoted_in_a_message_shows_its_control_bytes_escaped(odbc, emulator, s3):
    # S3 quotes the start of an answer that is no listing; its control bytes were turned into spaces,
    # unlike every other text a storage message quotes.
    store = Store("s3", s3)
    store.answer_listings("<html>\x01<body>1\tx</body>\x1b[2J</html>")
    with connect(odbc) as conn:
        with pytest.raises(pyodbc.Error) as err:
            run(conn, emulator, store.folder(), "control_answer_s3")
    text = err.value.args[1]
    assert r'(it starts "<html>\x01<body>1\x09x</body>\x1b[2J</html>")' in text, text


# Listing pages per store kind: a page that is valid but padded, a page that always goes on, a page
# naming an object far over the name limit, and a page that is no listing at all.
PAGES = {
    "s3": {
        "valid": "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>",
        "endless": "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>folder/x{n}</Key>"
                   "<Size>0</Size></Contents></ListBucketResult>",
        "long-name": "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>folder/%s</Key>"
                     "<Size>4</Size></Contents></ListBucketResult>" % ("n" * LONG),
        "html": "<html><head><title>Sign in</title></head><body>1\tx</body></html>",
        "entry-without-name": "<ListBucketResult><IsTruncated>false</IsTruncated>"
                              "<Contents><Key>folder/part-00000</Key><Size>5</Size></Contents>"
                              "<Contents><Size>6</Size></Contents></ListBucketResult>",
    },
    "azure": {
        "valid": "<?xml version=\"1.0\"?><EnumerationResults><Blobs></Blobs><NextMarker/></EnumerationResults>",
        "endless": "<EnumerationResults><Blobs></Blobs><NextMarker>m{n}</NextMarker></EnumerationResults>",
        "long-name": "<EnumerationResults><Blobs><Blob><Name>folder/%s</Name><Properties>"
                     "<Content-Length>4</Content-Length></Properties></Blob></Blobs><NextMarker/>"
                     "</EnumerationResults>" % ("n" * LONG),
        "html": "<html><head><title>Sign in</title></head><body>1\tx</body></html>",
        "entry-without-name": "<EnumerationResults><Blobs><Blob><Properties><Content-Length>6</Content-Length>"
                              "</Properties></Blob></Blobs><NextMarker/></EnumerationResults>",
    },
    "bmc": {
        "valid": '{"objects": []}',
        "endless": '{"objects": [], "nextStartWith": "folder/x{n}"}',
        "long-name": '{"objects": [{"name": "folder/%s"}]}' % ("n" * LONG),
        "html": "<html><head><title>Sign in</title></head><body>1\tx</body></html>",
        "entry-without-name": '{"objects": [{"size": 6}]}',
    },
    "opc": {
        "valid": "[]",
        "endless": '[{"name": "folder/x{n}", "bytes": 0}]',
        "long-name": '[{"name": "folder/%s", "bytes": 4}]' % ("n" * LONG),
        "html": "<html><head><title>Sign in</title></head><body>1\tx</body></html>",
        "entry-without-name": '[{"bytes": 6}]',
    },
}

NOT_A_LISTING = {"s3": "is not a listing", "azure": "is not a listing", "bmc": "cannot be read",
                 "opc": "not a JSON array"}
NAMELESS = {"s3": "has no key", "azure": "has no name", "bmc": "without a name", "opc": "without a name"}
LISTING_CASES = [
    # (page, repetitions, padding, what the error says)
    ("valid", 1, PAGE_PAD, "over the limit of 32 MiB"),
    ("endless", ENDLESS, 0, "beyond the limit of 1000 pages"),
    ("long-name", 1, 0, "over the limit of 8192 bytes"),
    ("html", 1, 0, NOT_A_LISTING),
    ("entry-without-name", 1, 0, NAMELESS),
]


@pytest.mark.parametrize("page,count,pad,says", LISTING_CASES, ids=[c[0] for c in LISTING_CASES])
def test_a_listing_that_cannot_be_read_whole_is_an_error(odbc, emulator, store, page, count, pad, says):
    # Before, such pages were gathered whole whatever their size, followed for ever, or (S3) read as
    # an empty folder or a folder without the entries that had no key.
    store.answer_listings(PAGES[store.name][page], count=count, pad=pad)
    text = failure(odbc, emulator, store.folder(), "hostile_listing_" + store.name)
    assert (says if isinstance(says, str) else says[store.name]) in text, text


def test_an_answer_with_oversized_headers_is_refused_naming_the_limit(odbc, emulator, store):
    # libcurl refuses such a header line as "Out of memory"; the store's answer is refused instead.
    if store.name in ("s3", "azure"):
        store.handle.peers.control("fault", {"kind": "big-header", "count": 20})
    else:
        store.handle.fault("big-header", count=20)
    text = failure(odbc, emulator, store.single("single/part-0"), "big_header_" + store.name)
    assert "over the limit of 100 KiB a line or 256 KiB in all" in text, text
    assert "Out of memory" not in text


@pytest.mark.parametrize("kind", ["azure", "opc"])
def test_dot_segments_of_object_names_reach_the_store_as_names(odbc, emulator, request, kind):
    # A peer resolves "a/../b" in a raw path to "b": the driver would read another object's rows.
    handle = request.getfixturevalue(kind)
    if kind == "azure":
        peers = request.getfixturevalue("azure_peers")
        peers.request("PUT", "/results/dots/a/%2E%2E/b", body=b"1\tnamed\n", extra={"x-ms-blob-type": "BlockBlob"})
        peers.put_blob("results", "dots/b", b"2\tresolved\n")
        locations = [handle.location("results", "dots/a/../b")]
    else:
        handle.put_object("results", "dots/a/../b", b"1\x01named\n")
        handle.put_object("results", "dots/b", b"2\x01resolved\n")
        locations = ["swift://results.oracle/dots/a/"]
    with connect(odbc) as conn:
        assert run(conn, emulator, locations, "dots_" + kind) == [("1", "named")]
    paths = [p for p in (r["path"].split("?")[0] for r in handle.requests()) if "dots" in p]
    assert paths and all("/../" not in p and "%2E%2E" in p for p in paths), paths
