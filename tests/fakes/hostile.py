"""Answers of a hostile store, shared by the store fakes (s3front, azurefront, oraclefakes).

trickle: a status line and headers, then the body one byte at a time every `delay` seconds (0.4 by
default): fast enough that a low-speed limit of 1 byte per second never fires, so only a limit on the
whole request (or the application's query timeout, or a cancel) ends it. A ranged request is answered
206 with a Content-Range naming exactly the range asked for; the body never completes. A HEAD gets
the headers alone.

Endless listings: every page names one new object after the marker it was asked for and says that
more follow, so a client that follows pages without a bound never stops. ENDLESS_PREFIX starts the
names, so a fake can answer other requests for those objects (a HEAD) as well.
"""

import itertools
import re
import time

ENDLESS_PREFIX = "endless-"
TRICKLE_SECONDS = 600  # the longest a trickle runs when the client stays
_pages = itertools.count()


def trickle(handler, range_header="", delay=0.4, content_type="application/octet-stream"):
    """Answers handler's request with a body that arrives one byte every `delay` seconds."""
    m = re.match(r"bytes=(\d+)-(\d+)$", range_header or "")
    if m:
        first, last = int(m.group(1)), int(m.group(2))
        handler.send_response(206)
        handler.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, last + 1))
        length = last - first + 1
    else:
        handler.send_response(200)
        length = 1 << 20
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(length))
    handler.end_headers()
    handler.wfile.flush()
    if handler.command == "HEAD":
        return
    handler.close_connection = True
    end = time.monotonic() + TRICKLE_SECONDS
    try:
        for _ in range(length):
            if time.monotonic() > end:
                break
            handler.wfile.write(b"1")
            handler.wfile.flush()
            time.sleep(delay)
    except OSError:
        pass  # the client gave up: what the fault is for


def endless_name(prefix=""):
    """A new object name below prefix, after every name handed out before."""
    return "%s%s%012d" % (prefix, ENDLESS_PREFIX, next(_pages))


def s3_endless_page(prefix):
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><IsTruncated>true</IsTruncated>"
            "<Contents><Key>%s</Key><Size>2</Size></Contents></ListBucketResult>" % endless_name(prefix))


def azure_endless_page(prefix):
    name = endless_name(prefix)
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs><Blob><Name>%s</Name>"
            "<Properties><Content-Length>2</Content-Length></Properties></Blob></Blobs>"
            "<NextMarker>%s</NextMarker></EnumerationResults>" % (name, name))
