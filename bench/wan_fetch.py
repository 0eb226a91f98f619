"""Stored results across a wide-area network, one command:
    /usr/bin/python3 bench/wan_fetch.py [--build build] [--stores s3,azure,bmc] [--runs 3]

Each store (the S3 peer, azurite, the strict BMC fake) sits behind a shaper of our own on 127.0.0.1
(bench/wan_shaper.py): each connection is limited to 25 MB/s and each request is answered after
20 ms. Per store two results are read through unixODBC by the C client with column-wise block
fetch (bench/fetch_client.c): one file of 1 GiB (case "1GiB") and a folder of 1,000 small files
(case "folder", 1 MiB each). In the same run, interleaved, curl downloads the same objects through
the same shaper on one connection, one request after another ("single-stream"). Prints rows/s
and peak memory per store and case, and, medians of the runs:
    wan <store> <case>: driver/single-stream download time <x>
    wan <store> <case>: driver/ideal time <x>
    wan <store> <case>: peak <N> MiB
where the ideal is the bytes at the combined rate of the driver's connections in flight
("RangesInFlight") plus one request (the listing, or the size of the one file). Beside them, from
the shapers' request logs of the driver's runs (--shaper-log DIR keeps them):
    wan <store> <case>: shaper measured latency <ms> ms, rate <MB/s> MB/s per connection
the mean time from a request to its answer and the rate each connection achieved, so a figure can
be checked against the nominal 20 ms and 25 MB/s the ideal assumes.
"""

import argparse
import base64
import concurrent.futures
import email.utils
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

from bench_common import COLUMNS, FAKES, REPO, control, driver_environment, measure, result_rows, start_emulator

sys.path.insert(0, FAKES)
import azurefront  # noqa: E402
import azurepeers  # noqa: E402
import oraclefakes  # noqa: E402
import s3peers  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
QUERY = "SELECT id, n, name, price, ratio, day, ts, flag FROM %s"
KEY_ID = ("ocid1.tenancy.oc1..bench", "ocid1.user.oc1..bench", "11:22:33:44")


def start_shaper(work, name, upstream, rate, delay, log):
    ready = os.path.join(work, "shaper-%s.port" % name)
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "wan_shaper.py"), "--upstream", str(upstream),
                             "--rate", str(rate), "--delay", str(delay), "--ready", ready, "--log", log])
    for _ in range(400):
        if os.path.exists(ready):
            break
        time.sleep(0.05)
    with open(ready) as f:
        return proc, int(f.read())


def curl_seconds(config):
    """Seconds curl takes for the requests of a config file (one connection, one after another)."""
    t = time.monotonic()
    subprocess.run(["curl", "-K", config], check=True)
    return time.monotonic() - t


def write_config(path, requests, ca):
    """A curl config: each request (url, headers) to /dev/null, options apart with --next."""
    with open(path, "w") as f:
        for i, (url, headers) in enumerate(requests):
            if i:
                f.write("next\n")
            f.write('silent\nshow-error\nfail\ncacert = "%s"\nnoproxy = "*"\n' % ca)
            f.write('url = "%s"\noutput = "/dev/null"\n' % url)
            for k, v in headers.items():
                f.write('header = "%s: %s"\n' % (k, v.replace("\\", "\\\\").replace('"', '\\"')))


def bmc_sign(key_path, text):
    out = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key_path], input=text.encode(),
                         capture_output=True, check=True).stdout
    return base64.b64encode(out).decode()


