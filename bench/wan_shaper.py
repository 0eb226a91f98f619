"""A shaper of our own in front of a storage peer, on 127.0.0.1: a TCP relay that limits each
connection to a rate (bytes per second, toward the client, never ahead of it) and holds each answer
until the delay after its request (the local peer's own time overlaps the delay), so a local peer
behaves like an object store across a wide-area network.
TLS passes through untouched; a request is what the client sends after the peer last spoke (each
handshake flight and each HTTP request on a kept-alive connection pays the delay once).

    /usr/bin/python3 bench/wan_shaper.py --upstream PORT [--rate 25e6] [--delay 0.02] --ready FILE [--log FILE]

Each connection is relayed by a process of its own, so that connections never wait for each other
(one interpreter lock for all of them made some answers and requests late by milliseconds).
Writes the port it listens on to FILE, then relays until killed. With --log, writes a line per
request: "connection request peer answered last bytes" (monotonic seconds: the request's first
byte from the client, the answer's first byte from the peer, its first and last byte to the
client), so a run shows the achieved latency and rate and where connections sat idle."""

import argparse
import ctypes
import itertools
import os
import signal
import socket
import threading
import time


class Log:
    """Request lines to a file, whole lines from any relay process or thread (appended, a line per write)."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", buffering=1) if path else None

    def write(self, conn, rec):
        if self.file is None or rec is None or "last" not in rec:
            return
        with self.lock:
            self.file.write("%d %.6f %.6f %.6f %.6f %d\n" % (
                conn, rec["request"], rec["peer"], rec["answered"], rec["last"], rec["bytes"]))


SLICE = 32768  # bytes paced as one piece toward the client


def relay(client, upstream_port, rate, delay, log, conn):
    try:
        server = socket.create_connection(("127.0.0.1", upstream_port))
    except OSError:
        client.close()
        return
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    state = {"turn": True, "rec": None}

    def up():
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                if state["turn"]:
                    # A new request: the previous answer is complete.
                    state["turn"] = False
                    log.write(conn, state["rec"])
                    state["rec"] = {"request": time.monotonic(), "bytes": 0}
                server.sendall(data)
        except OSError:
            pass
        finally:
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def down():
        due = 0.0
        try:
            while True:
                data = server.recv(262144)
                if not data:
                    break
                state["turn"] = True
                rec = state["rec"]
                if rec is not None and "peer" not in rec:
                    # The answer reaches the client the delay after its request, the peer's own
                    # time on this host overlapping it rather than adding to it.
                    rec["peer"] = time.monotonic()
                    wait = rec["request"] + delay - rec["peer"]
                    if wait > 0:
                        time.sleep(wait)
                    rec["answered"] = due = time.monotonic()
                # Each slice leaves when the rate would have carried its last byte, counted on from
                # the start of the answer and from slice to slice (a late wake-up is made up, at
                # most one slice's worth, so the sleeps' overshoot does not lower the rate), never
                # ahead of the rate.
                due = max(due, time.monotonic() - SLICE / rate)
                for at in range(0, len(data), SLICE):
                    piece = data[at:at + SLICE]
                    due += len(piece) / rate
                    wait = due - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                    client.sendall(piece)
                if rec is not None:
                    rec["last"] = time.monotonic()
                    rec["bytes"] += len(data)
        except OSError:
            pass
        finally:
            try:
                client.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    t = threading.Thread(target=up, daemon=True)
    t.start()
    down()
    t.join()
    log.write(conn, state["rec"])
    client.close()
    server.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--upstream", type=int, required=True)
    ap.add_argument("--rate", type=float, default=25e6)
    ap.add_argument("--delay", type=float, default=0.02)
    ap.add_argument("--ready", required=True)
    ap.add_argument("--log")
    args = ap.parse_args()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(256)
    with open(args.ready + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(args.ready + ".tmp", args.ready)
    log = Log(args.log)
    # Children are reaped by the system; each ends with its connection, or with this process.
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    for conn in itertools.count():
        client, _ = listener.accept()
        if os.fork() == 0:
            listener.close()
            end_with_parent()
            try:
                relay(client, args.upstream, args.rate, args.delay, log, conn)
            finally:
                os._exit(0)
        client.close()


def end_with_parent():
    """Asks the kernel to end this child when the shaper ends (PR_SET_PDEATHSIG)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)
    if os.getppid() == 1:
        os._exit(0)


if __name__ == "__main__":
    main()
