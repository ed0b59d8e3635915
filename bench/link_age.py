#!/usr/bin/env python3
"""How old is what a slow destination gets from a live input?

In a private network namespace (the script re-executes itself under
`unshare -n`: the namespace goes when the script does, however it ends, and
each child is set to die with it), everything but tc runs as nobody
(setpriv). One feed, bench/line_feed, sends the same distinct one-sentence
AIS messages, 1,000 a second for 60 s, to each forwarder side by side:
`aisbrinecast -u` (with --baseline, a second build of it too) and
bench/udp_relay, which drops what a destination's socket refuses, for that
destination alone. Each forwarder has two destinations of its own: one
unshaped, one whose port a tbf of its own holds to a slow rate.
The feed logs when it sent each message and every receiver when each
arrived; a message's text is its stamp (all distinct, so the duplicate
filter passes every one), mapped back here to its send time: the age of an
arrival is the time from the feed's send to the receiver's receive.

Scenarios, each one run of all the forwarders at once:
  100 kbit/s, 10 kbit/s    the slow link at that rate throughout;
  ..., outage              the slow link passes nothing from 10 s to 50 s
                           (its rate 8 bit/s: packets wait in its queue, as
                           behind a link that stalls; behind one that drops
                           them, 100 % loss, every send succeeds and nothing
                           waits anywhere), then its rate again.
Arrivals count until 2 s after the feed ended.

Per forwarder: what reached the fast destination; at the slow one the
arrivals, their median and largest age, and those after the link came back
that are more than 10 s old; the kernel's drops at the forwarder's input
socket (from /proc/net/udp); the program's last "Lost ..." line. The bars,
each against the relay of the same run: at the slow destination at least
95 % of the relay's arrivals, a median age at most the relay's + 2 s and a
largest at most the relay's + 3 s (rate scenarios); after the outage, at
most twice the relay's arrivals more than 10 s old; the fast destination
every message and input drops 0 (all scenarios).

Needs root (unshare -n; tc with htb and u32) and setpriv; without them it
prints "skipped: ..." and exits 0.

usage: bench/link_age.py [--build DIR] [--program BIN] [--baseline BIN]
                         [--scale F] [--repeat N] [--scenarios LIST]
--scale shortens the feed, the outage and the 10-s mark alike (0.25: a
smoke run of about a minute and a half); --repeat runs everything again and
ends with the spread of each figure; --scenarios picks some of
100kbit,10kbit,100kbit-outage,10kbit-outage.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from live_link import NOBODY, Sink, enter_namespace, set_rate, shape, unshape
from udp_input_bench import free_udp_port, socket_stats, wait_bound

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 1000        # messages a second
SECONDS = 60       # of feed
OUTAGE = (10, 40)  # the slow link passes nothing from, for (s of feed)
OLD = 10           # an arrival older than this after the outage counts (s)
TAIL = 2           # arrivals still count this long after the feed (s)
SCENARIOS = ["100kbit", "10kbit", "100kbit-outage", "10kbit-outage"]


class Forwarder:
    """One forwarder as nobody, with an unshaped and a slow receiver."""

    def __init__(self, label, binary, tools, tmp):
        self.label = label
        self.logs = {k: os.path.join(tmp, "%s-%s.log" % (label, k)) for k in ("fast", "slow")}
        self.fast = Sink(tools, log=self.logs["fast"])
        self.slow = Sink(tools, log=self.logs["slow"])
        # One at a time, each bound before the next port is looked for.
        self.port = free_udp_port()
        if binary:
            cmd = [binary, "-u", "-h", "127.0.0.1", "-p", str(self.port),
                   "-H", "127.0.0.1:%d,127.0.0.1:%d" % (self.fast.port, self.slow.port)]
        else:
            cmd = [os.path.join(tools, "udp_relay"), str(self.port), str(self.fast.port), str(self.slow.port)]
        self.err_path = os.path.join(tmp, "%s.stderr" % label)
        with open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(NOBODY + cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err)
        if not wait_bound(self.port):
            raise RuntimeError("%s did not bind port %d" % (label, self.port))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.fast.stop()
        self.slow.stop()

    def last_loss(self):
        with open(self.err_path) as f:
            lines = [l.strip() for l in f if l.startswith("Lost ")]
        return lines[-1] if lines else ""


def arrivals(log, index, sent):
    """(arrival ns, age s) of each logged datagram that is one of the feed's."""
    out = []
    with open(log, "rb") as f:
        for line in f:
            t, _, text = line.rstrip(b"\n").partition(b" ")
            i = index.get(text)
            if i is not None and i < len(sent):
                out.append((int(t), (int(t) - sent[i]) / 1e9))
    return out


