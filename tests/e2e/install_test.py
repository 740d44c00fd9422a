"""`make install` / `make uninstall` (tools/install.sh) into a home directory of the test's own.
The native program: `make install` itself, on a machine without Wine, puts the optimised
program, its launcher, the desktop entry, the icons and the user guide where the freedesktop
conventions put them; the launcher starts the terminal against the simulated instrument, its
HELP finds the guide, and uninstalling leaves nothing of the program behind (only the user's
configuration, said so). The Wine prefix of make run WINE=1: make forget-wine removes it and
says how much it took."""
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
import launcher_support  # noqa: E402
import native_support  # noqa: E402
import program  # noqa: E402

INSTALL = os.path.join(launcher_support.SOURCE, "tools", "install.sh")
CMD_HELP = 40057
WM_COMMAND = 273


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


def native_only(method):
    """The native program is what make install installs: its cases run in the native tree."""
    return method if program.native() else None


def wine_only(method):
    return None if program.native() else method


class Install(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="talvo-home-")
        self.env = dict(os.environ, HOME=self.home, PATH="/usr/local/bin:/usr/bin:/bin")
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "LD_PRELOAD",
                     "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)
        self.data = os.path.join(self.home, ".local", "share", "talvo")
        self.config = os.path.join(self.home, ".config", "talvo")
        self.launcher = os.path.join(self.home, ".local", "bin", "talvo")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def script(self, *args, env=None):
        result = subprocess.run(["bash", INSTALL] + list(args), env=env or self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout)
        return result.stdout

    def make_install(self):
        """make install itself, with Wine and the cross compiler out of reach."""
        env = dict(self.env, PATH=launcher_support.path_without_wine())
        result = launcher_support.make("install", env)
        self.assertEqual(result.returncode, 0, result.stdout)
        return result.stdout

    @native_only
    def test_install_then_uninstall_leaves_nothing(self):
        said = self.make_install()
        self.assertIn("not on your PATH", said)
        self.assertIn("the configuration will be in " + self.config, said)
        self.make_install()  # a second install replaces the first
        self.assertEqual(files_under(self.home), sorted([
            ".local/bin/talvo",
            ".local/bin/talvo-instrument",
            ".local/share/applications/talvo.desktop",
            ".local/share/icons/hicolor/16x16/apps/talvo.png",
            ".local/share/icons/hicolor/32x32/apps/talvo.png",
            ".local/share/icons/hicolor/48x48/apps/talvo.png",
            ".local/share/talvo/README.md",
            ".local/share/talvo/examples/instrument.INI",
            ".local/share/talvo/help.txt",
            ".local/share/talvo/run.sh",
            ".local/share/talvo/talvo",
            ".local/share/talvo/talvo-instrument",
        ]))
        # The optimised program of make run, not the tests' sanitized build.
        release = os.path.join(launcher_support.make_dir(), "release")
        self.assertTrue(filecmp.cmp(os.path.join(release, "talvo"),
                                    os.path.join(self.data, "talvo"), shallow=False))
        with open(os.path.join(self.data, "talvo"), "rb") as f:
            self.assertNotIn(b"__asan_init", f.read())
        self.assertTrue(filecmp.cmp(os.path.join(launcher_support.SOURCE, "README.md"),
                                    os.path.join(self.data, "README.md"), shallow=False))
        for executable in (self.launcher, os.path.join(self.data, "run.sh"),
                           os.path.join(self.data, "talvo"),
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
        # The icons: the program's own picture, each size from its frame of the .ico.
        for frame, size in enumerate((16, 32, 48)):
            icon = os.path.join(self.home, ".local/share/icons/hicolor/%dx%d/apps/talvo.png"
                                % (size, size))
            shape = subprocess.run(["identify", "-format", "%m %w %h", icon],
                                   stdout=subprocess.PIPE, text=True, check=True).stdout
            self.assertEqual(shape, "PNG %d %d" % (size, size))
            ico = e2e.Image("%s[%d]" % (os.path.join(launcher_support.SOURCE, "src", "app",
                                                     "talvo.ico"), frame))
            png = e2e.Image(icon)
            self.assertEqual([png.at(x, y) for y in range(size) for x in range(size)],
                             [ico.at(x, y) for y in range(size) for x in range(size)])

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

        # --help explains the mapping and where the configuration is, under the launcher's
        # name.
        result = subprocess.run([self.launcher, "--help"], env=self.env, stdout=subprocess.PIPE,
                                text=True, timeout=30)
        self.assertEqual(result.returncode, 0)
        for words in ("usage: talvo [--sim | --no-sim]", "/dev/ttyUSB*, then /dev/ttyACM*",
                      "sudo usermod -aG dialout $USER", "--sim", "READY?",
                      "lie in\n%s/ ($XDG_CONFIG_HOME/talvo, by default ~/.config/talvo)"
                      % self.config):
            self.assertIn(words, result.stdout)
        self.assertNotIn("Wine", result.stdout)
        result = subprocess.run([self.launcher], env=dict(self.env, DISPLAY=""),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("talvo: no display", result.stderr)

        said = self.script("uninstall")
        self.assertNotIn("kept", said)
        self.assertNotIn("configuration stays", said)
        self.assertEqual(files_under(self.home), [])
        self.assertFalse(os.path.exists(self.data))

    @native_only
    def test_an_install_over_the_former_wine_launcher_takes_its_files_away(self):
        # What the launcher of the Win32 program put there; the user's configuration of it
        # stays, said so at the uninstall.
        os.makedirs(self.data)
        for name in ("talvo.exe", "libtalvo_ptyshim.so", "talvo.INI"):
            with open(os.path.join(self.data, name), "wb") as f:
                f.write(b"old")
        self.make_install()
        self.assertEqual(sorted(os.listdir(self.data)),
                         ["README.md", "examples", "help.txt", "run.sh", "talvo",
                          "talvo-instrument", "talvo.INI"])
        said = self.script("uninstall")
        self.assertIn("kept what is yours in %s (talvo.INI)" % self.data, said)
        self.assertEqual(files_under(self.home), [".local/share/talvo/talvo.INI"])

    @wine_only
    def test_forget_wine_removes_the_prefix_and_says_how_much(self):
        prefix = os.path.join(self.data, "wine-prefix")
        os.makedirs(os.path.join(prefix, "drive_c"))
        with open(os.path.join(prefix, "drive_c", "big"), "wb") as f:
            f.write(b"\0" * (3 << 20))
        with open(os.path.join(self.data, "talvo.INI"), "wb") as f:
            f.write(b"users")
        said = self.script("uninstall")
        self.assertIn("the Wine prefix %s takes 3.1M; make forget-wine removes it" % prefix, said)
        said = self.script("forget-wine")
        self.assertIn("removed the Wine prefix %s (3.1M)" % prefix, said)
        self.assertFalse(os.path.exists(prefix))
        self.assertEqual(files_under(self.home), [".local/share/talvo/talvo.INI"])
        self.assertIn("there is no Wine prefix", self.script("forget-wine"))

    @native_only
    def test_launcher_runs_the_terminal_with_the_instrument_and_help_finds_the_guide(self):
        self.make_install()
        # The installed program's configuration, in its folder: answer READY? with GO CR.
        config = e2e.configuration(Port="COM1", Mode="ASCII") + \
            b"R1 = 52454144593F\r\nA1 = 474F0D\r\n"
        os.makedirs(self.config)
        with open(os.path.join(self.config, "talvo.INI"), "wb") as f:
            f.write(config)
        with e2e.Harness() as h:
            h.start_display()
            log_path = os.path.join(h.run_dir, "instrument.log")
            socket_path = os.path.join(h.run_dir, "probe.sock")
            # An adapter is there, so only --sim puts the instrument on COM1.
            devices = os.path.join(h.run_dir, "dev")
            os.makedirs(devices)
            os.symlink("/dev/null", os.path.join(devices, "ttyUSB0"))
            env = dict(self.env, DISPLAY=h.display, TALVO_INSTRUMENT_LOG=log_path,
                       TALVO_DEVICE_DIR=devices, TALVO_PROBE=socket_path, GDK_BACKEND="x11",
                       NO_AT_BRIDGE="1")
            with open(os.path.join(h.run_dir, "launcher.log"), "w") as out:
                launcher = subprocess.Popen([self.launcher, "--sim"], env=env, stdout=out,
                                            stderr=subprocess.STDOUT)
            try:
                wid = h.window_id(name="T A L V O", timeout=120)
                e2e.wait_for(lambda: "COM1  9600-N-8-1" in h.window_name(wid), 60,
                             "the port to open")
                pid = int(h.xdotool("getwindowpid", wid))
                self.assertEqual(os.readlink("/proc/%d/exe" % pid),
                                 os.path.join(self.data, "talvo"))

                def answered():
                    if not os.path.exists(log_path):
                        return False
                    with open(log_path, "rb") as f:
                        return b"< GO<0D>" in f.read()
                e2e.wait_for(answered, 60, "the terminal to answer READY? with GO")

                # HELP: the guide's window, not the message that it is missing.
                proc = type("Proc", (), {"pid": pid, "running": lambda self: True})()
                status, _ = native_support.ask_channel(socket_path, proc,
                                                       ["post", WM_COMMAND, CMD_HELP], 30)
                self.assertEqual(status, 0)
                help_wid = h.window_id(name="^TALVO help$", timeout=30)
                # The guide made from the README at build, not the README itself.
                with open(os.path.join(self.data, "help.txt"), encoding="utf-8") as f:
                    guide = f.read()
                status, shown = native_support.ask_channel(socket_path, proc,
                                                           ["text", "TALVO help"], 30)
                self.assertEqual(status, 0)
                # (The channel's answer comes as Latin-1; the text view holds UTF-8.)
                shown = shown.encode("latin-1").decode("utf-8")
                self.assertEqual(shown.replace("\r\n", "\n").rstrip("\n"),
                                 guide.rstrip("\n"))
                self.assertEqual(h.xdotool("search", "--onlyvisible", "--name",
                                           "^%s$" % re.escape(e2e.PROGRAM_TITLE),
                                           check=False).split(), [], "a message box")
                program.close_window(h, help_wid)
                e2e.wait_for(lambda: not h.xdotool("search", "--onlyvisible", "--name",
                                                   "^TALVO help$", check=False).split(),
                             30, "the help window to close")
                program.close_window(h, wid)
                self.assertEqual(launcher.wait(60), 0)
            finally:
                if launcher.poll() is None:
                    launcher.kill()
                    launcher.wait()
        said = self.script("uninstall")
        self.assertIn("your configuration stays in " + self.config, said)
        self.assertEqual(files_under(self.home), [".config/talvo/talvo.INI"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
