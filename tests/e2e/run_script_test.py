"""`make run` (tools/run.sh) for both programs: the native one (what make run starts, with
`--port COMn=PATH`) and the Win32 exe under Wine (make run WINE=1, the ports in a prefix of its
own). Without a display it says so and fails; with one it maps COM1.. to the machine's serial
devices (USB adapters first) and starts the terminal; without a USB adapter (or asked to) COM1
is the simulated instrument, which the terminal talks to and which ends with it, and a first
start with it gets the example configuration; devices the user may not open are reported, an
adapter among them in a notification or a dialog, and never replaced by the instrument.

What the launcher mapped and said is seen through a stand-in for the program (it ends at once
with status 2): talvo_probe.exe for Wine, which leaves the mapping in the prefix's registry; a
script that writes down its arguments for the native program."""
import glob
import grp
import os
import re
import shutil
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
from launcher_support import path_without_wine  # noqa: E402
import native_support  # noqa: E402
import program  # noqa: E402

SOURCE = os.path.abspath(os.path.join(e2e.HERE, "..", ".."))
RUN_SCRIPT = os.path.join(SOURCE, "tools", "run.sh")
ABSENT = "/nonexistent/talvo-no-port"  # where Wine's unmapped COM numbers point


def natural(path):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", path)]


def serial_devices():
    found = []
    for pattern in ("/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyS"):
        found += sorted(glob.glob(pattern + "*"), key=natural)
    return [d for d in found if os.access(d, os.R_OK | os.W_OK)][:16]


