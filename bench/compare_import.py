#!/usr/bin/env python3
"""Side-by-side import timings, interleaved rounds, medians and ratios.

    bench/compare_import.py BUILD_DIR [--rounds N] [--only NAME ...] [--baseline OTHER_BUILD_DIR]

BUILD_DIR is a release build with -DQUELMAR_BUILD_BENCHMARKS=ON (bench/import_run_bench).
Each workload is copied from one simulated phone by:
  program   the importer's whole run (verification, group commit, record), as import_run_bench times it
  cp+sync   cp -r of the phone's DCIM folder, then sync
  gphoto2   the gphoto2 command line on libgphoto2's directory driver, then sync (skipped if absent;
            `apt-get install gphoto2` adds it)
  baseline  with --baseline, the import_run_bench of another build (an older commit, say), so that a
            change is measured in the same rounds as what it changes
The tools take turns inside every round, in a rotating order, and every copy goes to a fresh folder.
Then the cost per file of a record that already holds 30,000 and 100,000 receipts: 100 files imported
into each, against an empty record.
"""
import argparse
import datetime
import json
import os
import plistlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The last figure paces the phone, in milliseconds per MiB: 30 is about the 35 MB/s a real phone's cable
# gives. Only the program reads the phone as a phone, so a paced workload compares it with the baseline alone.
WORKLOADS = [("200 x 2 MiB", 200, 2048, 0), ("2000 x 100 KiB", 2000, 100, 0), ("20 x 100 MiB", 20, 100 * 1024, 0),
             ("200 x 2 MiB at 35 MB/s", 200, 2048, 30)]


def make_phone(folder, count, kib, delay_ms_per_mib=0):
    media = os.path.join(folder, "DCIM", "100APPLE")
    os.makedirs(media, exist_ok=True)
    files = {}
    block = os.urandom(kib * 1024)
    for i in range(count):
        name = "IMG_%05d.JPG" % i
        with open(os.path.join(media, name), "wb") as out:
            out.write(i.to_bytes(4, "little") + block[4:])
        date = datetime.datetime(2024, 3, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(minutes=i)
        files["DCIM/100APPLE/" + name] = {"originalFilename": name, "creationDate": date.isoformat()}
    with open(os.path.join(folder, "phone.json"), "w") as out:
        json.dump({"name": "Banco", "files": files, "delayMsPerMB": delay_ms_per_mib}, out)


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start


def sync_seconds():
    return timed(["sync"])


def run_program(bench, phone, destination):
    result = subprocess.run([bench, "--phone", phone, "--destination", destination], check=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # The run's own time: from the start of the copies to the record folded, without starting the
    # process and reading the catalogue, which the other tools do not do either.
    seconds = float(result.stdout.split(":")[1].split("s")[0])
    return seconds + sync_seconds()


def run_cp(phone, destination):
    os.makedirs(destination)
    return timed(["cp", "-r", os.path.join(phone, "DCIM"), destination]) + sync_seconds()


def run_gphoto2(phone, destination):
    os.makedirs(destination)
    return timed(["gphoto2", "--quiet", "--camera", "Directory Browse", "--port", "disk:" + phone,
                  "--get-all-files", "--recurse", "--filename", os.path.join(destination, "%f.%C")]) + sync_seconds()


def prefill_record(destination, receipts):
    folder = os.path.join(destination, ".QuelmarImporter")
    os.makedirs(folder, exist_ok=True)
    now = datetime.datetime(2024, 3, 8, 10, 0, 0)
    record = {}
    for i in range(receipts):
        record["00008120-001A45813E9B401E|IMG_%06d.HEIC|%d|%d|" % (i, 2000000 + i, 1600000000 + i)] = {
            "ruta": "/media/fotos/Importaciones iPhone/Mi iPhone/2024/2024-03-07/IMG_%06d.HEIC" % i,
            "tamano": 2000000 + i, "importado": now, "dispositivo": "Mi iPhone"}
    with open(os.path.join(folder, "importados.plist"), "wb") as out:
        plistlib.dump(record, out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", nargs="*")
    parser.add_argument("--baseline")
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "import_run_bench")
    have_gphoto2 = shutil.which("gphoto2") is not None
    tools = [("program", lambda p, d: run_program(bench, p, d)), ("cp+sync", run_cp)]
    if args.baseline:
        baseline = os.path.join(args.baseline, "bench", "import_run_bench")
        tools.append(("baseline", lambda p, d: run_program(baseline, p, d)))
    if have_gphoto2:
        tools.append(("gphoto2", run_gphoto2))
    else:
        print("gphoto2 no está instalado: se omite (apt-get install gphoto2)")

    work = tempfile.mkdtemp(prefix="quelmar-bench-", dir="/var/tmp")
    try:
        for label, count, kib, delay in WORKLOADS:
            if args.only and label not in args.only:
                continue
            phone = os.path.join(work, "phone")
            make_phone(phone, count, kib, delay)
            subprocess.run(["sync"])
            used = [tool for tool in tools if not delay or tool[0] in ("program", "baseline")]
            times = {name: [] for name, _ in used}
            for round_index in range(args.rounds):
                order = used[round_index % len(used):] + used[:round_index % len(used)]
                for name, run in order:
                    destination = os.path.join(work, "destination")
                    times[name].append(run(phone, destination))
                    shutil.rmtree(destination)
                    subprocess.run(["sync"])
            medians = {name: statistics.median(values) for name, values in times.items()}
            line = ", ".join("%s %.2f s" % (name, seconds) for name, seconds in medians.items())
            ratios = ", ".join("program/%s %.2f" % (name, medians["program"] / seconds)
                               for name, seconds in medians.items() if name != "program")
            print("%s (median of %d): %s; %s" % (label, args.rounds, line, ratios), flush=True)
            shutil.rmtree(phone)

        if not args.only or "record" in args.only:
            phone = os.path.join(work, "phone")
            make_phone(phone, 100, 100)
            costs = {size: [] for size in (0, 30000, 100000)}
            for round_index in range(args.rounds):
                for size in costs:
                    destination = os.path.join(work, "destination")
                    prefill_record(destination, size)
                    costs[size].append(run_program(bench, phone, destination))
                    shutil.rmtree(destination)
            base = statistics.median(costs[0])
            for size in (30000, 100000):
                print("100 files into a record of %d receipts: %+.2f ms per file over an empty record"
                      % (size, (statistics.median(costs[size]) - base) * 1000 / 100), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
