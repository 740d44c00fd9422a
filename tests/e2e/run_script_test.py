"""`make run` (tools/run.sh): without a display it says so and fails; with one it makes a Wine
prefix of its own, maps COM1.. to the machine's serial devices (USB adapters first) and starts
the terminal."""
import glob
import os
import re
import subprocess
import sys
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
            script = subprocess.Popen(["bash", RUN_SCRIPT, os.path.join(folder, "talvo.exe")],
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