def registry_ports(prefix):
    with open(os.path.join(prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
        text = f.read()
    section = text.split("[Software\\\\Wine\\\\Ports]", 1)[1].split("\n[", 1)[0]
    return dict(re.findall(r'"(COM\d+)"="([^"]*)"', section))


def port_arguments(arguments):
    """{COMn: path} of the --port options in a command line."""
    ports = {}
    for option, value in zip(arguments, arguments[1:]):
        if option == "--port":
            com, path = value.split("=", 1)
            ports[com] = path
    return ports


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


def config_home(h):
    return os.path.join(h.run_dir, "config")


def run_env(h, prefix, devices, **extra):
    # A home of the test's own as well: nothing the launcher writes may reach the user's.
    home = os.path.join(h.run_dir, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, DISPLAY=h.display, TALVO_WINEPREFIX=prefix, HOME=home,
               TALVO_DEVICE_DIR=device_dir(h, devices), XDG_CONFIG_HOME=config_home(h),
               GDK_BACKEND="x11", NO_AT_BRIDGE="1", **extra)
    env.pop("LD_PRELOAD", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


NATIVE_STAND_IN = """#!/bin/sh
# Stands in for the native program: writes down its arguments, one a line, and ends.
printf '%s\\n' "$@" >"$(dirname "$0")/arguments"
exit 2
"""


def stand_in(h):
    """The program the launcher is given to see what it mapped and said without a terminal
    window, in a folder of the test's own (whatever the script puts beside the program lands
    there): talvo_probe.exe, which ends at once with status 2, or a script that does the same
    for the native program."""
    folder = os.path.join(h.run_dir, "probe")
    os.makedirs(folder, exist_ok=True)
    if program.native():
        path = os.path.join(folder, "talvo")
        with open(path, "w") as f:
            f.write(NATIVE_STAND_IN)
        os.chmod(path, 0o755)
        return path
    exe = os.path.join(folder, "talvo_probe.exe")
    shutil.copy(e2e.probe_exe(), exe)
    return exe


def copied_prefix(h):
    """The Wine prefix the launcher is given, as a user's after the first start: the harness's
    own copy of the tree's base prefix, which spares the launcher its wineboot (one case lets
    the launcher make its prefix itself). The native program has none."""
    if program.native():
        return os.path.join(h.run_dir, "no-prefix")
    h._prepare_prefix()
    return h.prefix


def mapped(prefix, program_path):
    """{COMn: path} for COM1..COM16 as the last start gave them to the program, None for a
    number given nothing: the prefix's registry, or the stand-in's --port arguments."""
    if program.native():
        with open(os.path.join(os.path.dirname(program_path), "arguments")) as f:
            given = port_arguments(f.read().splitlines())
    else:
        given = {com: path for com, path in registry_ports(prefix).items() if path != ABSENT}
    return {"COM%d" % n: given.get("COM%d" % n) for n in range(1, 17)}


def configuration_place(h, program_path):
    """(folder, stem) where the program keeps its configuration: beside the exe under its own
    name, or $XDG_CONFIG_HOME/talvo/talvo for the native program."""
    if program.native():
        return os.path.join(config_home(h), "talvo"), "talvo"
    return (os.path.dirname(program_path),
            os.path.splitext(os.path.basename(program_path))[0])


def real_program(h, config=None):
    """The program itself for the launcher, with `config` as its configuration file (None: no
    configuration at all): a private copy of the exe, or the native program with the test's
    configuration folder."""
    if not program.native():
        return e2e.private_program(h, config)
    folder = os.path.join(config_home(h), "talvo")
    os.makedirs(folder, exist_ok=True)
    if config is not None:
        with open(os.path.join(folder, "talvo.INI"), "wb") as f:
            f.write(config)
    return program.native_path()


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


def command_line(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]


class Process:
    """A process the launcher started, as the e2e helpers want one: pid, running()."""

    def __init__(self, pid):
        self.pid = pid

    def running(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False


class Launched:
    """The terminal the launcher started: its main window, its process and, for the native
    program, its test channel (the socket given in TALVO_PROBE, which the launcher passes on),
    so that the e2e helpers that ask the program (e2e.probe, screen_text) serve both."""

    def __init__(self, h, socket_path):
        self.h = h
        self.kind = program.kind()
        self.socket_path = socket_path
        self.wid = h.window_id(name="T A L V O", timeout=180)
        self.proc = Process(int(h.xdotool("getwindowpid", self.wid)))
        if self.kind == program.NATIVE:
            h.program = self
            self.focus()

    def probe(self, *words, timeout=60):
        return native_support.ask_channel(self.socket_path, self.proc, words, timeout)

    def focus(self):
        # A GTK window takes keys only with the input focus, which no window manager hands
        # out here (Wine keeps its own).
        if self.kind == program.NATIVE:
            self.h.xdotool("windowfocus", "--sync", self.wid, check=False)

    def close(self):
        """What the user's Alt+F4 does."""
        program.alt_f4(self.h, self.wid)


def launch(test, h, options, exe, env):
    """Starts the launcher on the real program in the background; returns (script, output
    path). The script is ended and the prefix's Wine stopped when the test ends."""
    out_path = os.path.join(h.run_dir, "run.log")
    with open(out_path, "w") as out:
        script = subprocess.Popen(["bash", RUN_SCRIPT, "--tools", native_dir()] + options
                                  + [exe], env=env, stdout=out, stderr=subprocess.STDOUT)

    def end():
        if script.poll() is None:
            script.kill()
            script.wait()
        if not program.native():
            subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=env["TALVO_WINEPREFIX"]),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(end)
    return script, out_path


def native_only(method):
    """A case about the native program alone (the exe's counterpart is another case)."""
    return method if program.native() else None


class RunScript(unittest.TestCase):
    def test_without_a_display_it_says_so(self):
        with e2e.Harness() as h:
            env = dict(os.environ, DISPLAY="")
            result = subprocess.run(["bash", RUN_SCRIPT, stand_in(h)], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    timeout=60)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("run: no display. Talvo is a desktop program and needs an X display",
                      result.stderr)
        self.assertEqual(result.stdout, "")

    def test_starts_the_terminal_with_the_machines_devices(self):
        # The machine's own /dev: what was mapped is what the program was given (the exe's
        # registry in the launcher's own prefix, the native program's --port options).
        with e2e.Harness() as h:
            h.start_display()
            prefix = os.path.join(h.run_dir, "run-prefix")
            env = run_env(h, prefix, {}, TALVO_PROBE=os.path.join(h.run_dir, "probe.sock"))
            env.pop("TALVO_DEVICE_DIR")
            script, out_path = launch(self, h, ["--no-sim"], real_program(h), env)
            talvo = Launched(h, env["TALVO_PROBE"])
            devices = serial_devices()
            if program.native():
                given = port_arguments(command_line(talvo.proc.pid))
            else:
                given = {com: path for com, path in registry_ports(prefix).items()
                         if os.path.exists(path)}
            self.assertEqual(given, {"COM%d" % n: d for n, d in enumerate(devices, 1)})
            # A port opened (title line) or the start-up message: either way a window of the
            # terminal. End it as a user would.
            time.sleep(2)
            if h.window_name(talvo.wid).startswith(e2e.PROGRAM_TITLE + "   "):
                talvo.close()
            else:
                # A machine without a free port: answer the message box (the window of that
                # caption that is not the main window) and the program ends.
                for window in h.xdotool("search", "--onlyvisible", "--name",
                                        "T A L V O").split():
                    h.xdotool("windowfocus", "--sync", window, check=False)
                    h.key(int(window), "Return")
            self.assertEqual(script.wait(60), 0)
            with open(out_path) as f:
                said = f.read()
            # The exe's first start made the prefix (the later ones find it).
            self.assertEqual("run: making the Wine prefix %s (once, about 700 MB; make "
                             "forget-wine removes it)" % prefix in said, not program.native(),
                             said)


class SimulatedInstrument(unittest.TestCase):
    def test_which_ports_the_instrument_and_devices_get(self):
        with e2e.Harness() as h:
            h.start_display()
            prefix = copied_prefix(h)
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
                    exe = stand_in(h)
                    result = subprocess.run(
                        ["bash", RUN_SCRIPT, "--tools", native_dir()] + options + [exe],
                        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                        timeout=300)
                    self.assertEqual(result.returncode, 2, result.stdout)  # the stand-in's
                    ports = mapped(prefix, exe)
                    for com, expected in (("COM1", com1), ("COM2", com2)):
                        if expected is None:
                            self.assertIsNone(ports[com])
                        elif isinstance(expected, str):
                            self.assertEqual(ports[com],
                                             os.path.join(env["TALVO_DEVICE_DIR"], expected))
                        else:
                            self.assertRegex(ports[com], expected)
                    self.assertEqual([c for c, p in ports.items() if p is not None],
                                     ["COM1", "COM2"][:len([e for e in (com1, com2) if e])])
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
            prefix = copied_prefix(h)
            env = run_env(h, prefix, {n: "/dev/null" for n in names})
            # Not serial devices by name, or not devices at all: left out.
            folder = env["TALVO_DEVICE_DIR"]
            os.symlink("/dev/null", os.path.join(folder, "ttyprintk"))
            open(os.path.join(folder, "ttyUSB3"), "w").close()
            exe = stand_in(h)
            result = subprocess.run(["bash", RUN_SCRIPT, "--no-sim", exe],
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, timeout=300)
            self.assertEqual(result.returncode, 2, result.stdout)
            ports = mapped(prefix, exe)
            self.assertEqual(ports, {"COM%d" % n: (os.path.join(folder, expected[n - 1])
                                                   if n <= len(expected) else None)
                                     for n in range(1, 17)})
            said = [line for line in result.stdout.splitlines() if " = " in line]
            self.assertEqual(said, ["run: COM%d = %s" % (n, os.path.join(folder, name))
                                    for n, name in enumerate(expected, 1)])

    def test_at_most_sixteen_ports_the_instrument_first(self):
        names = ["ttyUSB%d" % n for n in range(20)]
        with e2e.Harness() as h:
            h.start_display()
            prefix = copied_prefix(h)
            env = run_env(h, prefix, {n: "/dev/null" for n in names})
            exe = stand_in(h)
            result = subprocess.run(["bash", RUN_SCRIPT, "--tools", native_dir(), "--sim", exe],
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, timeout=300)
            self.assertEqual(result.returncode, 2, result.stdout)
            ports = mapped(prefix, exe)
            self.assertRegex(ports["COM1"], r".*/talvo-run\.[^/]+/com1$")
            self.assertEqual([os.path.basename(ports["COM%d" % n]) for n in range(2, 17)],
                             names[:15])

    def test_the_example_configuration_on_a_first_start_with_the_instrument(self):
        example = os.path.join(SOURCE, "examples", "instrument.INI")
        with open(example, "rb") as f:
            example_bytes = f.read()
        with e2e.Harness() as h:
            h.start_display()
            prefix = copied_prefix(h)
            exe = stand_in(h)
            folder, stem = configuration_place(h, exe)
            placed = os.path.join(folder, stem + ".INI")

            def files():
                """What is in the configuration folder but the program and its notes."""
                if not os.path.isdir(folder):
                    return []
                return sorted(set(os.listdir(folder))
                              - {os.path.basename(exe), "arguments"})

            def run(*options, env=None):
                result = subprocess.run(["bash", RUN_SCRIPT, "--tools", native_dir()]
                                        + list(options) + [exe],
                                        env=env or run_env(h, prefix, {}),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, timeout=300)
                self.assertEqual(result.returncode, 2, result.stdout)
                return result.stdout

            # Without the instrument nothing is put there.
            run("--no-sim")
            self.assertEqual(files(), [])
            said = run()
            with open(placed, "rb") as f:
                self.assertEqual(f.read(), example_bytes)
            self.assertIn("no configuration yet, so %s is now a copy of the example" % placed,
                          said)
            # Never over a file of the user's, whatever the case of its name, nor beside a
            # pointer file to another configuration.
            for user_file in (stem + ".INI", stem.upper() + ".ini", stem + ".CFG"):
                with self.subTest(user_file=user_file):
                    for name in files():
                        os.remove(os.path.join(folder, name))
                    with open(os.path.join(folder, user_file), "wb") as f:
                        f.write(b"the user's")
                    said = run("--sim")
                    self.assertEqual(files(), [user_file])
                    with open(os.path.join(folder, user_file), "rb") as f:
                        self.assertEqual(f.read(), b"the user's")
                    self.assertNotIn("example", said)

    @native_only
    def test_the_native_configuration_folder_is_the_programs(self):
        # Where the native program looks: an absolute XDG_CONFIG_HOME, else ~/.config (a
        # relative XDG_CONFIG_HOME does not count); the folder is made private.
        with e2e.Harness() as h:
            h.start_display()
            home = os.path.join(h.run_dir, "home")
            os.makedirs(home)
            exe = stand_in(h)
            for xdg, expected in ((None, os.path.join(home, ".config", "talvo")),
                                  ("relative/config", os.path.join(home, ".config", "talvo")),
                                  (os.path.join(h.run_dir, "xdg"),
                                   os.path.join(h.run_dir, "xdg", "talvo"))):
                with self.subTest(XDG_CONFIG_HOME=xdg):
                    shutil.rmtree(os.path.join(home, ".config"), ignore_errors=True)
                    env = dict(run_env(h, "", {}), HOME=home)  # a home to look at
                    env.pop("XDG_CONFIG_HOME")
                    if xdg is not None:
                        env["XDG_CONFIG_HOME"] = xdg
                    result = subprocess.run(["bash", RUN_SCRIPT, "--tools", native_dir(), exe],
                                            env=env, cwd=h.run_dir, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True, timeout=60)
                    self.assertEqual(result.returncode, 2, result.stdout)
                    self.assertTrue(os.path.isfile(os.path.join(expected, "talvo.INI")),
                                    result.stdout)
                    self.assertEqual(stat.S_IMODE(os.stat(expected).st_mode), 0o700)
                    self.assertFalse(os.path.exists(os.path.join(h.run_dir, "relative")))
                    # --help says where, as the program will look.
                    usage = subprocess.run(["bash", RUN_SCRIPT, "--help", exe], env=env,
                                           stdout=subprocess.PIPE, text=True, timeout=60).stdout
                    self.assertIn("lie in\n%s/ ($XDG_CONFIG_HOME/talvo" % expected, usage)

    def test_first_start_with_the_instrument_answers_as_in_the_readme(self):
        # No configuration at all: the example makes the first window the README's: ASCII,
        # and READY? answered with GO by the terminal itself. The native program's case runs
        # with Wine and the cross compiler out of reach, as on a machine without them.
        with e2e.Harness() as h:
            h.start_display()
            prefix = copied_prefix(h)
            exe = real_program(h)
            instrument_log = os.path.join(h.run_dir, "instrument.log")
            env = run_env(h, prefix, {}, TALVO_INSTRUMENT_LOG=instrument_log,
                          TALVO_PROBE=os.path.join(h.run_dir, "probe.sock"))
            if program.native():
                env["PATH"] = path_without_wine(os.path.join(h.run_dir, "bin"))
                self.assertIsNone(shutil.which("wine", path=env["PATH"]))
                self.assertIsNotNone(shutil.which("socat", path=env["PATH"]))
            script, _ = launch(self, h, [], exe, env)
            talvo = Launched(h, env["TALVO_PROBE"])
            e2e.wait_for(lambda: "COM1  9600-N-8-1" in h.window_name(talvo.wid), 60,
                         "the port to open")

            def log():
                if not os.path.exists(instrument_log):
                    return b""
                with open(instrument_log, "rb") as f:
                    return f.read()
            e2e.wait_for(lambda: b"< GO<0D>\n> RUNNING<0D><0A>" in log(), 60,
                         "the terminal to answer READY? with GO")
            # ASCII, not HEX: the received lines (READY?, RUNNING) start in the first column
            # and nothing is drawn where HEX shows the digits, from column 24.
            import screen_text
            screen = screen_text.Reader(h, talvo.wid).look()
            self.assertGreater(screen.ink(0, 0, e2e.RECEIVED), 0, "no R of READY?")
            self.assertEqual(sum(screen.ink(row, column, e2e.RECEIVED)
                                 for row in range(4) for column in range(24, 40)), 0,
                             "hex digits: the terminal started in HEX")
            talvo.close()
            self.assertEqual(script.wait(120), 0)

    def test_a_pty_among_the_devices_is_a_working_port(self):
        # A pty where an adapter would be (a socat pair, one end named ttyUSB0), no
        # instrument: typed keys reach it. Wine needs the shim for it as for the instrument's
        # pair, or the terminal reports COMM PORT LOST at once; the native program opens it as
        # it is.
        with e2e.Harness() as h:
            h.start_display()
            prefix = copied_prefix(h)
            env = run_env(h, prefix, {}, TALVO_PROBE=os.path.join(h.run_dir, "probe.sock"))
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
            exe = real_program(h, e2e.configuration(Port="COM1", Mode="ASCII"))
            script, _ = launch(self, h, [], exe, env)
            talvo = Launched(h, env["TALVO_PROBE"])
            e2e.wait_for(lambda: "COM1  9600-N-8-1" in h.window_name(talvo.wid), 60,
                         "the port to open")
            os.write(peer, b"hello\r\n")
            time.sleep(3)
            boxes = h.xdotool("search", "--onlyvisible", "--name",
                              "^%s$" % re.escape(e2e.PROGRAM_TITLE), check=False).split()
            self.assertEqual(boxes, [], "a message box (COMM PORT LOST)")
            h.key(talvo.wid, "x")

            def received():
                try:
                    return os.read(peer, 100)
                except BlockingIOError:
                    return b""
            self.assertEqual(e2e.wait_for(received, 30, "the typed key on the pty"), b"x")
            talvo.close()
            self.assertEqual(script.wait(120), 0)

    def test_terminal_talks_to_the_instrument_and_both_end_together(self):
        # R1 = READY?, A1 = GO CR: the terminal answers the instrument's prompt by itself.
        config = e2e.configuration(Port="COM1", Mode="ASCII") + \
            b"R1 = 52454144593F\r\nA1 = 474F0D\r\n"
        with e2e.Harness() as h:
            h.start_display()
            prefix = copied_prefix(h)
            exe = real_program(h, config)
            instrument_log = os.path.join(h.run_dir, "instrument.log")
            env = run_env(h, prefix, {}, TALVO_INSTRUMENT_LOG=instrument_log,
                          TALVO_PROBE=os.path.join(h.run_dir, "probe.sock"))
            script, out_path = launch(self, h, [], exe, env)
            talvo = Launched(h, env["TALVO_PROBE"])
            e2e.wait_for(lambda: h.window_name(talvo.wid).startswith(e2e.PROGRAM_TITLE + " ")
                         and "COM1" in h.window_name(talvo.wid), 60, "the port to open")

            def log():
                with open(instrument_log, "rb") as f:
                    return f.read()
            e2e.wait_for(lambda: os.path.exists(instrument_log)
                         and b"< GO<0D>\n> RUNNING<0D><0A>" in log(), 60,
                         "the terminal to answer READY? with GO")
            self.assertIn(b"> READY?<0D><0A>", log())
            self.assertEqual(len(processes_with(instrument_log)), 1)
            # A new rate closes and reopens the port: the pair and the instrument stay.
            e2e.choose(h, talvo.proc, talvo.wid, 2, 9)  # BAUD 19200
            e2e.wait_for(lambda: "COM1  19200-N-8-1" in h.window_name(talvo.wid), 30,
                         "the port to reopen at 19200")
            time.sleep(2)
            self.assertEqual(len(processes_with(instrument_log)), 1, "instrument ended")
            talvo.focus()
            talvo.close()
            self.assertEqual(script.wait(120), 0)
            self.assertEqual(processes_with(instrument_log), [], "instrument left running")
            with open(out_path) as f:
                said = [line for line in f.read().splitlines() if "instrument" in line]
            self.assertEqual(len(said), 1, said)

    @native_only
    def test_a_launcher_ended_by_a_signal_ends_the_terminal_and_the_instrument(self):
        with e2e.Harness() as h:
            h.start_display()
            instrument_log = os.path.join(h.run_dir, "instrument.log")
            env = run_env(h, "", {}, TALVO_INSTRUMENT_LOG=instrument_log,
                          TALVO_PROBE=os.path.join(h.run_dir, "probe.sock"))
            script, _ = launch(self, h, [], real_program(h), env)
            talvo = Launched(h, env["TALVO_PROBE"])
            e2e.wait_for(lambda: processes_with(instrument_log), 30, "the instrument")
            script.terminate()
            self.assertEqual(script.wait(60), 130)
            e2e.wait_for(lambda: not talvo.proc.running(), 30, "the terminal to end")
            self.assertEqual(processes_with(instrument_log), [], "instrument left running")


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
        self.prefix = copied_prefix(self.h)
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
        self.exe = stand_in(self.h)

    def tearDown(self):
        if not program.native():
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
        self.assertEqual(script.wait(300), 2)  # the stand-in's status: the program ran
        said = self.said()
        self.check_console(said)
        self.assertIn("run: the simulated instrument does not take the place of %s "
                      "(make run SIM=1 starts it)" % self.device, said)
        self.assertNotIn("COM1 is the simulated instrument", said)
        ports = mapped(self.prefix, self.exe)
        self.assertEqual(ports["COM1"], os.path.join(self.env["TALVO_DEVICE_DIR"], "ttyS0"))
        self.assertIsNone(ports["COM2"])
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
