"""Peak memory of results read from Oracle object storage, one command:
    /usr/bin/python3 bench/oracle_fetch.py [--build build] [--sizes 256,1024] [--stores bmc,opc]

For each size (MiB) a result file of that size (8 columns of mixed types) is stored in the strict
BMC fake (signed requests) and the OPC fake (token exchange) of tests/fakes/oraclefakes.py, over
HTTPS on 127.0.0.1; the service emulator reports it as the "oraclebmc://" or "swift://" result of a
command, and the C client (bench/fetch_client.c, column-wise block fetch) reads every row through
unixODBC. Prints rows per second and the client's peak resident memory per store and size, and per
store the growth of the peak from the smallest to the largest size: the driver holds two 40 MiB
ranges at a time (the one in use and the one it reads ahead), so the peak must stay flat however
large the result is.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from bench_common import COLUMNS, FAKES, REPO, control, driver_environment, measure, result_rows, start_emulator

sys.path.insert(0, FAKES)
import oraclefakes  # noqa: E402

QUERY = "SELECT id, n, name, price, ratio, day, ts, flag FROM %s"
KEY_ID = ("ocid1.tenancy.oc1..bench", "ocid1.user.oc1..bench", "11:22:33:44")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--sizes", default="256,1024", help="result sizes in MiB, comma-separated")
    ap.add_argument("--stores", default="bmc,opc")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    client = os.path.join(build, "bench", "kelvane_fetch_client")
    work = tempfile.mkdtemp(prefix="kelvane-oracle-bench-")
    bmc = opc = emu = None
    try:
        ca = os.path.join(work, "ca")
        subprocess.run(["bash", os.path.join(FAKES, "make_test_ca.sh"), ca], check=True)
        cert, key = os.path.join(ca, "server.pem"), os.path.join(ca, "server.key")
        pem, n, e = oraclefakes.make_rsa_key(os.path.join(work, "account.pem"))
        bmc = oraclefakes.BmcFake(cert, key).start()
        bmc.add_key("/".join(KEY_ID), n, e)
        opc = oraclefakes.OpcFake(cert, key).start()
        emu, emu_port, token = start_emulator(work)
        driver_environment(work, build, "CertificatePath = %s\nBMCObjectStorageHost = %s\n" % (
            ca, bmc.expected_host))
        conn = ("DRIVER={Kelvane};ENDPOINT=http://127.0.0.1:%d;APITOKEN=%s;DSI=Hive;CLUSTER_LABEL=default"
                % (emu_port, token))
        accounts = {
            "bmc": {"provider": "oracle_bmc", "storage_config": {
                "tenant_id": KEY_ID[0], "user_id": KEY_ID[1], "key_finger_print": KEY_ID[2],
                "api_private_rsa_key": pem}},
            "opc": {"provider": "oracle_opc", "storage_config": {
                "username": opc.user_name, "password": opc.password,
                "rest_api_endpoint": "https://127.0.0.1:%d" % opc.port}},
        }

        results = []
        sizes = [int(s) for s in args.sizes.split(",")]
        for store in args.stores.split(","):
            control(emu_port, "PUT", "account", accounts[store])
            for mib in sizes:
                name = "result-%d/000000_0" % mib
                table = "bench_%s_%d" % (store, mib)
                if store == "bmc":
                    # One object, tab-separated.
                    _, rows, chunks = result_rows(mib << 20, b"\t")
                    data = b"".join(chunks)
                    bmc.put_object("bench", name, data, "benchns")
                    location = ["oraclebmc://bench@benchns/" + name]
                else:
                    # A folder of one object, separated by 0x01.
                    _, rows, chunks = result_rows(mib << 20, b"\x01")
                    data = b"".join(chunks)
                    opc.put_object("bench", name, data)
                    location = ["swift://bench.oracle/result-%d/" % mib]
                del data, chunks
                control(emu_port, "POST", "scripts", {"match": table, "times": 0, "columns": COLUMNS,
                                                      "results": "", "inline": False, "result_location": location})
                got, rate, rss = measure([client, conn, QUERY % table, "1000"])
                if got != rows:
                    raise RuntimeError("%s %d MiB: read %d rows of %d" % (store, mib, got, rows))
                results.append((store, mib, got, rate, rss))
                # The fake keeps what it stores: free it before the next size.
                (bmc if store == "bmc" else opc).objects.clear()
        print("%-5s %8s %10s %12s %14s" % ("store", "MiB", "rows", "rows/s", "peak RSS MiB"))
        for store, mib, got, rate, rss in results:
            print("%-5s %8d %10d %12.0f %14.1f" % (store, mib, got, rate, rss))
        for store in args.stores.split(","):
            peaks = [r[4] for r in results if r[0] == store]
            print("%s peak RSS growth %d -> %d MiB of result: %+.1f MiB" % (
                store, sizes[0], sizes[-1], peaks[-1] - peaks[0]))
    finally:
        if emu is not None:
            emu.terminate()
            emu.wait()
        for fake in (bmc, opc):
            if fake is not None:
                fake.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
