"""Answers of a hostile store, shared by the store fakes (s3front, azurefront, oraclefakes).

trickle: a status line and headers, then the body one byte at a time every `delay` seconds (0.4 by
default): fast enough that a low-speed limit of 1 byte per second never fires, so only a limit on the
whole request (or the application's query timeout, or a cancel) ends it. A ranged request is answered
206 with a Content-Range naming exactly the range asked for; the body never completes. A HEAD gets
the headers alone.

stall_mid_body: the headers of a whole answer and the first half of its body, then nothing more on a
connection left open: only the client's low-speed limit, a time limit of its own, the query timeout or
a cancel ends the read. The fakes answer it to the request a "stall-body" fault names.

Endless listings are "answer" faults whose pages name one new object each ("{n}", see
peerprocess.crafted_body) and say that more follow. Names holding ENDLESS_PREFIX are objects of such
a listing: the fakes answer a HEAD of them, as the store would for a listed object.
"""

import re
import select
import time

ENDLESS_PREFIX = "endless-"
TRICKLE_SECONDS = 600  # the longest a trickle runs when the client stays
STALL_BODY_SECONDS = 600  # the longest a stalled body holds its connection when the client stays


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


def stall_mid_body(handler, body):
    """Sends the first half of body, whose headers (announcing all of it) handler has sent, then
    nothing more until the client closes the connection (or STALL_BODY_SECONDS pass)."""
    handler.close_connection = True
    try:
        handler.wfile.write(body[:len(body) // 2])
        handler.wfile.flush()
    except OSError:
        return
    end = time.monotonic() + STALL_BODY_SECONDS
    while time.monotonic() < end:
        # The client sends nothing more on this connection: readable means it closed it.
        try:
            readable, _, _ = select.select([handler.connection], [], [], 0.2)
        except (OSError, ValueError):
            return
        if readable:
            return
