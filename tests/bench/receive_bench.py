"""The receive benchmark (make bench): how fast bytes go from a pty pair into a program, what
that costs, and how quickly a request is answered, for the terminal in each display mode,
under Wine and as the native Linux program, each against its yardstick:

  poll      a native Linux poll() reader on the pty (tests/bench/poll_reader.c): the yardstick
            of the native program
  minimal   the least Win32 read loop (tests/bench/minimal_loop.cpp) under the same Wine: the
            yardstick of the Win32 program
  ASCII, HEX, SYMBOL, PRINTER
            talvo.exe under Wine with its window shown, nine armed response pairs and CR/LF
            executed, configured from its configuration file
  native ASCII, native HEX, native SYMBOL, native PRINTER
            the native program (build/bench/talvo, Release) with its window shown on the same
            Xvfb, configured the same, its COM1 given by --port

For each run of each variant:
  throughput   a stream of text lines (63 characters and LF) with a request every 64 KB is
               written into the peer end; the time runs from the first byte written until the
               answer to a final request arrives, so every byte before it has been handled.
  CPU per MB   user + system time of the program's process over that stream, per MB; for a
               Wine program the prefix's wineserver, which serves its calls, is shown beside.
  answers      answers received during the stream / requests in it (the final one included).
  lost         bytes still waiting on the program's end of the pty once the final answer came
               (0: the program read everything), or "answers" when one was missing.
  latency      1000 requests to the terminal and 1000 to its yardstick, in turn, one at a
               time, with nothing else on either line (the yardstick runs beside the terminal
               on a pty pair of its own, a Wine one in a prefix of its own): p50 and p99 of the
               time from writing a request to reading its whole answer, for each of the two.
  resident     the peak resident set of the program's process (VmHWM).
  start        (a pair of its own) the time from starting the program until its main window is
               mapped with its title: talvo.exe under Wine (the prefix's wineserver not running,
               as at a user's first start) against the native program.

Measured by pairs: the host's speed drifts (up to 4x within minutes on a shared machine), so
every run of a terminal comes right after a run of its yardstick, and each figure's ratio is
the median over the runs of the ratio within each pair. The absolute figures are the medians
over the runs; a yardstick's are over all its runs.

  receive_bench.py --win build/win --native build/native --bench build/bench
                   [--mb 4] [--native-mb 32] [--runs 3] [--only ASCII,HEX] [--programs wine,native]
                   [--talvo EXE] [--out docs/performance.md]
"""

import argparse
import datetime
import fcntl
import os
import platform
import re
import select
import shutil
import statistics
import struct
import subprocess
import sys
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
from talvo_harness import Harness  # noqa: E402

BEGIN = "<!-- bench:begin -->"
END = "<!-- bench:end -->"

# Nine armed pairs; the stream never completes R1..R8 but shares their first bytes, so every
# pair does its work on the request. R9 is the request of the benchmark.
PAIRS = [(b"#Q%d?" % n, b"A%d:OK\r\n" % n) for n in range(1, 10)]
REQUEST, ANSWER = PAIRS[8]
MODES = ["ASCII", "HEX", "SYMBOL", "PRINTER"]
NATIVE_PREFIX = "native "
TITLE = "T A L V O"

# The goals, as ratios to the yardstick of each pair: (figure, limit, at least or at most).
GOALS = {
    "minimal": [("mbps", 0.9, ">="), ("cpu", 1.5, "<="), ("p50", 1.1, "<="), ("p99", 1.5, "<=")],
    "poll": [("mbps", 0.5, ">="), ("cpu", 3.0, "<="), ("p50", 1.5, "<="), ("p99", 2.0, "<=")],
}
START_GOAL = 0.2
FIGURE_NAMES = {"mbps": "throughput", "cpu": "CPU per MB", "p50": "p50", "p99": "p99"}
LATENCY_REQUESTS = 1000
REQUEST_EVERY = 65536


def stream_bytes(megabytes):
    lines = []
    size = 0
    n = 0
    target = int(megabytes * 1024 * 1024)
    requests = 0
    since = 0
    while size < target:
        line = (b"MEAS %07d V=12.345 A=0.678 T=23.4 STATUS OK" % n).ljust(63, b".") + b"\n"
        lines.append(line)
        size += len(line)
        since += len(line)
        n += 1
        if since >= REQUEST_EVERY:
            lines.append(REQUEST)
            size += len(REQUEST)
            requests += 1
            since = 0
    # Lines after the last request, so that the final request never shares a read (and so an
    # answer) with it.
    for _ in range(16):
        lines.append(b"TAIL".ljust(63, b".") + b"\n")
    return b"".join(lines), requests


