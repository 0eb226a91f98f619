"""A shaper of our own in front of a storage peer, on 127.0.0.1: a TCP relay that limits each
connection to a rate (bytes per second, toward the client) and holds each request for a delay
before the peer sees it, so a local peer behaves like an object store across a wide-area network.
TLS passes through untouched; a request is what the client sends after the peer last spoke (each
handshake flight and each HTTP request on a kept-alive connection pays the delay once).

    /usr/bin/python3 bench/wan_shaper.py --upstream PORT [--rate 25e6] [--delay 0.02] --ready FILE

Writes the port it listens on to FILE, then relays until killed."""

import argparse
import os
import socket
import threading
import time


def relay(client, upstream_port, rate, delay):
    try:
        server = socket.create_connection(("127.0.0.1", upstream_port))
    except OSError:
        client.close()
        return
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    state = {"turn": True}

    def up():
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                if state["turn"]:
                    state["turn"] = False
                    time.sleep(delay)
                server.sendall(data)
        except OSError:
            pass
        finally:
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def down():
        due = time.monotonic()
        try:
            while True:
                data = server.recv(262144)
                if not data:
                    break
                state["turn"] = True
                # Each piece leaves no earlier than the rate allows after the one before it.
                now = time.monotonic()
                start = max(due, now)
                if start > now:
                    time.sleep(start - now)
                client.sendall(data)
                due = start + len(data) / rate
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
    client.close()
    server.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--upstream", type=int, required=True)
    ap.add_argument("--rate", type=float, default=25e6)
    ap.add_argument("--delay", type=float, default=0.02)
    ap.add_argument("--ready", required=True)
    args = ap.parse_args()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(256)
    with open(args.ready + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(args.ready + ".tmp", args.ready)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=relay, args=(client, args.upstream, args.rate, args.delay), daemon=True).start()


if __name__ == "__main__":
    main()
