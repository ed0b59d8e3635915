#!/usr/bin/env python3
"""Debug lines against a slow standard error: does -G hold forwarding back?

Sends unique single-sentence AIS messages (bench/make_traffic), one per
datagram at a steady rate, to `aisbrinecast -u -G` with one destination,
its standard error on a pipe that is read at 10 kB/s (a journal that falls
behind) or never read, and counts what reached the destination. The bar:
every message forwarded, whatever standard error does. With --baseline BIN
another aisbrinecast binary (an earlier build) runs the same trials in the
same run, side by side.

usage: bench/debug_stderr.py [--build DIR] [--count N] [--rate N] [--baseline BIN]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time

from udp_input_bench import ROOT, build, free_udp_port, wait_bound


def trial(program, tools, lines_path, rate, reader_bps):
    """Forwarded datagrams, with standard error read at reader_bps (0: never)."""
    sink = subprocess.Popen([tools["udp_sink"]], stdout=subprocess.PIPE, text=True)
    sink_port = int(sink.stdout.readline())
    port = free_udp_port()
    fwd = subprocess.Popen([program, "-u", "-h", "127.0.0.1", "-p", str(port),
                            "-H", "127.0.0.1:%d" % sink_port, "-G"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    stop = threading.Event()

    def drain():
        chunk = max(1, reader_bps // 10)
        while not stop.is_set():
            if not fwd.stderr.read1(chunk):
                return
            time.sleep(0.1)

    reader = threading.Thread(target=drain) if reader_bps else None
    try:
        if not wait_bound(port):
            sys.exit("%s did not bind port %d" % (program, port))
        if reader:
            reader.start()
        with open(lines_path, "rb") as f:
            out = subprocess.run([tools["udp_send"], str(port), "steady", str(rate)], stdin=f,
                                 stdout=subprocess.PIPE, text=True, check=True).stdout.split()
        sent = int(out[0])
        time.sleep(1.0)  # what was forwarded at all has arrived by now
    finally:
        stop.set()
        fwd.kill()
        fwd.wait()
        if reader:
            reader.join()
        fwd.stderr.close()
        time.sleep(0.2)
        sink.terminate()
        got = int(sink.stdout.readline() or 0)
        sink.wait()
    return sent, got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--count", type=int, default=20000)
    ap.add_argument("--rate", type=int, default=2000, help="datagrams per second")
    ap.add_argument("--baseline", help="another aisbrinecast binary, run in the same trials")
    args = ap.parse_args()

    build(args.build)
    tools = {name: os.path.join(args.build, "bench", name) for name in ("make_traffic", "udp_sink", "udp_send")}
    programs = [("this build", os.path.join(args.build, "app", "aisbrinecast"))]
    if args.baseline:
        programs.append(("baseline", args.baseline))

    with tempfile.TemporaryDirectory() as tmp:
        everything = os.path.join(tmp, "traffic.nmea")
        with open(everything, "wb") as f:
            subprocess.run([tools["make_traffic"], str(int(args.count * 1.4) + 1000), "50000"], stdout=f,
                           check=True)
        single = [line for line in open(everything, "rb") if b"VDM,1,1," in line][:args.count]
        lines_path = os.path.join(tmp, "lines.nmea")
        with open(lines_path, "wb") as f:
            f.writelines(single)
        print("%d unique messages at %d/s to aisbrinecast -u -G, one destination" % (len(single), args.rate))
        print("%-11s %-22s %9s %9s" % ("program", "standard error", "sent", "forwarded"))
        for reader_bps, label in ((10000, "read at 10 kB/s"), (0, "never read")):
            for name, program in programs:
                sent, got = trial(program, tools, lines_path, args.rate, reader_bps)
                print("%-11s %-22s %9d %9d" % (name, label, sent, got))
    print("bar: every message forwarded, whatever standard error does")


if __name__ == "__main__":
    main()