def shaper_figures(log, spans):
    """What the shaper delivered to the driver's requests in its runs: the mean time from a request
    to its answer, and the rate of the answers' bytes on each connection (answers of 64 KiB and
    more, from their first byte to their last)."""
    latency, seconds, size = [], 0.0, 0
    with open(log) as f:
        for line in f:
            conn, request, peer, answered, last, n = line.split()
            request, answered, last, n = float(request), float(answered), float(last), int(n)
            if not any(start <= request <= end for start, end in spans):
                continue
            latency.append(answered - request)
            if n >= 65536:
                seconds += last - answered
                size += n
    if not latency or not seconds:
        return "nothing"
    return "latency %.1f ms, rate %.2f MB/s per connection" % (1e3 * statistics.mean(latency), size / seconds / 1e6)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--stores", default="s3,azure,bmc")
    ap.add_argument("--cases", default="1GiB,folder")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size-mib", type=int, default=1024, help="size of the one-file result")
    ap.add_argument("--files", type=int, default=1000, help="files of the folder result")
    ap.add_argument("--file-kib", type=int, default=1024, help="size of each file of the folder")
    ap.add_argument("--rate", type=float, default=25e6, help="bytes per second of each connection")
    ap.add_argument("--delay", type=float, default=0.02, help="seconds before each request is answered")
    ap.add_argument("--in-flight", type=int, default=4, help="the driver's RangesInFlight")
    ap.add_argument("--shaper-log", help="directory to keep the shapers' request logs in (see wan_shaper.py)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    client = os.path.join(build, "bench", "kelvane_fetch_client")
    stores = args.stores.split(",")
    cases = args.cases.split(",")
    work = tempfile.mkdtemp(prefix="kelvane-wan-bench-")
    procs = []
    s3 = az = bmc = emu = None
    try:
        ca = os.path.join(work, "ca")
        subprocess.run(["bash", os.path.join(FAKES, "make_test_ca.sh"), ca], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cacert = os.path.join(ca, "cacert.pem")
        cert, key = os.path.join(ca, "server.pem"), os.path.join(ca, "server.key")
        one_size, one_rows, one_chunks = result_rows(args.size_mib << 20, b"\t")
        file_data = b"".join(result_rows(args.file_kib << 10, b"\x01")[2])
        file_rows = file_data.count(b"\n")
        names = ["folder/part-%05d" % i for i in range(args.files)]
        expect = {"1GiB": (one_size, one_rows), "folder": (len(file_data) * args.files, file_rows * args.files)}
        shaped = {}
        accounts = {}
        locations = {}
        single = {}  # (store, case) -> curl config

        def shaper_log(name):
            return os.path.join(args.shaper_log or work, "shaper-%s.log" % name)

        def shape(name, upstream):
            """The port of a new shaper before upstream."""
            proc, port = start_shaper(work, name, upstream, args.rate, args.delay, shaper_log(name))
            procs.append(proc)
            return port

        def upload(put_stream, put):
            """The one-file result and the folder into the bucket or container "bench"."""
            put_stream("bench", "one/part-0", one_size, one_chunks)
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                list(pool.map(lambda n: put("bench", n, file_data), names))

        if "s3" in stores:
            s3 = s3peers.S3Peers(os.path.join(work, "s3"), ca).start()
            s3.create_bucket("bench")
            upload(s3.put_object_stream, s3.put_object)
            port = shape("s3", s3.s3rver_port)
            shaped["s3"] = "S3ServiceHost = s3.localhost:%d\n" % port
            import s3front
            accounts["s3"] = {"provider": "aws", "account": {
                "id": 1, "storage_access_key": s3front.PEER_KEY[0], "storage_secret_key": s3front.PEER_KEY[1]}}
            locations[("s3", "1GiB")] = ["s3://bench/one/part-0"]
            locations[("s3", "folder")] = ["s3://bench/folder", "s3://bench/folder/"]
            base = "https://127.0.0.1:%d/bench/" % port
            single[("s3", "1GiB")] = [(base + "one/part-0", {})]
            single[("s3", "folder")] = [(base + n, {}) for n in names]

        if "azure" in stores:
            az = azurepeers.AzurePeers(os.path.join(work, "azure"), ca).start()
            az.create_container("bench")
            upload(az.put_blob_stream, az.put_blob)
            port = shape("azure", az.azurite_port)
            domain = "localhost:%d" % port
            shaped["azure"] = "AzureStorageDomain = %s\n" % domain
            accounts["azure"] = {"provider": "azure", "storage_config": {
                "account_name": azurepeers.ACCOUNT, "access_key": azurepeers.ACCOUNT_KEY}}
            loc = "wasb://bench@%s.blob.%s/" % (azurepeers.ACCOUNT, domain)
            locations[("azure", "1GiB")] = [loc + "one/part-0"]
            locations[("azure", "folder")] = [loc + "folder", loc + "folder/"]
            base = "https://%s.blob.localhost:%d" % (azurepeers.ACCOUNT, port)

            def azure_get(name):
                path = "/bench/" + urllib.parse.quote(name, safe="/-_.~")
                return (base + path, azurefront.signed_headers("GET", azurepeers.ACCOUNT, azurepeers.ACCOUNT_KEY, path))
            single[("azure", "1GiB")] = lambda: [azure_get("one/part-0")]
            single[("azure", "folder")] = lambda: [azure_get(n) for n in names]

        if "bmc" in stores:
            key_path = os.path.join(work, "account.pem")
            pem, n, e = oraclefakes.make_rsa_key(key_path)
            bmc = oraclefakes.BmcFake(cert, key).start()
            bmc.add_key("/".join(KEY_ID), n, e)
            bmc.put_object("bench", "one/part-0", b"".join(one_chunks), "benchns")
            for name in names:
                bmc.put_object("bench", name, file_data, "benchns")
            port = shape("bmc", bmc.port)
            host = "localhost:%d" % port
            bmc.expected_host = host
            shaped["bmc"] = "BMCObjectStorageHost = %s\n" % host
            accounts["bmc"] = {"provider": "oracle_bmc", "storage_config": {
                "tenant_id": KEY_ID[0], "user_id": KEY_ID[1], "key_finger_print": KEY_ID[2],
                "api_private_rsa_key": pem}}
            locations[("bmc", "1GiB")] = ["oraclebmc://bench@benchns/one/part-0"]
            locations[("bmc", "folder")] = ["oraclebmc://bench@benchns/folder/", "oraclebmc://bench@benchns/folder/"]

            def bmc_get(name):
                path = "/n/benchns/b/bench/o/" + urllib.parse.quote(name, safe="")
                date = email.utils.formatdate(usegmt=True)
                text = "date: %s\n(request-target): get %s\nhost: %s" % (date, path, host)
                auth = ('Signature version="1",headers="date (request-target) host",keyId="%s",'
                        'algorithm="rsa-sha256",signature="%s"' % ("/".join(KEY_ID), bmc_sign(key_path, text)))
                return ("https://%s%s" % (host, path), {"date": date, "authorization": auth})
            single[("bmc", "1GiB")] = lambda: [bmc_get("one/part-0")]
            single[("bmc", "folder")] = lambda: [bmc_get(n) for n in names]
        del one_chunks

        emu, emu_port, token = start_emulator(work)
        driver_environment(work, build, "CertificatePath = %s\nRangesInFlight = %d\n%s" % (
            ca, args.in_flight, "".join(shaped.values())))
        conn = ("DRIVER={Kelvane};ENDPOINT=http://127.0.0.1:%d;APITOKEN=%s;DSI=Hive;CLUSTER_LABEL=default"
                % (emu_port, token))
        for (store, case), loc in locations.items():
            control(emu_port, "POST", "scripts", {"match": "wan_%s_%s" % (store, case.lower()), "times": 0,
                                                  "columns": COLUMNS, "results": "", "inline": False,
                                                  "result_location": loc})

        samples = {}  # (store, case) -> list of (driver s, single s, rate, rss)
        spans = {}  # (store, case) -> the driver's runs, (start, end) on the shapers' clock
        for run in range(args.runs):
            for store in stores:
                control(emu_port, "PUT", "account", accounts[store])
                for case in cases:
                    size, rows = expect[case]
                    began = time.monotonic()
                    got, rate, rss = measure([client, conn, QUERY % ("wan_%s_%s" % (store, case.lower())), "1000"])
                    spans.setdefault((store, case), []).append((began, time.monotonic()))
                    if got != rows:
                        raise RuntimeError("%s %s: read %d rows of %d" % (store, case, got, rows))
                    requests = single[(store, case)]
                    config = os.path.join(work, "curl-%s-%s" % (store, case))
                    write_config(config, requests() if callable(requests) else requests, cacert)
                    alone = curl_seconds(config)
                    samples.setdefault((store, case), []).append((got / rate, alone, rate, rss))

        print("%-6s %-7s %12s %10s %12s %14s %12s" % ("store", "case", "bytes", "rows", "rows/s", "peak RSS MiB",
                                                       "seconds"))
        lines = []
        for (store, case), runs in samples.items():
            size, rows = expect[case]
            driver = statistics.median(r[0] for r in runs)
            alone = statistics.median(r[1] for r in runs)
            peak = statistics.median(r[3] for r in runs)
            ideal = size / (args.in_flight * args.rate) + args.delay
            print("%-6s %-7s %12d %10d %12.0f %14.1f %12.2f" % (store, case, size, rows, statistics.median(
                r[2] for r in runs), peak, driver))
            lines.append("wan %s %s: driver/single-stream download time %.2f" % (store, case, driver / alone))
            lines.append("wan %s %s: driver/ideal time %.2f" % (store, case, driver / ideal))
            lines.append("wan %s %s: peak %d MiB" % (store, case, round(peak)))
            lines.append("wan %s %s: shaper measured %s" % (store, case, shaper_figures(shaper_log(store),
                                                                                        spans[(store, case)])))
        for line in lines:
            print(line)
    finally:
        if emu is not None:
            emu.terminate()
            emu.wait()
        for proc in procs:
            proc.terminate()
            proc.wait()
        if s3 is not None:
            s3.stop()
        if az is not None:
            az.stop()
        if bmc is not None:
            bmc.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