def config_text(mode):
    lines = ["", "\t* TALVO CONFIGURATION LIST *", "", "Port = COM1", "Baud = 115200",
             "Mode = %s" % mode, "CR/LF = Execute", "Error = Count"]
    for n, (r, a) in enumerate(PAIRS, 1):
        lines.append("R%d = %s" % (n, r.hex().upper()))
        lines.append("A%d = %s" % (n, a.hex().upper()))
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


# ---- processes ----

def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    tick = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / tick


def peak_resident_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            match = re.search(r"VmHWM:\s+(\d+) kB", f.read())
    except OSError:
        return None
    return int(match.group(1)) / 1024 if match else None


def pids_matching(needle, prefix=None):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("latin-1")
            if needle not in cmd:
                continue
            if prefix is not None:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if ("WINEPREFIX=" + prefix).encode() not in f.read().split(b"\0"):
                        continue
            found.append(int(entry))
        except OSError:
            pass
    return found


def program_pid(name, prefix):
    """The Linux process that runs the Windows program `name` (the wine loader becomes it)."""
    def find():
        # The process with the most threads is the program itself (not a launcher).
        best = None
        for p in pids_matching(name, prefix):
            try:
                threads = len(os.listdir("/proc/%d/task" % p))
            except OSError:
                continue
            if best is None or threads > best[1]:
                best = (p, threads)
        return best[0] if best else None
    end = time.monotonic() + 30
    while time.monotonic() < end:
        pid = find()
        if pid:
            return pid
        time.sleep(0.2)
    raise RuntimeError("no process for " + name)


def waiting_bytes(fd):
    buf = struct.pack("i", 0)
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, buf))[0]


# ---- one variant ----

def yardstick_of(name):
    return "poll" if name.startswith(NATIVE_PREFIX) else "minimal"


def visible_window(h, pid):
    out = h.xdotool("search", "--onlyvisible", "--pid", pid, "--name", TITLE, check=False)
    return bool(out.split())


