"""`make run` (tools/run.sh): without a display it says so and fails; with one it makes a Wine
prefix of its own, maps COM1.. to the machine's serial devices (USB adapters first) and starts
the terminal; without a USB adapter (or asked to) COM1 is the simulated instrument, which the
terminal talks to and which ends with it; devices the user may not open are reported, an
adapter among them in a notification or a dialog, and never replaced by the instrument."""
import glob
import grp
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

RUN_SCRIPT = os.path.join(e2e.HERE, "..", "..", "tools", "run.sh")


def natural(path):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", path)]


def serial_devices():
    found = []
    for pattern in ("/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyS"):
        found += sorted(glob.glob(pattern + "*"), key=natural)
    return found[:16]


def registry_ports(prefix):
    with open(os.path.join(prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
        text = f.read()
    section = text.split("[Software\\\\Wine\\\\Ports]", 1)[1].split("\n[", 1)[0]
    return dict(re.findall(r'"(COM\d+)"="([^"]*)"', section))


class RunScript(unittest.TestCase):
    def test_without_a_display_it_says_so(self):
        env = dict(os.environ, DISPLAY="")
        result = subprocess.run(["bash", RUN_SCRIPT, e2e.program_exe()], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no display", result.stderr)

    def test_starts_the_terminal_in_its_own_prefix(self):
        with e2e.Harness() as h:
            h.start_display()
            prefix = os.path.join(h.run_dir, "run-prefix")
            env = dict(os.environ, DISPLAY=h.display, TALVO_WINEPREFIX=prefix)
            env.pop("LD_PRELOAD", None)
            folder = os.path.dirname(e2e.private_program(h))
            log = open(os.path.join(h.run_dir, "run.log"), "w")
            script = subprocess.Popen(["bash", RUN_SCRIPT, "--no-sim",
                                       os.path.join(folder, "talvo.exe")],
                                      env=env, stdout=log, stderr=subprocess.STDOUT)
            try:
                wid = h.window_id(name="T A L V O", timeout=180)
                devices = serial_devices()
                ports = registry_ports(prefix)
                for n in range(1, 17):
                    expected = devices[n - 1] if n <= len(devices) else None
                    if expected:
                        self.assertEqual(ports.get("COM%d" % n), expected, "COM%d" % n)
                    else:
                        self.assertFalse(os.path.exists(ports.get("COM%d" % n, "/")),
                                         "COM%d must point nowhere" % n)
                # A port opened (title line) or the start-up message: either way a window of
                # the terminal. End it as a user would.
                time.sleep(2)
                if h.window_name(wid).startswith(e2e.PROGRAM_TITLE + "   "):
                    h.key(wid, "alt+F4")
                else:
                    # A machine without a free port: answer the message box (the window of
                    # that caption that is not the main window) and the program ends.
                    for window in h.xdotool("search", "--onlyvisible", "--name",
                                            "T A L V O").split():
                        h.key(int(window), "Return")
                self.assertEqual(script.wait(60), 0)
            finally:
                if script.poll() is None:
                    script.kill()
                    script.wait()
                subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                log.close()


def native_dir():
    """The native tree: talvo-instrument and the pty shim."""
    return os.environ.get("TALVO_NATIVE_DIR",
                          os.path.join(e2e.build_dir(), "..", "native"))


def device_dir(h, devices, name="dev"):
    """A folder standing in for /dev: {name in it: what it links to}. The script searches it
    as it searches /dev."""
    folder = os.path.join(h.run_dir, name)
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for entry, target in devices.items():
        os.symlink(target, os.path.join(folder, entry))
    return folder


def run_env(h, prefix, devices, **extra):
    env = dict(os.environ, DISPLAY=h.display, TALVO_WINEPREFIX=prefix,
               TALVO_DEVICE_DIR=device_dir(h, devices), **extra)
    env.pop("LD_PRELOAD", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


def private_probe(h):
    """talvo_probe.exe in a folder of the test's own: it ends at once with status 2, enough
    to see what the script mapped and said without a terminal window, and whatever the
    script puts beside the program lands there."""
    folder = os.path.join(h.run_dir, "probe")
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "talvo_probe.exe")
    shutil.copy(e2e.probe_exe(), exe)
    return exe


def processes_with(text):
    """The processes whose command line contains `text`: "pid command line" each."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    line = f.read()
                if text.encode() in line:
                    found.append(entry + " " + line.replace(b"\0", b" ").decode(errors="replace"))
            except OSError:
                pass
    return found


class SimulatedInstrument(unittest.TestCase):
    def test_which_ports_the_instrument_and_devices_get(self):
        with e2e.Harness() as h:
            h.start_display()
            prefix = os.path.join(h.run_dir, "run-prefix")
            # Character devices the user may open, under the names the script looks for.
            adapter = {"ttyUSB0": "/dev/null"}
            onboard = {"ttyS0": "/dev/null"}
            sim = re.compile(r".*/talvo-run\.[^/]+/com1$")
            cases = [
                # (devices, options, COM1, COM2, says the instrument is on COM1)
                ({}, [], sim, None, "no USB serial adapter found, so COM1 is the simulated"),
                (onboard, [], sim, "ttyS0", "no USB serial adapter found, so COM1 is the"),
                (dict(adapter, **onboard), [], "ttyUSB0", "ttyS0", None),
                (adapter, ["--sim"], sim, "ttyUSB0", "run: COM1 is the simulated instrument"),
                ({}, ["--no-sim"], None, None, None),
            ]
            for devices, options, com1, com2, says in cases:
                with self.subTest(devices=sorted(devices), options=options):
                    env = run_env(h, prefix, devices)
                    result = subprocess.run(
                        ["bash", RUN_SCRIPT, "--tools", native_dir()] + options
                        + [private_probe(h)], env=env,
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                        timeout=300)
                    self.assertEqual(result.returncode, 2, result.stdout)  # the probe's
                    ports = registry_ports(prefix)
                    for com, expected in (("COM1", com1), ("COM2", com2)):
                        if expected is None:
                            self.assertFalse(os.path.exists(ports[com]), ports[com])
                        elif isinstance(expected, str):
                            self.assertEqual(ports[com],
                                             os.path.join(env["TALVO_DEVICE_DIR"], expected))
                        else:
                            self.assertRegex(ports[com], expected)
                    self.assertFalse(os.path.exists(ports["COM3"]))
                    sim_lines = [line for line in result.stdout.splitlines()
                                 if "simulated instrument" in line]
                    if says:
                        self.assertEqual(len(sim_lines), 1, result.stdout)
                        self.assertIn(says, sim_lines[0])
                        # The pair and the instrument went with the terminal.
                        work = os.path.dirname(ports["COM1"])
                        self.assertFalse(os.path.exists(work))
                        self.assertEqual(processes_with(work), [], "left running")
                    else:
                        self.assertEqual(sim_lines, [], result.stdout)

    def test_usb_adapters_come_before_the_onboard_ports(self):
        # Made in an order of their own, so that the order found is the script's.
        names = ["ttyS1", "ttyS10", "ttyACM1", "ttyS0", "ttyUSB10", "ttyACM0", "ttyUSB2",
                 "ttyUSB0", "ttyS2"]
        expected = ["ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyACM1", "ttyS0", "ttyS1",
                    "ttyS2", "ttyS10"]
        with e2e.Harness() as h:
            h.start_display()
            prefix = os.path.join(h.run_dir, "run-prefix")
            env = run_env(h, prefix, {n: "/dev/null" for n in names})
            # Not serial devices by name, or not devices at all: left out.
            folder = env["TALVO_DEVICE_DIR"]
            os.symlink("/dev/null", os.path.join(folder, "ttyprintk"))
            open(os.path.join(folder, "ttyUSB3"), "w").close()
            result = subprocess.run(["bash", RUN_SCRIPT, "--no-sim", private_probe(h)],
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, timeout=300)
            self.assertEqual(result.returncode, 2, result.stdout)
            ports = registry_ports(prefix)
            mapped = [os.path.basename(ports["COM%d" % n]) for n in range(1, 17)
                      if os.path.exists(ports["COM%d" % n])]
            self.assertEqual(mapped, expected)
            said = [line for line in result.stdout.splitlines() if " = " in line]
            self.assertEqual(said, ["run: COM%d = %s" % (n, os.path.join(folder, name))
                                    for n, name in enumerate(expected, 1)])

    def test_the_example_configuration_on_a_first_start_with_the_instrument(self):
        example = os.path.join(e2e.HERE, "..", "..", "examples", "instrument.INI")
        with open(example, "rb") as f:
            example_bytes = f.read()
        with e2e.Harness() as h:
            h.start_display()
            prefix = os.path.join(h.run_dir, "run-prefix")
            exe = private_probe(h)
            folder = os.path.dirname(exe)
            placed = os.path.join(folder, "talvo_probe.INI")

            def run(*options):
                result = subprocess.run(["bash", RUN_SCRIPT, "--tools", native_dir()]
                                        + list(options) + [exe], env=run_env(h, prefix, {}),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, timeout=300)
                self.assertEqual(result.returncode, 2, result.stdout)
                return result.stdout

            # Without the instrument nothing is put there.
            run("--no-sim")
            self.assertEqual(os.listdir(folder), ["talvo_probe.exe"])
            said = run()
            with open(placed, "rb") as f:
                self.assertEqual(f.read(), example_bytes)
            self.assertIn("no configuration yet, so %s is now a copy of the example" % placed,
                          said)
            # Never over a file of the user's, whatever the case of its name, nor beside a
            # pointer file to another configuration.
            for user_file in ("talvo_probe.INI", "TALVO_PROBE.ini", "talvo_probe.CFG"):
                with self.subTest(user_file=user_file):
                    for name in os.listdir(folder):
                        if name != "talvo_probe.exe":
                            os.remove(os.path.join(folder, name))
                    with open(os.path.join(folder, user_file), "wb") as f:
                        f.write(b"the user's")
                    said = run("--sim")
                    self.assertEqual(sorted(os.listdir(folder)),
                                     sorted(["talvo_probe.exe", user_file]))
                    with open(os.path.join(folder, user_file), "rb") as f:
                        self.assertEqual(f.read(), b"the user's")
                    self.assertNotIn("example", said)

    def test_first_start_with_the_instrument_answers_as_in_the_readme(self):
        # No configuration at all: the example makes the first window the README's: ASCII,
        # and READY? answered with GO by the terminal itself.
        with e2e.Harness() as h:
            h.start_display()
            prefix = os.path.join(h.run_dir, "run-prefix")
            exe = e2e.private_program(h)
            instrument_log = os.path.join(h.run_dir, "instrument.log")
            env = run_env(h, prefix, {}, TALVO_INSTRUMENT_LOG=instrument_log)
            with open(os.path.join(h.run_dir, "run.log"), "w") as out:
                script = subprocess.Popen(["bash", RUN_SCRIPT, "--tools", native_dir(), exe],
                                          env=env, stdout=out, stderr=subprocess.STDOUT)
            try:
                wid = h.window_id(name="T A L V O", timeout=180)
                e2e.wait_for(lambda: "COM1  9600-N-8-1" in h.window_name(wid), 60,
                             "the port to open")

                def log():
                    if not os.path.exists(instrument_log):
                        return b""
                    with open(instrument_log, "rb") as f:
                        return f.read()
                e2e.wait_for(lambda: b"< GO<0D>\n> RUNNING<0D><0A>" in log(), 60,
                             "the terminal to answer READY? with GO")
                # ASCII, not HEX: the received lines (READY?, RUNNING) start in the first
                # column and nothing is drawn where HEX shows the digits, from column 24.
                import screen_text
                screen = screen_text.Reader(h, wid).look()
                self.assertGreater(screen.ink(0, 0, e2e.RECEIVED), 0, "no R of READY?")
                self.assertEqual(sum(screen.ink(row, column, e2e.RECEIVED)
                                     for row in range(4) for column in range(24, 40)), 0,
                                 "hex digits: the terminal started in HEX")
                h.key(wid, "alt+F4")
                self.assertEqual(script.wait(120), 0)
            finally:
                if script.poll() is None:
                    script.kill()
                    script.wait()
                subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_a_pty_among_the_devices_gets_the_pty_shim(self):
        # A pty where an adapter would be (a socat pair, one end named ttyUSB0), no
        # instrument: Wine needs the shim for it as for the instrument's pair, or the
        # terminal reports COMM PORT LOST at once.
        with e2e.Harness() as h:
            h.start_display()
            prefix = os.path.join(h.run_dir, "run-prefix")
            env = run_env(h, prefix, {})
            folder = env["TALVO_DEVICE_DIR"]
            peer_path = os.path.join(h.run_dir, "peer")
            socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + os.path.join(
                folder, "ttyUSB0"), "pty,raw,echo=0,link=" + peer_path],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: (socat.terminate(), socat.wait()))
            e2e.wait_for(lambda: os.path.exists(peer_path)
                         and os.path.exists(os.path.join(folder, "ttyUSB0")), 30, "the pair")
            peer = os.open(peer_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            self.addCleanup(os.close, peer)
            exe = e2e.private_program(h, e2e.configuration(Port="COM1", Mode="ASCII"))
            with open(os.path.join(h.run_dir, "run.log"), "w") as out:
                script = subprocess.Popen(["bash", RUN_SCRIPT, "--tools", native_dir(), exe],
                                          env=env, stdout=out, stderr=subprocess.STDOUT)
            try:
                wid = h.window_id(name="T A L V O", timeout=180)
                e2e.wait_for(lambda: "COM1  9600-N-8-1" in h.window_name(wid), 60,
                             "the port to open")
                os.write(peer, b"hello\r\n")
                time.sleep(3)
                boxes = h.xdotool("search", "--onlyvisible", "--name",
                                  "^%s$" % re.escape(e2e.PROGRAM_TITLE), check=False).split()
                self.assertEqual(boxes, [], "a message box (COMM PORT LOST)")
                h.key(wid, "x")

                def received():
                    try:
                        return os.read(peer, 100)
                    except BlockingIOError:
                        return b""
                self.assertEqual(e2e.wait_for(received, 30, "the typed key on the pty"), b"x")
                h.key(wid, "alt+F4")
                self.assertEqual(script.wait(120), 0)
            finally:
                if script.poll() is None:
                    script.kill()
                    script.wait()
                subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_terminal_talks_to_the_instrument_and_both_end_together(self):
        # R1 = READY?, A1 = GO CR: the terminal answers the instrument's prompt by itself.
        config = e2e.configuration(Port="COM1", Mode="ASCII") + \
            b"R1 = 52454144593F\r\nA1 = 474F0D\r\n"
        with e2e.Harness() as h:
            h.start_display()
            prefix = os.path.join(h.run_dir, "run-prefix")
            exe = e2e.private_program(h, config)
            instrument_log = os.path.join(h.run_dir, "instrument.log")
            env = run_env(h, prefix, {}, TALVO_INSTRUMENT_LOG=instrument_log)
            out_path = os.path.join(h.run_dir, "run.log")
            with open(out_path, "w") as out:
                script = subprocess.Popen(["bash", RUN_SCRIPT, "--tools", native_dir(), exe],
                                          env=env, stdout=out, stderr=subprocess.STDOUT)
            try:
                wid = h.window_id(name="T A L V O", timeout=180)
                e2e.wait_for(lambda: h.window_name(wid).startswith(e2e.PROGRAM_TITLE + " ")
                             and "COM1" in h.window_name(wid), 60, "the port to open")

                def log():
                    with open(instrument_log, "rb") as f:
                        return f.read()
                e2e.wait_for(lambda: os.path.exists(instrument_log)
                             and b"< GO<0D>\n> RUNNING<0D><0A>" in log(), 60,
                             "the terminal to answer READY? with GO")
                self.assertIn(b"> READY?<0D><0A>", log())
                self.assertEqual(len(processes_with(instrument_log)), 1)
                # A new rate closes and reopens the port: the pair and the instrument stay.
                program = type("Program", (), {"pid": int(h.xdotool("getwindowpid", str(wid)))})
                e2e.choose(h, program, wid, 2, 9)  # BAUD 19200
                e2e.wait_for(lambda: "COM1  19200-N-8-1" in h.window_name(wid), 30,
                             "the port to reopen at 19200")
                time.sleep(2)
                self.assertEqual(len(processes_with(instrument_log)), 1, "instrument ended")
                h.key(wid, "alt+F4")
                self.assertEqual(script.wait(120), 0)
                self.assertEqual(processes_with(instrument_log), [], "instrument left running")
                with open(out_path) as f:
                    said = [line for line in f.read().splitlines() if "instrument" in line]
                self.assertEqual(len(said), 1, said)
            finally:
                if script.poll() is None:
                    script.kill()
                    script.wait()
                subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


FAKE_NOTIFY_SEND = """#!/bin/sh
# Stands in for the desktop's notify-send: records its arguments, one line each, then a blank.
for argument in "$@"; do printf '%s\\n' "$argument"; done >>"$TALVO_TEST_NOTIFICATIONS"
echo >>"$TALVO_TEST_NOTIFICATIONS"
"""


class Permissions(unittest.TestCase):
    """An adapter that is there but that this user may not open: the console line with the
    fix, a notification or a dialog with the same, and never the instrument in its place."""

    def setUp(self):
        self.harness = e2e.Harness()
        self.h = self.harness.__enter__()
        self.h.start_display()
        self.prefix = os.path.join(self.h.run_dir, "run-prefix")
        self.env = run_env(self.h, self.prefix, {"ttyS0": "/dev/null"})
        folder = self.env["TALVO_DEVICE_DIR"]
        self.device = os.path.join(folder, "ttyUSB0")
        if os.getuid() == 0:
            # Root opens everything: a device of another user's and a group root is not in,
            # looked at by root without the capabilities that override file permissions.
            os.mknod(self.device, 0o660 | stat.S_IFCHR, os.makedev(1, 3))
            try:
                group = grp.getgrnam("dialout").gr_gid
            except KeyError:
                group = 65534
            os.chown(self.device, 65534, group)
            os.chmod(self.device, 0o660)
            drop = "-dac_override,-dac_read_search"
            self.command = ["setpriv", "--bounding-set", drop, "--inh-caps", drop, "bash"]
        else:
            closed = [d for d in glob.glob("/dev/tty[USA]*")
                      if re.search(r"tty(USB|ACM|S)\d+$", d)
                      and not os.access(d, os.R_OK | os.W_OK)]
            if not closed:
                self.tearDown()
                self.skipTest("every serial device here is open to this user")
            os.symlink(closed[0], self.device)
            self.command = ["bash"]
        self.group = stat_group(self.device)
        self.fix = "sudo usermod -aG %s $USER" % self.group
        self.exe = private_probe(self.h)

    def tearDown(self):
        subprocess.run(["wineserver", "-k"], env=dict(self.env, WINEPREFIX=self.prefix),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.harness.__exit__(None, None, None)

    def start(self, *options, env=None):
        out = open(os.path.join(self.h.run_dir, "run.log"), "w")
        self.addCleanup(out.close)
        script = subprocess.Popen(self.command + [RUN_SCRIPT, "--tools", native_dir()]
                                  + list(options) + [self.exe], env=env or self.env,
                                  stdout=out, stderr=subprocess.STDOUT)

        def end():
            if script.poll() is None:
                script.kill()
                script.wait()
        self.addCleanup(end)
        return script

    def said(self):
        with open(os.path.join(self.h.run_dir, "run.log")) as f:
            return f.read()

    def refusals(self, xmessage_only=False):
        """Processes that say this test's device may not be opened. Other tests (and other
        runs of this one) refuse their own devices side by side, so a process counts only when
        its text holds this device (the dialog folds its lines, a path may be split)."""
        return [p for p in processes_with("Talvo cannot open")
                if self.device in "".join(p.split()) and (not xmessage_only or "xmessage" in p)]

    def check_console(self, said):
        lines = [line for line in said.splitlines() if "may not open" in line]
        self.assertEqual(lines, ["run: you may not open %s: %s, then log in again"
                                 % (self.device, self.fix)], said)

    def test_without_a_display_the_console_says_it(self):
        result = subprocess.run(self.command + [RUN_SCRIPT, self.exe],
                                env=dict(self.env, DISPLAY=""), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, 2)  # no display
        self.check_console(result.stdout)
        self.assertNotIn("/dev/null", result.stdout)
        self.assertEqual(self.refusals(), [])

    def test_a_dialog_without_notifications_and_no_instrument_in_its_place(self):
        script = self.start()

        def dialog():
            found = self.refusals(xmessage_only=True)
            return found[0] if found else None
        # Its text, folded into lines of 72, in one line again. fold also breaks a word longer
        # than a line (the device's path in a deep build tree): that sentence is looked for
        # with every space taken out.
        text = " ".join(e2e.wait_for(dialog, 60, "the launcher's dialog").split())
        self.assertIn(("%s is there, but you may not open it" % self.device).replace(" ", ""),
                      text.replace(" ", ""))
        self.assertIn(self.fix, text)
        self.assertIn("and log in again", text)
        # The start waits for the dialog: nothing is mapped or started yet.
        time.sleep(1)
        self.assertIsNone(script.poll())
        self.assertNotIn(" = ", self.said())
        wid = int(e2e.wait_for(lambda: self.h.xdotool("search", "--onlyvisible", "--name",
                                                      "^Talvo$", check=False).split(),
                               30, "the dialog's window")[0])
        # Return (a real key, where the pointer is) presses its OK button.
        self.h.xdotool("mousemove", "--window", wid, 5, 5)
        self.h.xdotool("key", "Return")
        self.assertEqual(script.wait(300), 2)  # the probe's status: the program ran
        said = self.said()
        self.check_console(said)
        self.assertIn("run: the simulated instrument does not take the place of %s "
                      "(make run SIM=1 starts it)" % self.device, said)
        self.assertNotIn("COM1 is the simulated instrument", said)
        ports = registry_ports(self.prefix)
        self.assertEqual(ports["COM1"], os.path.join(self.env["TALVO_DEVICE_DIR"], "ttyS0"))
        self.assertFalse(os.path.exists(ports["COM2"]))
        self.assertEqual(dialog(), None)

    def test_a_notification_where_the_desktop_has_them_and_the_instrument_when_asked(self):
        tools = os.path.join(self.h.run_dir, "bin")
        os.makedirs(tools)
        with open(os.path.join(tools, "notify-send"), "w") as f:
            f.write(FAKE_NOTIFY_SEND)
        os.chmod(os.path.join(tools, "notify-send"), 0o755)
        record = os.path.join(self.h.run_dir, "notifications")
        env = dict(self.env, PATH=tools + ":" + self.env["PATH"],
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.h.run_dir, "bus"),
                   TALVO_TEST_NOTIFICATIONS=record)
        script = self.start("--sim", env=env)
        self.assertEqual(script.wait(300), 2)
        said = self.said()
        self.check_console(said)
        self.assertIn("run: COM1 is the simulated instrument", said)
        self.assertEqual(self.refusals(xmessage_only=True), [])

        def notifications():
            if not os.path.exists(record):
                return None
            with open(record) as f:
                found = [n.splitlines() for n in f.read().split("\n\n") if n.strip()]
            return found if len(found) == 2 else None
        refused, mapping = sorted(e2e.wait_for(notifications, 30, "two notifications"),
                                  key=lambda n: "low" in n[2])
        self.assertEqual(refused[:4], ["--app-name=Talvo", "--icon=talvo", "--urgency=critical",
                                       "Talvo cannot open the serial adapter " + self.device])
        self.assertIn("%s is there, but you may not open it" % self.device, refused[4])
        self.assertIn(self.fix, refused[4])
        # The mapping, for a user without a console.
        self.assertEqual(mapping, ["--app-name=Talvo", "--icon=talvo", "--urgency=low",
                                   "Talvo: the COM ports", "COM1 = the simulated instrument",
                                   "COM2 = " + os.path.join(self.env["TALVO_DEVICE_DIR"],
                                                            "ttyS0")])


def stat_group(path):
    """The group name the script names in the fix: the device's, dialout for root's."""
    name = grp.getgrgid(os.stat(path).st_gid).gr_name
    return "dialout" if name == "root" else name


if __name__ == "__main__":
    unittest.main(verbosity=2)