def run(scenario, forwarders, tools, lines_path, index, scale, tmp):
    link = scenario.split("-")[0]
    outage = scenario.endswith("-outage")
    old = OLD * scale
    times = os.path.join(tmp, "sent.times")
    fwds = []
    feed = None
    try:
        for label, binary in forwarders:
            fwds.append(Forwarder(label, binary, tools, tmp))
        shape([f.slow.port for f in fwds], link)
        feed = subprocess.Popen(NOBODY + [os.path.join(tools, "line_feed"), lines_path, str(RATE), "udp",
                                          ",".join(str(f.port) for f in fwds), times],
                                stdout=subprocess.PIPE, text=True)
        start = time.monotonic()
        back_ns = 0
        if outage:
            time.sleep(max(0.0, start + OUTAGE[0] * scale - time.monotonic()))
            set_rate(len(fwds), "8bit")
            time.sleep(max(0.0, start + sum(OUTAGE) * scale - time.monotonic()))
            set_rate(len(fwds), link)
            back_ns = time.monotonic_ns()
        done = feed.stdout.readline().split()  # lines, seconds, worst lag in ms
        time.sleep(TAIL)
        drops = {f.label: (socket_stats(f.port) or (0, None))[1] for f in fwds}
    finally:
        if feed is not None:
            feed.terminate()
            feed.wait()
        for f in fwds:
            f.stop()
        unshape()

    with open(times) as f:
        sent = [int(l) for l in f]
    rows = {}
    for f in fwds:
        fast = arrivals(f.logs["fast"], index, sent)
        slow = arrivals(f.logs["slow"], index, sent)
        ages = [a for _, a in slow]
        rows[f.label] = {
            "fast": len(fast),
            "slow": len(slow),
            "median": statistics.median(ages) if ages else float("nan"),
            "max": max(ages) if ages else float("nan"),
            "old": sum(1 for t, a in slow if t >= back_ns and a > old) if outage else None,
            "drops": drops[f.label],
            "loss": f.last_loss(),
        }
    return {"sent": len(sent), "lag": float(done[2]) if len(done) > 2 else float("nan"), "rows": rows}


def verdicts(scenario, r, label):
    """(name, value, text, ok) of each bar for `label` against the relay."""
    p, q = r["rows"][label], r["rows"]["relay"]
    out = []
    if scenario.endswith("-outage"):
        ratio = p["old"] / q["old"] if q["old"] else (0.0 if p["old"] == 0 else float("inf"))
        out.append(("old", ratio, "old %d vs %d: %.2fx (bar 2x)" % (p["old"], q["old"], ratio), ratio <= 2.0))
    else:
        share = 100.0 * p["slow"] / q["slow"] if q["slow"] else float("nan")
        out.append(("count", share, "slow count %.1f %% of relay (bar 95)" % share, share >= 95.0))
        dm = p["median"] - q["median"]
        out.append(("median", dm, "median %+.2f s (bar +2)" % dm, dm <= 2.0))
        dx = p["max"] - q["max"]
        out.append(("max", dx, "largest %+.2f s (bar +3)" % dx, dx <= 3.0))
    fast = 100.0 * p["fast"] / r["sent"]
    out.append(("fast", fast, "fast %.3f %%" % fast, p["fast"] == r["sent"]))
    out.append(("drops", p["drops"], "input drops %s" % p["drops"], p["drops"] == 0))
    return out


