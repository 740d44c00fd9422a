"""`make install` / `make uninstall` (tools/install.sh) into a home directory of the test's own:
the launcher, the desktop entry and the icons land where the freedesktop conventions put them,
the launcher starts the terminal against the simulated instrument, and uninstalling leaves
nothing of the program behind (only the user's configuration and Wine prefix, said so)."""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

INSTALL = os.path.join(e2e.HERE, "..", "..", "tools", "install.sh")


def native_dir():
    return os.environ.get("TALVO_NATIVE_DIR", os.path.join(e2e.build_dir(), "..", "native"))


def files_under(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, n), folder) for n in names]
    return sorted(found)


def desktop_groups(path):
    groups, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                group = groups.setdefault(line.strip("[]"), {})
            elif "=" in line:
                key, value = line.split("=", 1)
                group[key] = value
    return groups


class Install(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="talvo-home-")
        self.env = dict(os.environ, HOME=self.home, PATH="/usr/local/bin:/usr/bin:/bin")
        self.env.pop("XDG_DATA_HOME", None)
        self.env.pop("LD_PRELOAD", None)
        self.data = os.path.join(self.home, ".local", "share", "talvo")
        self.launcher = os.path.join(self.home, ".local", "bin", "talvo")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def make(self, *args, env=None):
        result = subprocess.run(["bash", INSTALL] + list(args), env=env or self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout)
        return result.stdout

    def install(self):
        return self.make("install", e2e.build_dir(), native_dir())

    def test_install_then_uninstall_leaves_nothing(self):
        said = self.install()
        self.assertIn("not on your PATH", said)
        self.install()  # a second install replaces the first
        self.assertEqual(files_under(self.home), sorted([
            ".local/bin/talvo",
            ".local/bin/talvo-instrument",
            ".local/share/applications/talvo.desktop",
            ".local/share/icons/hicolor/16x16/apps/talvo.png",
            ".local/share/icons/hicolor/32x32/apps/talvo.png",
            ".local/share/icons/hicolor/48x48/apps/talvo.png",
            ".local/share/talvo/examples/instrument.INI",
            ".local/share/talvo/libtalvo_ptyshim.so",
            ".local/share/talvo/run.sh",
            ".local/share/talvo/talvo-instrument",
            ".local/share/talvo/talvo.exe",
        ]))
        self.assertTrue(filecmp.cmp(e2e.program_exe(), os.path.join(self.data, "talvo.exe"),
                                    shallow=False))
        for executable in (self.launcher, os.path.join(self.data, "run.sh"),
                           os.path.join(self.data, "talvo-instrument")):
            self.assertTrue(os.access(executable, os.X_OK), executable)

        # The desktop entry starts the launcher by its full path, with the icon by name.
        entry = os.path.join(self.home, ".local/share/applications/talvo.desktop")
        groups = desktop_groups(entry)
        main = groups["Desktop Entry"]
        self.assertEqual(main["Type"], "Application")
        self.assertEqual(main["Name"], "Talvo")
        self.assertEqual(main["Exec"], self.launcher)
        self.assertEqual(main["Icon"], "talvo")
        self.assertEqual(main["Terminal"], "false")
        self.assertEqual(groups["Desktop Action sim"]["Exec"], self.launcher + " --sim")
        # The distribution's validator (tools/setup.sh installs it with the test tools) must
        # take it without a word: errors and hints alike.
        validator = shutil.which("desktop-file-validate")
        self.assertIsNotNone(validator, "desktop-file-validate is missing (tools/setup.sh test)")
        check = subprocess.run([validator, entry], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        self.assertEqual((check.returncode, check.stdout), (0, ""))
        for size in (16, 32, 48):
            icon = os.path.join(self.home, ".local/share/icons/hicolor/%dx%d/apps/talvo.png"
                                % (size, size))
            shape = subprocess.run(["identify", "-format", "%m %w %h", icon],
                                   stdout=subprocess.PIPE, text=True, check=True).stdout
            self.assertEqual(shape, "PNG %d %d" % (size, size))

        # The installed instrument is a working program of its own, on the launcher's PATH
        # under the name the launcher's help gives.
        path_env = dict(self.env, PATH=os.path.dirname(self.launcher) + ":" + self.env["PATH"])
        result = subprocess.run(["talvo-instrument", "--help"], env=path_env,
                                stdout=subprocess.PIPE, text=True, timeout=30)
        self.assertEqual(result.returncode, 0)
        self.assertIn("usage: talvo-instrument", result.stdout)
        result = subprocess.run([self.launcher, "--help"], env=path_env,
                                stdout=subprocess.PIPE, text=True, timeout=30)
        self.assertIn("The instrument's own help:\n  talvo-instrument --help\n", result.stdout)

        # --help explains the mapping, under the launcher's name.
        result = subprocess.run([self.launcher, "--help"], env=self.env, stdout=subprocess.PIPE,
                                text=True, timeout=30)
        self.assertEqual(result.returncode, 0)
        for words in ("usage: talvo [--sim | --no-sim]", "/dev/ttyUSB*, then /dev/ttyACM*",
                      "sudo usermod -aG dialout $USER", "--sim", "READY?",
                      os.path.join(self.data, "wine-prefix"), self.data):
            self.assertIn(words, result.stdout)
        result = subprocess.run([self.launcher], env=dict(self.env, DISPLAY=""),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("talvo: no display", result.stderr)

        said = self.make("uninstall")
        self.assertNotIn("kept", said)
        self.assertEqual(files_under(self.home), [])
        self.assertFalse(os.path.exists(self.data))

    def test_forget_wine_removes_the_prefix_and_says_how_much(self):
        prefix = os.path.join(self.data, "wine-prefix")
        os.makedirs(os.path.join(prefix, "drive_c"))
        with open(os.path.join(prefix, "drive_c", "big"), "wb") as f:
            f.write(b"\0" * (3 << 20))
        with open(os.path.join(self.data, "talvo.INI"), "wb") as f:
            f.write(b"users")
        said = self.make("uninstall")
        self.assertIn("the Wine prefix %s takes 3.1M; make forget-wine removes it" % prefix, said)
        said = self.make("forget-wine")
        self.assertIn("removed the Wine prefix %s (3.1M)" % prefix, said)
        self.assertFalse(os.path.exists(prefix))
        self.assertEqual(files_under(self.home), [".local/share/talvo/talvo.INI"])
        self.assertIn("there is no Wine prefix", self.make("forget-wine"))

    def test_launcher_runs_the_terminal_with_the_instrument(self):
        self.install()
        # The installed program's configuration, beside it: answer READY? with GO CR.
        config = e2e.configuration(Port="COM1", Mode="ASCII") + \
            b"R1 = 52454144593F\r\nA1 = 474F0D\r\n"
        with open(os.path.join(self.data, "talvo.INI"), "wb") as f:
            f.write(config)
        with e2e.Harness() as h:
            h.start_display()
            log_path = os.path.join(h.run_dir, "instrument.log")
            # An adapter is there, so only --sim puts the instrument on COM1.
            devices = os.path.join(h.run_dir, "dev")
            os.makedirs(devices)
            os.symlink("/dev/null", os.path.join(devices, "ttyUSB0"))
            env = dict(self.env, DISPLAY=h.display, TALVO_INSTRUMENT_LOG=log_path,
                       TALVO_DEVICE_DIR=devices)
            with open(os.path.join(h.run_dir, "launcher.log"), "w") as out:
                launcher = subprocess.Popen([self.launcher, "--sim"], env=env, stdout=out,
                                            stderr=subprocess.STDOUT)
            try:
                wid = h.window_id(name="T A L V O", timeout=240)
                e2e.wait_for(lambda: "COM1" in h.window_name(wid), 60, "the port to open")

                def answered():
                    if not os.path.exists(log_path):
                        return False
                    with open(log_path, "rb") as f:
                        return b"< GO<0D>" in f.read()
                e2e.wait_for(answered, 60, "the terminal to answer READY? with GO")
                h.key(wid, "alt+F4")
                self.assertEqual(launcher.wait(120), 0)
            finally:
                if launcher.poll() is None:
                    launcher.kill()
                    launcher.wait()
                subprocess.run(["wineserver", "-k"],
                               env=dict(env, WINEPREFIX=os.path.join(self.data, "wine-prefix")),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        said = self.make("uninstall")
        self.assertRegex(said, r"kept your configuration and Wine prefix in .*talvo")
        left = files_under(self.home)
        self.assertIn(".local/share/talvo/talvo.INI", left)
        self.assertEqual([f for f in left if not re.match(r"\.local/share/talvo/(talvo\.INI$|"
                                                          r"wine-prefix/)", f)], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
