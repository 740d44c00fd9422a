"""The receive benchmark (make bench): how fast bytes go from a pty pair into a program under
Wine, what that costs, and how quickly a request is answered, for the terminal in each display
mode against two yardsticks measured in the same session on the same kind of port:

  poll      a native Linux poll() reader on the pty (tests/bench/poll_reader.c)
  minimal   the least Win32 read loop (tests/bench/minimal_loop.cpp) under the same Wine
  ASCII, HEX, SYMBOL, PRINTER
            talvo.exe with its window shown, nine armed response pairs and CR/LF executed,
            configured from its configuration file

For each variant, each run:
  throughput   a stream of text lines (63 characters and LF) with a request every 64 KB is
               written into the peer end; the time runs from the first byte written until the
               answer to a final request arrives, so every byte before it has been handled.
  CPU per MB   user + system time of the program's process over that stream, per MB; the
               prefix's wineserver, which serves the program's calls, is shown beside it.
  answers      answers received during the stream / requests in it (the final one included).
  lost         bytes still waiting on the program's end of the pty once the final answer came
               (0: the program read everything), or "answers" when one was missing.
  latency      500 requests one after the other with nothing else on the line: p50 and p99
               of the time from writing a request to reading its whole answer.
  resident     the peak resident set of the program's process (VmHWM).
Every figure is the median over the runs; each is also given as a ratio to the minimal loop.
The machine is shared, so expect noise: run with more runs (--runs) for a steadier table.

  receive_bench.py --win build/win --native build/native --bench build/bench
                   [--mb 4] [--runs 3] [--only ASCII,HEX] [--talvo EXE] [--out docs/performance.md]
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
LATENCY_REQUESTS = 500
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

class Variant:
    def __init__(self, name, harness, peer, args):
        self.name = name
        self.h = harness
        self.peer = peer
        self.args = args
        self.proc = None
        self.native = None
        self.pid = None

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
            self.proc = h.start(exe, ["COM1", REQUEST.hex(), ANSWER.hex()])
            self.proc.wait_output("ready", timeout=60)
            self.pid = program_pid("minimal_loop.exe", h.prefix)
        else:
            folder = os.path.join(h.run_dir, "talvo-" + self.name)
            os.makedirs(folder, exist_ok=True)
            exe = os.path.join(folder, "talvo.exe")
            shutil.copy(a.talvo or os.path.join(a.win, "talvo.exe"), exe)
            with open(os.path.join(folder, "talvo.INI"), "wb") as f:
                f.write(config_text(self.name))
            self.proc = h.start(exe)
            h.window_id(self.proc, name="T A L V O", timeout=60)
            self.peer.wait_lines(dtr=0, rts=0, timeout=60)
            self.pid = program_pid("talvo.exe", h.prefix)
        time.sleep(1.0)
        self.peer.drain(quiet=0.3, timeout=5)
        # The first answer shows that the reader is up.
        self.peer.write(REQUEST)
        self.peer.read(len(ANSWER), timeout=60)

    def stop(self):
        if self.native is not None:
            self.native.terminate()
            self.native.wait(10)
            self.native = None
        if self.proc is not None:
            self.proc.stop()
            self.proc = None
            self.h.stop_wine()
        self.peer.clear_lines_history()

    def wineserver_cpu(self):
        if self.native is not None:
            return 0.0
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
            "server": (server1 - server0) / megabytes,
            "answers": "%d/%d" % (answers, requests + 1),
            "lost": ("stalled" if stalled else left if answers == requests + 1 else "answers"),
        }

    def latency(self):
        peer = self.peer
        times = []
        for _ in range(LATENCY_REQUESTS):
            t0 = time.perf_counter()
            peer.write(REQUEST)
            try:
                peer.read(len(ANSWER), timeout=30)
            except TimeoutError:
                # The program stopped answering (its reader thread ended): no figure.
                return {"p50": None, "p99": None, "unanswered": len(times) + 1}
            times.append(time.perf_counter() - t0)
        times.sort()
        return {"p50": 1000 * times[len(times) // 2],
                "p99": 1000 * times[int(len(times) * 0.99) - 1], "unanswered": 0}

    def resident(self):
        return peak_resident_mb(self.pid)


def measure(args):
    data, requests = stream_bytes(args.mb)
    names = ["poll", "minimal"] + [m for m in MODES if not args.only or m in args.only]
    results = {name: [] for name in names}
    with Harness(build_dir=args.win, native_dir=args.native) as h:
        peer = h.add_port(1)
        for r in range(args.runs):
            for name in names:
                v = Variant(name, h, peer, args)
                try:
                    v.start()
                    row = v.throughput(data, requests)
                    row.update(v.latency())
                    row["rss"] = v.resident()
                finally:
                    v.stop()
                results[name].append(row)
                print("run %d %-8s %6.3f MB/s  cpu %.2f s/MB  server %.2f s/MB  answers %s  "
                      "lost %s  p50 %s ms  p99 %s ms  unanswered %s  rss %.1f MB"
                      % (r + 1, name, row["mbps"], row["cpu"], row["server"], row["answers"],
                         row["lost"], fmt(row["p50"]), fmt(row["p99"]), row["unanswered"],
                         row["rss"] or 0), flush=True)
    return results


def fmt(value):
    return "-" if value is None else "%.2f" % value


STREAM_KEYS = ("mbps", "cpu", "server")


def median(rows, key):
    """The median of the runs that have the figure; None when none has it. A stream that
    stalled (the program stopped reading) gives no throughput or CPU figure: it is reported
    under bytes lost instead."""
    values = [row[key] for row in rows if row.get(key) is not None
              and not (key in STREAM_KEYS and row.get("lost") == "stalled")]
    return statistics.median(values) if values else None


def table(results, args):
    base = results["minimal"]
    ref = {k: median(base, k) for k in ("mbps", "cpu", "p50", "p99", "rss")}

    def ratio(value, key):
        return "%.2fx" % (value / ref[key]) if value is not None and ref[key] else "-"

    lines = ["| Variant | MB/s | vs minimal | CPU s/MB | vs minimal | wineserver s/MB | "
             "answers in stream | bytes lost | p50 ms | vs minimal | p99 ms | vs minimal | "
             "latency runs ended early | resident MB | vs minimal |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for name, rows in results.items():
        m = {k: median(rows, k) for k in ("mbps", "cpu", "server", "p50", "p99", "rss")}
        answers = ", ".join(sorted(set(row["answers"] for row in rows)))
        lost = ", ".join(sorted(set(str(row["lost"]) for row in rows)))
        stopped = [str(row["unanswered"]) for row in rows if row["unanswered"]]
        early = ("%d of %d (no answer to request %s)" % (len(stopped), len(rows),
                                                         ", ".join(stopped))) if stopped else "0"
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | "
                     "%.1f | %s |"
                     % (name, fmt(m["mbps"]), ratio(m["mbps"], "mbps"), fmt(m["cpu"]),
                        ratio(m["cpu"], "cpu"), fmt(m["server"]), answers, lost, fmt(m["p50"]), ratio(m["p50"], "p50"),
                        fmt(m["p99"]), ratio(m["p99"], "p99"), early, m["rss"],
                        ratio(m["rss"], "rss")))
    return lines


def goals(results):
    base = results["minimal"]
    ref = {k: median(base, k) for k in ("mbps", "cpu", "p50", "p99")}
    out = []
    for name in MODES:
        if name not in results:
            continue
        rows = results[name]
        p50, p99 = median(rows, "p50"), median(rows, "p99")
        mbps, cpu = median(rows, "mbps"), median(rows, "cpu")
        checks = [
            ("throughput >= 0.9x", mbps is not None and mbps / ref["mbps"] >= 0.9),
            ("CPU per MB <= 1.5x", cpu is not None and cpu / ref["cpu"] <= 1.5),
            ("p50 <= 1.1x", p50 is not None and p50 / ref["p50"] <= 1.1),
            ("p99 <= 1.5x", p99 is not None and p99 / ref["p99"] <= 1.5),
            ("zero bytes lost", all(row["lost"] == 0 for row in rows)),
            ("every request answered", all(row["unanswered"] == 0 for row in rows)),
        ]
        missed = [text for text, ok in checks if not ok]
        out.append("- %s: %s" % (name, "every goal met" if not missed
                                 else "missed " + ", ".join(missed)))
    return out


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
    parser.add_argument("--mb", type=float, default=float(os.environ.get("BENCH_MB", 4)))
    parser.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", 3)))
    parser.add_argument("--only", default=os.environ.get("BENCH_ONLY", ""))
    parser.add_argument("--talvo", default="",
                        help="another talvo.exe to measure (say, a build of an older commit)")
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "performance.md"))
    args = parser.parse_args()
    args.only = [m for m in args.only.split(",") if m]
    args.win, args.native, args.bench = map(os.path.abspath, (args.win, args.native, args.bench))

    results = measure(args)
    lines = ["## Receive benchmark", "",
             "Measured by `make bench` on %s, %s UTC. %.0f MB streamed per run, median of %d runs "
             "per variant, runs interleaved; the machine was shared with other builds, so the "
             "figures are noisy." % (machine(), datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"),
                                     args.mb, args.runs), ""]
    lines += table(results, args)
    lines += ["", "Goals (ratios to the minimal loop of the same session):", ""]
    lines += goals(results)
    bench_rows = native_bench(args)
    if bench_rows:
        lines += [""] + bench_rows
    print("\n".join(lines))
    write_report(args.out, lines)


if __name__ == "__main__":
    main()