def report(results, labels, scale):
    old = OLD * scale
    print("%-15s %-9s %7s %8s %9s %8s %8s %8s %8s  %s" % (
        "scenario", "forwarder", "fast %", "slow", "% relay", "median", "largest", ">%gs old" % old,
        "in drops", "last loss line"))
    for scenario, r in results:
        for label in labels:
            p = r["rows"][label]
            q = r["rows"]["relay"]
            print("%-15s %-9s %7.2f %8d %9.1f %7.2fs %7.2fs %8s %8s  %s" % (
                scenario, label, 100.0 * p["fast"] / r["sent"], p["slow"],
                100.0 * p["slow"] / q["slow"] if q["slow"] else float("nan"), p["median"], p["max"],
                "-" if p["old"] is None else str(p["old"]), "-" if p["drops"] is None else str(p["drops"]),
                p["loss"]))
        print("%-15s fed %d messages, worst lag of the feed %.1f ms" % ("", r["sent"], r["lag"]))
    print()
    for scenario, r in results:
        for label in labels:
            if label == "relay":
                continue
            v = verdicts(scenario, r, label)
            missed = [t for _, _, t, ok in v if not ok]
            print("%-15s %-9s %s%s" % (scenario, label, "meets every bar" if not missed else "MISSES: ",
                                        "; ".join(missed)))
            print("%-25s %s" % ("", "; ".join(t for _, _, t, ok in v if ok)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--program")
    ap.add_argument("--baseline")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--scenarios", default=",".join(SCENARIOS))
    args = ap.parse_args()
    tools = os.path.join(args.build, "bench")
    scenarios = args.scenarios.split(",")
    for s in scenarios:
        if s not in SCENARIOS:
            sys.exit("unknown scenario %s (known: %s)" % (s, ",".join(SCENARIOS)))

    enter_namespace("AISB_LINK_AGE_NS", args.build, os.path.abspath(__file__))
    program = os.path.abspath(args.program or os.path.join(args.build, "app", "aisbrinecast"))
    forwarders = [("program", program)] + ([("baseline", os.path.abspath(args.baseline))] if args.baseline else [])
    forwarders.append(("relay", None))
    labels = [label for label, _ in forwarders]

    tmp = tempfile.mkdtemp()
    os.chmod(tmp, 0o755)
    os.chown(tmp, 65534, 65534)  # the feed's and the receivers' logs
    try:
        n = int(RATE * SECONDS * args.scale)
        traffic = subprocess.run([os.path.join(tools, "make_traffic"), str(n * 14 // 10 + 1000), "50000"],
                                 check=True, stdout=subprocess.PIPE).stdout.splitlines()
        single = [l.rstrip(b"\r") for l in traffic if b"VDM,1,1," in l][:n]
        if len(single) < n:
            sys.exit("only %d one-sentence messages, %d needed" % (len(single), n))
        lines_path = os.path.join(tmp, "feed.nmea")
        # CR LF: the relay sends the very bytes the program does.
        with open(lines_path, "wb") as f:
            f.write(b"".join(l + b"\r\n" for l in single))
        index = {l: i for i, l in enumerate(single)}
        all_results = []
        for k in range(args.repeat):
            results = []
            for scenario in scenarios:
                results.append((scenario, run(scenario, forwarders, tools, lines_path, index, args.scale, tmp)))
                print("done: run %d %s" % (k + 1, scenario), file=sys.stderr)
            all_results.append(results)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    with open("/proc/sys/net/core/rmem_max") as f:
        rmem = int(f.read())
    print("as nobody (net.core.rmem_max %d); %d messages/s for %g s, distinct one-sentence messages, to every"
          " forwarder at once; each forwarder's slow destination behind a tbf of its own; outage: the slow"
          " link at 8 bit/s from %g s to %g s" % (rmem, RATE, SECONDS * args.scale, OUTAGE[0] * args.scale,
                                                  sum(OUTAGE) * args.scale))
    for label, binary in forwarders:
        print("%-9s %s" % (label, binary or os.path.join(tools, "udp_relay")))
    for k, results in enumerate(all_results):
        print("\nrun %d of %d" % (k + 1, args.repeat))
        report(results, labels, args.scale)
    print("\n(fast %%: share of the fed messages at the unshaped destination; slow: arrivals at the slow one"
          " until %d s after the feed; median, largest: their ages; >old: those after the link came back;"
          " in drops: the kernel's drops at the input socket)" % TAIL)
    if args.repeat > 1:
        print("\nspread over %d runs (least .. most):" % args.repeat)
        for scenario in scenarios:
            for label in labels:
                if label == "relay":
                    continue
                figures = {}
                for results in all_results:
                    r = dict(results)[scenario]
                    for name, value, _t, _ok in verdicts(scenario, r, label):
                        figures.setdefault(name, []).append(value)
                print("%-15s %-9s %s" % (scenario, label, "; ".join(
                    "%s %.2f .. %.2f" % (name, min(v), max(v)) for name, v in figures.items())))


if __name__ == "__main__":
    main()
