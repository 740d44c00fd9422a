"""`make run` (tools/run.sh): without a display it says so and fails; with one it makes a Wine
prefix of its own, maps COM1.. to the machine's serial devices (USB adapters first) and starts
the terminal; without a USB adapter (or asked to) COM1 is the simulated instrument, which the
terminal talks to and which ends with it; devices the user may not open are reported."""
import glob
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


def run_env(h, prefix, devices, **extra):
    env = dict(os.environ, DISPLAY=h.display, TALVO_WINEPREFIX=prefix,
               TALVO_SERIAL_DEVICES=" ".join(devices), **extra)
    env.pop("LD_PRELOAD", None)
    return env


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
        # talvo_probe.exe, started with no arguments, ends at once: enough to see what the
        # script mapped and said, without a terminal window.
        with e2e.Harness() as h:
            h.start_display()
            prefix = os.path.join(h.run_dir, "run-prefix")
            adapter = os.path.join(h.run_dir, "ttyUSB0")
            onboard = os.path.join(h.run_dir, "ttyS0")
            os.symlink("/dev/null", adapter)   # character devices the user may open
            os.symlink("/dev/null", onboard)
            sim = re.compile(r".*/talvo-run\.[^/]+/com1$")
            cases = [
                # (devices, options, COM1, COM2, says the instrument is on COM1)
                ([], [], sim, None, "no USB serial adapter found, so COM1 is the simulated"),
                ([onboard], [], sim, onboard, "no USB serial adapter found, so COM1 is the"),
                ([adapter, onboard], [], adapter, onboard, None),
                ([adapter], ["--sim"], sim, adapter, "run: COM1 is the simulated instrument"),
                ([], ["--no-sim"], None, None, None),
            ]
            for devices, options, com1, com2, says in cases:
                with self.subTest(devices=[os.path.basename(d) for d in devices],
                                  options=options):
                    result = subprocess.run(
                        ["bash", RUN_SCRIPT, "--tools", native_dir()] + options
                        + [e2e.probe_exe()], env=run_env(h, prefix, devices),
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                        timeout=300)
                    self.assertEqual(result.returncode, 2, result.stdout)  # the probe's
                    ports = registry_ports(prefix)
                    for com, expected in (("COM1", com1), ("COM2", com2)):
                        if expected is None:
                            self.assertFalse(os.path.exists(ports[com]), ports[com])
                        elif isinstance(expected, str):
                            self.assertEqual(ports[com], expected)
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

    def test_terminal_talks_to_the_instrument_and_both_end_together(self):
        # R1 = READY?, A1 = GO CR: the terminal answers the instrument's prompt by itself.
        config = e2e.configuration(Port="COM1", Mode="ASCII") + \
            b"R1 = 52454144593F\r\nA1 = 474F0D\r\n"
        with e2e.Harness() as h:
            h.start_display()
            prefix = os.path.join(h.run_dir, "run-prefix")
            exe = e2e.private_program(h, config)
            instrument_log = os.path.join(h.run_dir, "instrument.log")
            env = run_env(h, prefix, [], TALVO_INSTRUMENT_LOG=instrument_log)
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


class Permissions(unittest.TestCase):
    def test_a_device_the_user_may_not_open_is_reported_with_the_fix(self):
        folder = tempfile.mkdtemp(prefix="talvo-perm-")
        try:
            os.chmod(folder, 0o755)
            script = os.path.join(folder, "run.sh")
            shutil.copy(RUN_SCRIPT, script)
            exe = os.path.join(folder, "talvo.exe")
            open(exe, "w").close()
            os.chmod(script, 0o755)
            os.chmod(exe, 0o644)
            if os.getuid() == 0:
                # Root opens everything: make a device of root's alone and look as nobody.
                device = os.path.join(folder, "ttyUSB0")
                os.mknod(device, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
                command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           "bash", script]
            else:
                closed = [d for d in glob.glob("/dev/tty[USA]*")
                          if re.search(r"tty(USB|ACM|S)\d+$", d)
                          and not os.access(d, os.R_OK | os.W_OK)]
                if not closed:
                    self.skipTest("every serial device here is open to this user")
                device = closed[0]
                command = ["bash", script]
            env = dict(os.environ, DISPLAY="", TALVO_SERIAL_DEVICES=device + " /dev/null")
            result = subprocess.run(command + [exe], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, timeout=60)
            self.assertEqual(result.returncode, 2)  # no display
            lines = [line for line in result.stdout.splitlines() if device in line]
            self.assertEqual(len(lines), 1, result.stdout)
            self.assertIn("you may not open " + device, lines[0])
            self.assertIn("sudo usermod -aG dialout $USER, then log in again", lines[0])
            self.assertNotIn("/dev/null", result.stdout)
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main(verbosity=2)
