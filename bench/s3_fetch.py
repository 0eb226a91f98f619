"""Fetch benchmark for results stored in S3, one command:
    /usr/bin/python3 bench/s3_fetch.py [--build build] [--sizes 256,1024] [--via-front]

For each size (MiB) a result file of that size (8 columns of mixed types) is stored in a local
bucket of s3rver; the service emulator reports it as the "s3://" result of a command, and the rows
are fetched through unixODBC by pyodbc (fetchmany) and by the C client with column-wise block
fetch (bench/fetch_client.c). Prints rows per second and each client's peak resident memory, which
must stay flat as the result grows (the driver holds two 40 MiB ranges at a time: the one in use
and the one it reads ahead).

Beside each size, in the same run, the same object is downloaded by curl to /dev/null in the same
40 MiB ranges the driver asks for, one after the other, and the C client's time is printed
against it: "s3 <size>: driver/download time <x>" (median of the runs, interleaved).

By default the driver reads s3rver directly; --via-front puts the strict signature-checking front
(a Python process, slower) in between.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_common import (COLUMNS, FAKES, PYODBC_CODE, REPO, control, driver_environment, measure, result_rows,
                          start_emulator)

sys.path.insert(0, FAKES)
import s3peers  # noqa: E402

QUERY = "SELECT id, n, name, price, ratio, day, ts, flag FROM %s"
RANGE = 40 << 20  # the driver's range size


def curl_seconds(url, size, ca):
    """Seconds curl takes to download url to /dev/null in the driver's ranges, one after another."""
    t = time.monotonic()
    for start in range(0, size, RANGE):
        end = min(size, start + RANGE) - 1
        # The local peer serves unsigned reads; the driver signs its own (a few microseconds).
        subprocess.run(["curl", "-sSf", "-o", "/dev/null", "--cacert", ca, "--noproxy", "*",
                        "-r", "%d-%d" % (start, end), url], check=True)
    return time.monotonic() - t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--sizes", default="256,1024", help="result sizes in MiB, comma-separated")
    ap.add_argument("--via-front", action="store_true")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    client = os.path.join(build, "bench", "kelvane_fetch_client")
    work = tempfile.mkdtemp(prefix="kelvane-s3-bench-")
    peers = emu = None
    try:
        peers = s3peers.S3Peers(os.path.join(work, "s3")).start()
        peers.create_bucket("bench")
        emu, emu_port, token = start_emulator(work)
        if args.via_front:
            peers.control("credentials", {"access_key": "BENCHKEY", "secret_key": "bench-secret"})
            keys, port = ("BENCHKEY", "bench-secret"), peers.front.port
        else:
            keys, port = s3front_key(), peers.s3rver_port
        control(emu_port, "PUT", "account", {"provider": "aws", "account": {
            "id": 1, "storage_access_key": keys[0], "storage_secret_key": keys[1]}})
        driver_environment(work, build, "CertificatePath = %s\nS3ServiceHost = s3.localhost:%d\n" % (
            peers.ca_dir, port))
        conn = ("DRIVER={Kelvane};ENDPOINT=http://127.0.0.1:%d;APITOKEN=%s;DSI=Hive;CLUSTER_LABEL=default"
                % (emu_port, token))

        results = []
        summary = []
        for mib in [int(s) for s in args.sizes.split(",")]:
            size, rows, chunks = result_rows(mib << 20)
            key = "result-%d/000000_0" % mib
            peers.put_object_stream("bench", key, size, chunks)
            table = "bench_s3_%d" % mib
            control(emu_port, "POST", "scripts", {"match": table, "times": 0, "columns": COLUMNS,
                                                  "results": "", "inline": False,
                                                  "result_location": ["s3://bench/" + key]})
            url = "https://127.0.0.1:%d/bench/%s" % (port, key)
            ratios = []
            for run in range(args.runs):
                for name, argv in (("pyodbc", ["/usr/bin/python3", "-c", PYODBC_CODE, conn, QUERY % table]),
                                   ("C block fetch", [client, conn, QUERY % table, "1000"])):
                    if name == "pyodbc" and run > 0:
                        continue  # pyodbc once: its rate and memory, not the ratio
                    n, rate, rss = measure(argv)
                    if n != rows:
                        raise RuntimeError("%s read %d rows of %d" % (name, n, rows))
                    results.append((mib, size, name, n, rate, rss))
                    if name == "C block fetch":
                        driver = n / rate
                        ratios.append(driver / curl_seconds(url, size, os.path.join(peers.ca_dir, "cacert.pem")))
            summary.append("s3 %d MiB: driver/download time %.2f" % (mib, statistics.median(ratios)))
        print("%8s %14s %-14s %10s %12s %14s" % ("MiB", "bytes", "client", "rows", "rows/s", "peak RSS MiB"))
        for mib, size, name, n, rate, rss in results:
            print("%8d %14d %-14s %10d %12.0f %14.1f" % (mib, size, name, n, rate, rss))
        for line in summary:
            print(line)
    finally:
        if emu is not None:
            emu.terminate()
            emu.wait()
        if peers is not None:
            peers.stop()
        shutil.rmtree(work, ignore_errors=True)


def s3front_key():
    import s3front
    return s3front.PEER_KEY


if __name__ == "__main__":
    main()