def wait_window(h, pid, t0, timeout=60):
    """Seconds from t0 until the program's main window is mapped with its title."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if visible_window(h, pid):
            return time.monotonic() - t0
        time.sleep(0.01)
    raise RuntimeError("no window for pid %d" % pid)


class Variant:
    def __init__(self, name, harness, peer, args):
        self.name = name
        self.h = harness
        self.peer = peer
        self.args = args
        self.proc = None
        self.native = None
        self.pid = None
        self.wine = not name.startswith(NATIVE_PREFIX) and name != "poll"
        self.started_in = None

    def start_native_program(self, mode):
        h = self.h
        config_home = os.path.join(h.run_dir, "config-" + mode)
        os.makedirs(os.path.join(config_home, "talvo"), exist_ok=True)
        with open(os.path.join(config_home, "talvo", "talvo.INI"), "wb") as f:
            f.write(config_text(mode))
        env = dict(os.environ, DISPLAY=h.start_display(), XDG_CONFIG_HOME=config_home,
                   GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        env.pop("LD_PRELOAD", None)
        env.pop("TALVO_PROBE", None)
        log = open(os.path.join(h.run_dir, "native-%s.log" % mode), "ab")
        t0 = time.monotonic()
        self.native = subprocess.Popen(
            [self.args.native_program, "--port", "COM1=" + self.peer.device], env=env,
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        self.pid = self.native.pid
        self.started_in = wait_window(h, self.pid, t0)

    def start_wine_program(self, mode):
        a = self.args
        h = self.h
        folder = os.path.join(h.run_dir, "talvo-" + mode)
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, "talvo.exe")
        shutil.copy(a.talvo or os.path.join(a.win, "talvo.exe"), exe)
        with open(os.path.join(folder, "talvo.INI"), "wb") as f:
            f.write(config_text(mode))
        t0 = time.monotonic()
        self.proc = h.start(exe)
        self.started_in = wait_window(h, self.proc.popen.pid, t0)
        self.peer.wait_lines(dtr=0, rts=0, timeout=60)
        self.pid = program_pid("talvo.exe", h.prefix)

    def start(self):
        a = self.args
        h = self.h
        if self.name == "poll":
            self.native = subprocess.Popen(
                [os.path.join(a.bench, "poll_reader"), self.peer.device, REQUEST.hex(),
                 ANSWER.hex()], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            self.native.stdout.readline()
            self.pid = self.native.pid
        elif self.name == "minimal":
            exe = os.path.join(a.win, "minimal_loop.exe")
            self.proc = h.start(exe, ["COM%d" % self.peer.com, REQUEST.hex(), ANSWER.hex()])
            self.proc.wait_output("ready", timeout=60)
            self.pid = program_pid("minimal_loop.exe", h.prefix)
        elif self.name.startswith(NATIVE_PREFIX):
            self.start_native_program(self.name[len(NATIVE_PREFIX):])
        else:
            self.start_wine_program(self.name)
        time.sleep(1.0)
        self.peer.drain(quiet=0.3, timeout=5)
        # The first answer shows that the reader is up.
        self.peer.write(REQUEST)
        self.peer.read(len(ANSWER), timeout=60)

    def stop(self):
        if self.native is not None:
            self.native.terminate()
            try:
                self.native.wait(10)
            except subprocess.TimeoutExpired:
                self.native.kill()
                self.native.wait(10)
            self.native = None
        if self.proc is not None:
            self.proc.stop()
            self.proc = None
            self.h.stop_wine()
        self.peer.clear_lines_history()

    def wineserver_cpu(self):
        if not self.wine and self.name != "minimal":
            return None
        return sum(cpu_seconds(p) or 0.0 for p in pids_matching("wineserver", self.h.prefix))

    def throughput(self, data, requests):
        peer = self.peer
        answers = 0
        pending = b""
        cpu0 = cpu_seconds(self.pid)
        server0 = self.wineserver_cpu()
        start = time.monotonic()
        view = memoryview(data)
        fd = peer._fd
        progress = time.monotonic()
        while view and time.monotonic() - progress < 30:
            readable, writable, _ = select.select([fd], [fd], [], 1.0)
            if readable:
                try:
                    pending += os.read(fd, 65536)
                except BlockingIOError:
                    pass
            if writable:
                try:
                    n = os.write(fd, view[:16384])
                    view = view[n:]
                    progress = time.monotonic()
                except BlockingIOError:
                    pass
        stalled = len(view)
        if not stalled:
            peer.write(REQUEST)
        expected = (requests + 1) * len(ANSWER)
        # Waits while answers keep coming; 30 s without one ends the wait (an answer is lost).
        deadline = time.monotonic() + 30
        while len(pending) < expected and time.monotonic() < deadline:
            readable, _, _ = select.select([fd], [], [], 1.0)
            if readable:
                pending += os.read(fd, 65536)
                deadline = time.monotonic() + 30
        end = time.monotonic()
        cpu1 = cpu_seconds(self.pid)
        server1 = self.wineserver_cpu()
        # Anything more that comes would be an extra answer.
        time.sleep(0.3)
        try:
            pending += os.read(fd, 65536)
        except BlockingIOError:
            pass
        answers = pending.count(ANSWER)
        megabytes = (len(data) + len(REQUEST)) / (1024 * 1024)
        left = waiting_bytes(peer._keeper)
        return {
            "mbps": megabytes / (end - start),
            "cpu": (cpu1 - cpu0) / megabytes,
            "server": None if server0 is None else (server1 - server0) / megabytes,
            "answers": "%d/%d" % (answers, requests + 1),
            "lost": ("stalled" if stalled else left if answers == requests + 1 else "answers"),
        }

    def resident(self):
        return peak_resident_mb(self.pid)


def latency_in_turn(terminal, yardstick):
    """Requests to the terminal and to its yardstick in turn (which of the two goes first
    alternates), one at a time: both see the host as it is within milliseconds of each other,
    so their ratio keeps little of its drift. Returns the two rows of latency figures."""
    times = ([], [])
    programs = (terminal, yardstick)
    for i in range(LATENCY_REQUESTS):
        for k in ((0, 1) if i % 2 == 0 else (1, 0)):
            peer = programs[k].peer
            t0 = time.perf_counter()
            peer.write(REQUEST)
            try:
                peer.read(len(ANSWER), timeout=30)
            except TimeoutError:
                # A program stopped answering (its reader thread ended): no figure.
                failed = {"p50": None, "p99": None, "unanswered": len(times[k]) + 1}
                fine = {"p50": None, "p99": None, "unanswered": 0}
                return (failed, fine) if k == 0 else (fine, failed)
            times[k].append(time.perf_counter() - t0)
    rows = []
    for t in times:
        t.sort()
        rows.append({"p50": 1000 * t[len(t) // 2], "p99": 1000 * t[int(len(t) * 0.99) - 1],
                     "unanswered": 0})
    return rows[0], rows[1]


def print_row(run, name, row):
    print("run %d %-15s %7.3f MB/s  cpu %.3f s/MB  server %s s/MB  answers %s  lost %s  "
          "p50 %s ms  p99 %s ms  unanswered %s  rss %.1f MB  load %.1f"
          % (run + 1, name, row["mbps"], row["cpu"], fmt(row["server"]), row["answers"],
             row["lost"], fmt(row.get("p50")), fmt(row.get("p99")), row.get("unanswered"),
             row["rss"] or 0, os.getloadavg()[0]), flush=True)


def run_pair(name, harnesses, peers, args, streams, run):
    """One pair: the yardstick's stream, then the terminal's, then the latency of both in turn
    with a second yardstick beside the terminal, started in the second harness (a Wine
    yardstick in the same prefix would share the terminal's wineserver, and an idle Wine
    program's comm event wait polls the server all the time). Returns the yardstick's row and
    the terminal's."""
    h = harnesses[0]
    yard = yardstick_of(name)
    data, requests = streams[yard]
    base_v = Variant(yard, h, peers[0], args)
    try:
        base_v.start()
        base = base_v.throughput(data, requests)
        base["rss"] = base_v.resident()
    finally:
        base_v.stop()
    v = Variant(name, h, peers[0], args)
    mate = None
    try:
        v.start()
        row = v.throughput(data, requests)
        mate = Variant(yard, harnesses[1], peers[1], args)
        mate.start()
        lat, base_lat = latency_in_turn(v, mate)
        row.update(lat)
        base.update(base_lat)
        row["rss"] = v.resident()
    finally:
        if mate is not None:
            mate.stop()
        v.stop()
    print_row(run, yard, base)
    print_row(run, name, row)
    return base, row


def start_pair(h, peer, args, run):
    """Seconds to the first window: talvo.exe under Wine, then the native program."""
    times = {}
    for name in ("ASCII", NATIVE_PREFIX + "ASCII"):
        v = Variant(name, h, peer, args)
        try:
            if v.wine:
                # As at a user's first start: no wineserver of the prefix is running.
                h.stop_wine()
                v.start_wine_program("ASCII")
            else:
                v.start_native_program("ASCII")
            times[name] = v.started_in
        finally:
            v.stop()
    print("run %d start          Wine %.3f s  native %.3f s  (%.3fx)" %
          (run + 1, times["ASCII"], times[NATIVE_PREFIX + "ASCII"],
           times[NATIVE_PREFIX + "ASCII"] / times["ASCII"]), flush=True)
    return times


def terminals(args):
    names = []
    if "wine" in args.programs:
        names += [m for m in MODES if not args.only or m in args.only]
    if "native" in args.programs:
        names += [NATIVE_PREFIX + m for m in MODES if not args.only or m in args.only]
    return names


def measure(args):
    streams = {"minimal": stream_bytes(args.mb), "poll": stream_bytes(args.native_mb)}
    names = terminals(args)
    results = {"poll": [], "minimal": []}
    results.update({name: [] for name in names})
    pairs = {name: [] for name in names}
    starts = []
    loads = []
    with Harness(build_dir=args.win, native_dir=args.native) as h, \
            Harness(build_dir=args.win, native_dir=args.native) as beside:
        peer = h.add_port(1)
        peers = (peer, beside.add_port(1))
        for r in range(args.runs):
            for name in names:
                loads.append(os.getloadavg()[0])
                base, row = run_pair(name, (h, beside), peers, args, streams, r)
                results[yardstick_of(name)].append(base)
                results[name].append(row)
                pairs[name].append((base, row))
            if "wine" in args.programs and "native" in args.programs:
                starts.append(start_pair(h, peer, args, r))
    return results, pairs, starts, loads


def fmt(value):
    return "-" if value is None else "%.2f" % value


STREAM_KEYS = ("mbps", "cpu", "server")


def usable(row, key):
    """A stream that stalled (the program stopped reading) gives no throughput or CPU figure:
    it is reported under bytes lost instead."""
    return row.get(key) is not None and not (key in STREAM_KEYS and row.get("lost") == "stalled")


def median(rows, key):
    """The median of the runs that have the figure; None when none has it."""
    values = [row[key] for row in rows if usable(row, key)]
    return statistics.median(values) if values else None


def pair_ratio(pair_list, key):
    """The median over the pairs of terminal / yardstick; None when no pair has both."""
    values = [row[key] / base[key] for base, row in pair_list
              if usable(base, key) and usable(row, key) and base[key]]
    return statistics.median(values) if values else None


def ratio_text(value):
    return "-" if value is None else "%.2fx" % value


def table(results, pairs):
    lines = ["| Variant | yardstick | MB/s | vs yardstick | CPU s/MB | vs yardstick | "
             "wineserver s/MB | answers in stream | bytes lost | p50 ms | vs yardstick | "
             "p99 ms | vs yardstick | latency runs ended early | resident MB | vs yardstick |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for name, rows in results.items():
        if not rows:
            continue
        m = {k: median(rows, k) for k in ("mbps", "cpu", "server", "p50", "p99", "rss")}
        if name in pairs:
            yard = yardstick_of(name)
            ratios = {k: ratio_text(pair_ratio(pairs[name], k))
                      for k in ("mbps", "cpu", "p50", "p99", "rss")}
        else:
            yard = "-"
            ratios = {k: "1.00x" for k in ("mbps", "cpu", "p50", "p99", "rss")}
        answers = ", ".join(sorted(set(row["answers"] for row in rows)))
        lost = ", ".join(sorted(set(str(row["lost"]) for row in rows)))
        stopped = [str(row["unanswered"]) for row in rows if row["unanswered"]]
        early = ("%d of %d (no answer to request %s)" % (len(stopped), len(rows),
                                                         ", ".join(stopped))) if stopped else "0"
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | "
                     "%s | %s |"
                     % (name, yard, fmt(m["mbps"]), ratios["mbps"], fmt(m["cpu"]), ratios["cpu"],
                        fmt(m["server"]), answers, lost, fmt(m["p50"]), ratios["p50"],
                        fmt(m["p99"]), ratios["p99"], early, fmt(m["rss"]), ratios["rss"]))
    return lines


def goals(pairs, starts):
    out = []
    for name, pair_list in pairs.items():
        rows = [row for _, row in pair_list]
        missed = []
        for key, limit, sense in GOALS[yardstick_of(name)]:
            value = pair_ratio(pair_list, key)
            ok = value is not None and (value >= limit if sense == ">=" else value <= limit)
            if not ok:
                missed.append("%s %s %.1fx (%s)" % (FIGURE_NAMES[key], sense, limit,
                                                    ratio_text(value)))
        if not all(row["lost"] == 0 for row in rows):
            missed.append("zero bytes lost")
        if not all(row["unanswered"] == 0 for row in rows):
            missed.append("every request answered")
        out.append("- %s (against %s): %s" % (name, yardstick_of(name),
                                              "every goal met" if not missed
                                              else "missed " + ", ".join(missed)))
    if starts:
        value = statistics.median(s[NATIVE_PREFIX + "ASCII"] / s["ASCII"] for s in starts)
        out.append("- start to the first window, native against Wine: %s (%.2fx, goal <= %.1fx)"
                   % ("met" if value <= START_GOAL else "missed", value, START_GOAL))
    return out


def start_table(starts):
    if not starts:
        return []
    wine = statistics.median(s["ASCII"] for s in starts)
    native = statistics.median(s[NATIVE_PREFIX + "ASCII"] for s in starts)
    ratio = statistics.median(s[NATIVE_PREFIX + "ASCII"] / s["ASCII"] for s in starts)
    return ["| Start to the first window | talvo.exe under Wine | native talvo | native vs Wine |",
            "|---|---|---|---|",
            "| median of %d pairs | %.2f s | %.3f s | %.3fx |" % (len(starts), wine, native, ratio)]


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            match = re.search(r"model name\s*:\s*(.*)", f.read())
            cpu = match.group(1).strip() if match else cpu
    except OSError:
        pass
    try:
        wine = subprocess.run(["wine", "--version"], capture_output=True, text=True,
                              timeout=30).stdout.strip()
    except Exception:
        wine = "wine"
    return "%s, %d cores, Linux %s, %s" % (cpu, os.cpu_count(), platform.release(), wine)


def native_bench(args):
    exe = os.path.join(args.bench, "grid_bench")
    if not os.path.exists(exe):
        return []
    out = subprocess.run([exe, "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, timeout=600).stdout
    rows = ["| Benchmark (native, Release) | time per 256-byte chunk | throughput |",
            "|---|---|---|"]
    for line in out.splitlines():
        match = re.match(r"BM_(\w+)_median\s+([\d.]+ \w+)\s+[\d.]+ \w+\s+\d+\s+bytes_per_second="
                         r"([\d.]+\w*/s)", line)
        if match:
            rows.append("| %s | %s | %s |" % match.groups())
    return rows


def write_report(path, lines):
    text = ""
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
    block = BEGIN + "\n" + "\n".join(lines) + "\n" + END
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + block + text[text.index(END) + len(END):]
    else:
        head = "# Performance\n\n" if not text else text.rstrip("\n") + "\n\n"
        text = head + block + "\n"
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--win", default=os.path.join(ROOT, "build", "win"))
    parser.add_argument("--native", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--mb", type=float, default=float(os.environ.get("BENCH_MB", 4)),
                        help="MB a stream for the Wine programs")
    parser.add_argument("--native-mb", type=float,
                        default=float(os.environ.get("BENCH_NATIVE_MB", 32)),
                        help="MB a stream for the native programs (some 30 times faster)")
    parser.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", 3)))
    parser.add_argument("--only", default=os.environ.get("BENCH_ONLY", ""),
                        help="display modes to measure, say ASCII,HEX")
    parser.add_argument("--programs", default=os.environ.get("BENCH_PROGRAMS", "wine,native"),
                        help="wine, native or both")
    parser.add_argument("--talvo", default="",
                        help="another talvo.exe to measure (say, a build of an older commit)")
    parser.add_argument("--native-program", default="",
                        help="the native program (default: talvo of the bench tree)")
    parser.add_argument("--cpus", default=os.environ.get("BENCH_CPUS", ""),
                        help="a slow host: the bench and all it starts on these CPUs only "
                             "(say 0-1)")
    parser.add_argument("--burn", type=int, default=int(os.environ.get("BENCH_BURN", 0)),
                        help="with --cpus: this many busy loops on those CPUs as well, a host "
                             "that much slower")
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "performance.md"))
    args = parser.parse_args()
    if args.cpus:
        cpus = set()
        for part in args.cpus.split(","):
            first, _, last = part.partition("-")
            cpus.update(range(int(first), int(last or first) + 1))
        # Inherited by every process started from here on: Xvfb, socat, Wine and the programs.
        os.sched_setaffinity(0, cpus)
    burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                stdin=subprocess.DEVNULL) for _ in range(args.burn if args.cpus else 0)]
    args.only = [m for m in args.only.split(",") if m]
    args.programs = [p for p in args.programs.split(",") if p]
    args.win, args.native, args.bench = map(os.path.abspath, (args.win, args.native, args.bench))
    args.native_program = os.path.abspath(args.native_program or os.path.join(args.bench, "talvo"))

    load0 = os.getloadavg()
    try:
        results, pairs, starts, loads = measure(args)
    finally:
        for burner in burners:
            burner.kill()
            burner.wait()
    load1 = os.getloadavg()
    loads.append(load1[0])
    lines = ["## Receive benchmark", "",
             "Measured by `make bench` on %s, %s UTC. %g MB streamed per run under Wine, %g MB "
             "natively; %d runs per variant, each run of a terminal right after a run of its "
             "yardstick; the figures are medians over the runs, the ratios medians of the "
             "ratios within each pair. The machine was shared with other builds: load average "
             "%.1f to %.1f (1 minute) during the runs, 5-minute average %.1f at the start and "
             "%.1f at the end.%s"
             % (machine(), datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), args.mb,
                args.native_mb, args.runs, min(loads), max(loads), load0[1], load1[1],
                " Everything ran on CPUs %s only, with %d busy loops beside it (--cpus, "
                "--burn: a slow host)." % (args.cpus, len(burners)) if args.cpus else ""), ""]
    lines += table(results, pairs)
    lines += [""] + start_table(starts)
    lines += ["", "Goals (medians of the pair ratios):", ""]
    lines += goals(pairs, starts)
    bench_rows = native_bench(args)
    if bench_rows:
        lines += [""] + bench_rows
    print("\n".join(lines))
    write_report(args.out, lines)


if __name__ == "__main__":
    main()
