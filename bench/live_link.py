#!/usr/bin/env python3
"""Live inputs beside a slow or dead destination.

In a private network namespace (the script re-executes itself under
`unshare -n`), loopback is shaped with tc so that one destination's port is
held to a slow rate while the other's is free, and everything but tc runs as
an ordinary user (nobody, through setpriv: no privilege, so the receive
buffer is what net.core.rmem_max allows). Two setups:
  slow   the slow destination behind 100 kbit/s, 2,000 messages/s for 20 s;
  dead   the slow destination behind 8 bit/s, 10,000 messages/s for 25 s.
Each setup feeds the same distinct one-sentence messages, paced, to
`aisbrinecast -u` (one datagram a line), `-t` (a TCP server it connects to)
and `-r` (a pseudo-terminal), and, side by side, to udp_relay, a relay with a
non-blocking socket per destination that drops what a destination's socket
refuses. Per run: what reached the fast destination (the bar: at least
99.9 %), its longest gap between two datagrams (the bar in the dead setup:
at most 250 ms), what reached the slow one 2 s after the input ended (the
bar: at least what the relay delivered), the datagrams the kernel dropped
at the input socket (-u and the relay, from /proc/net/udp: the bar 0), how
far the feed fell behind its schedule (-t and -r: a blocked write shows
here; a feed 5 s behind stops short, and the shortfall counts as not
delivered), and the loss lines the program printed.

Needs root (for unshare -n and tc), ip, tc with htb, tbf and u32, setpriv;
without them it prints "skipped: ..." and exits 0.

usage: bench/live_link.py [--build DIR] [--program BIN] [--baseline BIN]
                          [--scale F] [--inputs udp,tcp,pty,relay]
--scale shortens every duration (0.2: a fifth), for a first look only.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from udp_input_bench import free_udp_port, socket_stats, wait_bound

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Each child dies with the script, so a failed run leaves nothing behind.
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig", "TERM", "--"]
SETUPS = [  # name, rate of the slow destination's link, messages/s, seconds
    ("slow", "100kbit", 2000, 20),
    ("dead", "8bit", 10000, 25),
]


def skip(why):
    print("skipped: " + why)
    sys.exit(0)


def sh(cmd, check=True):
    return subprocess.run(cmd, shell=True, check=check, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class Sink:
    """bench/udp_sink as nobody; count() asks it for its count (and gap).
    With `log`, a file nobody may write, it logs every arrival there (its
    --log) when stopped."""

    def __init__(self, tools, gaps=False, log=None):
        cmd = NOBODY + [os.path.join(tools, "udp_sink")] + (["--gaps"] if gaps else []) + (
            ["--log", log] if log else [])
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def count(self):
        self.proc.send_signal(signal.SIGUSR1)
        fields = self.proc.stdout.readline().split()
        return int(fields[0]), (float(fields[1]) if len(fields) > 1 else 0.0)

    def stop(self):
        self.proc.terminate()
        self.proc.communicate()


def shape(slow_ports, rate):
    """Holds each port of slow_ports to `rate`, in a class of its own (1:20,
    1:21, ...) whose tbf does the shaping: senders side by side each have a
    slow link, not a share of one. Everything else goes unshaped."""
    sh("tc qdisc add dev lo root handle 1: htb default 10 r2q 1000")
    sh("tc class add dev lo parent 1: classid 1:10 htb rate 10gbit")
    for k in range(len(slow_ports)):
        sh("tc class add dev lo parent 1: classid 1:%d htb rate 10gbit quantum 60000" % (20 + k))
        sh("tc qdisc add dev lo parent 1:%d handle %d: tbf %s" % (20 + k, 20 + k, tbf(rate)))
        sh("tc filter add dev lo parent 1: protocol ip u32 match ip dport %d 0xffff flowid 1:%d"
           % (slow_ports[k], 20 + k))


def tbf(rate):
    # A bucket of 2 kB; at 8 bit/s one of 100 bytes, which lets one small
    # datagram through and then none for a minute and more.
    return "rate %s burst %s limit 10mb" % (rate, "100" if rate == "8bit" else "2kb")


def set_rate(count, rate):
    """Sets the rate of the first `count` links of shape(). A tbf keeps
    what waits in it and starts again with a full bucket, so a link set
    back to its rate after a stall passes at that rate at once."""
    for k in range(count):
        sh("tc qdisc change dev lo parent 1:%d handle %d: tbf %s" % (20 + k, 20 + k, tbf(rate)))


def unshape():
    sh("tc qdisc del dev lo root", check=False)


def udp_socket_drops(port):
    """Drops counted at the UDP socket bound to 127.0.0.1:port, or None."""
    stats = socket_stats(port)
    return None if stats is None else stats[1]


def run(tools, program, kind, lines, rate, link, tmp):
    fast = Sink(tools, gaps=True)
    slow = Sink(tools)
    shape([slow.port], link)
    hosts = "127.0.0.1:%d,127.0.0.1:%d" % (fast.port, slow.port)
    feed = [os.path.join(tools, "line_feed"), lines, str(rate)]
    err_path = os.path.join(tmp, "stderr")
    err = open(err_path, "w")
    port = None
    feeder = prog = None
    if kind in ("udp", "relay"):
        port = free_udp_port()
        if kind == "udp":
            cmd = [program, "-u", "-h", "127.0.0.1", "-p", str(port), "-H", hosts]
        else:
            cmd = [os.path.join(tools, "udp_relay"), str(port), str(fast.port), str(slow.port)]
        prog = subprocess.Popen(NOBODY + cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        if not wait_bound(port):
            sys.exit("%s did not bind port %d" % (kind, port))
        feeder = subprocess.Popen(NOBODY + feed + ["udp", str(port)], stdout=subprocess.PIPE, text=True)
    elif kind == "tcp":
        feeder = subprocess.Popen(NOBODY + feed + ["tcp"], stdout=subprocess.PIPE, text=True)
        server = feeder.stdout.readline().strip()
        prog = subprocess.Popen(NOBODY + [program, "-t", "-h", "127.0.0.1", "-p", server, "-H", hosts],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    else:
        # The program sets the line up (and flushes it) when it opens it:
        # the feed starts a second later.
        feeder = subprocess.Popen(NOBODY + feed + ["pty", "1000"], stdout=subprocess.PIPE, text=True)
        device = feeder.stdout.readline().strip()
        prog = subprocess.Popen(NOBODY + [program, "-r", "-d", device, "-s", "38400", "-H", hosts],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    done = feeder.stdout.readline().split()  # lines, seconds, worst lag in ms
    time.sleep(2.0)
    fast_got, gap = fast.count()
    slow_got, _ = slow.count()
    drops = udp_socket_drops(port) if port is not None else None
    for p in (prog, feeder):
        p.terminate()
        p.wait()
    err.close()
    fast.stop()
    slow.stop()
    unshape()
    with open(err_path) as f:
        text = f.read()
    loss_lines = [l for l in text.splitlines() if l.startswith("Lost ")]
    return {
        "sent": int(done[0]) if done else 0,
        "lag": float(done[2]) if len(done) > 2 else float("nan"),
        "fast": fast_got, "gap": gap, "slow": slow_got, "drops": drops,
        "loss_lines": len(loss_lines), "last_loss": loss_lines[-1] if loss_lines else "",
    }


def enter_namespace(marker, build, script):
    """Builds the program and the tools into `build`, then runs `script`
    again (with the same arguments) in a private network namespace, and
    returns there once lo is up and tc and setpriv are found to work.
    Exits 0 with "skipped: ..." where they are not to be had."""
    if not os.environ.get(marker):
        for tool in ("unshare", "ip", "tc", "setpriv"):
            if shutil.which(tool) is None:
                skip("no '%s' on this machine" % tool)
        if not sh("unshare -n true", check=False):
            skip("unshare -n refused (needs root or CAP_SYS_ADMIN)")
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DAISB_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j", "3", "--target", "aisbrinecast",
                        "make_traffic", "udp_sink", "udp_relay", "line_feed"], check=True,
                       stdout=subprocess.DEVNULL)
        os.environ[marker] = "1"
        os.execvp("unshare", ["unshare", "-n", "--", sys.executable, script] + sys.argv[1:])

    # From here on, in the private namespace: nothing leaves it.
    if not sh("ip link set lo up", check=False):
        skip("ip link set lo up refused (needs CAP_NET_ADMIN)")
    shape([9], "8bit")
    if not sh("tc filter show dev lo | grep -q u32", check=False) or \
            not sh("tc qdisc show dev lo | grep -q tbf", check=False):
        unshape()
        skip("tc refused htb, tbf or u32 (needs sch_htb, sch_tbf and cls_u32)")
    unshape()
    if not sh(" ".join(NOBODY) + " true", check=False):
        skip("setpriv refused to run as nobody")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--program")
    ap.add_argument("--baseline")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--inputs", default="udp,tcp,pty,relay")
    args = ap.parse_args()
    tools = os.path.join(args.build, "bench")

    enter_namespace("AISB_LIVE_LINK_NS", args.build, os.path.abspath(__file__))
    program = args.program or os.path.join(args.build, "app", "aisbrinecast")
    programs = [("program", program)] + ([("baseline", args.baseline)] if args.baseline else [])
    kinds = args.inputs.split(",")

    tmp = tempfile.mkdtemp()
    os.chmod(tmp, 0o755)
    try:
        rows = []
        for name, link, rate, seconds in SETUPS:
            n = int(rate * seconds * args.scale)
            lines = os.path.join(tmp, "%s.nmea" % name)
            traffic = subprocess.run([os.path.join(tools, "make_traffic"), str(n * 14 // 10 + 1000), "50000"],
                                     check=True, stdout=subprocess.PIPE).stdout.splitlines()
            single = [l for l in traffic if b"VDM,1,1," in l][:n]
            if len(single) < n:
                sys.exit("only %d one-sentence messages, %d needed" % (len(single), n))
            # CR LF line ends: the relay then sends the very bytes the
            # program does, each sentence with its "\r\n".
            with open(lines, "wb") as f:
                f.write(b"".join(l.rstrip(b"\r") + b"\r\n" for l in single))
            os.chmod(lines, 0o644)
            for kind in kinds:
                for label, binary in (programs if kind != "relay" else [("relay", None)]):
                    r = run(tools, binary, kind, lines, rate, link, tmp)
                    rows.append((name, link, rate, n, kind, label, r))
                    print("done: %s %s %s" % (name, kind, label), file=sys.stderr)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    with open("/proc/sys/net/core/rmem_max") as f:
        rmem = int(f.read())
    print("as nobody (net.core.rmem_max %d); the slow destination's port held by a tbf, the"
          " other free; distinct one-sentence messages, paced" % rmem)
    print("%-5s %-8s %-9s %-11s %7s %9s %8s %9s %9s %7s %7s %s" % (
        "setup", "input", "sender", "rate time", "fed %", "fast %", "gap ms", "slow", "in drops", "lag ms",
        "losses", "last loss line"))
    relay_slow = {r[0]: r[6]["slow"] for r in rows if r[5] == "relay"}
    for name, link, rate, n, kind, label, r in rows:
        drops = "-" if r["drops"] is None else str(r["drops"])
        lag = "-" if kind in ("udp", "relay") else "%.1f" % r["lag"]
        print("%-5s %-8s %-9s %-11s %7.1f %9.3f %8.1f %9d %9s %7s %7d %s" % (
            name, {"udp": "-u", "tcp": "-t", "pty": "-r", "relay": "udp"}[kind], label,
            "%d/s %gs" % (rate, n / rate), 100.0 * r["sent"] / n, 100.0 * r["fast"] / n, r["gap"], r["slow"], drops, lag,
            r["loss_lines"], r["last_loss"]))
    print("(fed: share of the messages the feed handed to the input; fast %%: share at the unshaped destination 2 s after the input ended (bar 99.9); gap: its"
          " longest time between two datagrams (bar, dead: 250 ms); slow: datagrams at the shaped one"
          " then, relay: %s; in drops: the kernel's drops at the input socket (bar 0); lag: how far the"
          " feed fell behind its schedule; losses: lines \"Lost ...\" on standard error)"
          % ", ".join("%s %d" % kv for kv in relay_slow.items()))


if __name__ == "__main__":
    main()
