"""HELP "TALVO help": without a help file beside the program, the program's own help window
with the README's guide, keyboard table and menus (the text built into the exe, or beside the
native program); Esc or its OK button closes it and the terminal goes on. With a help file
there, the exe asks Wine's help system as before and the window does not show."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dialog_support as d  # noqa: E402
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402

SOURCE = os.path.join(e2e.HERE, "..", "..")
HELP_TITLE = "TALVO help"
IDC_HELP_TEXT = 1010


def readme_help_text():
    """What the build makes of the README, made here again from the README as it is now."""
    sys.path.insert(0, os.path.join(SOURCE, "tools"))
    import help_text
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        return help_text.help_text(f.read())


def winhelp_processes(h):
    """Wine's help viewer, started in this test's prefix."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    line = f.read().replace(b"\0", b" ").decode(errors="replace")
                with open("/proc/%s/environ" % entry, "rb") as f:
                    environ = f.read()
            except OSError:
                continue
            if "winhlp32" in line.lower() and h.run_dir.encode() in environ:
                found.append(entry)
    return found


class Help(unittest.TestCase):
    def start(self, h, help_file=False):
        com1 = h.add_port(1)
        self.talvo = program.start(h)
        if help_file:
            with open(os.path.join(self.talvo.folder, "Talvo.hlp"), "wb") as f:
                f.write(b"not a real help file")
        app = self.talvo.proc
        wid = self.talvo.window()
        e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
        e2e.wait_for(lambda: com1.opened_by(app), 20, "COM1 to be opened")
        return com1, app, wid

    def help_window(self, h):
        code, out = e2e.probe(h, "controls", HELP_TITLE)
        return out if code == 0 else None

    def open_help(self, h, app, wid):
        e2e.choose(h, app, wid, 9, 0)  # HELP, TALVO help
        return e2e.wait_for(lambda: self.help_window(h), 30, "the help window")

    def assert_terminal_goes_on(self, h, app, wid, com1, key, byte):
        self.assertTrue(app.running())
        e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title again")
        com1.drain()
        self.talvo.focus()
        h.key(wid, key)
        self.assertEqual(com1.read(1), byte)
        com1.write(b"after help\r\n")
        time.sleep(0.5)
        self.assertTrue(app.running())

    def test_without_a_help_file_the_own_help_shows_and_closes(self):
        with e2e.Harness() as h:
            com1, app, wid = self.start(h)
            controls = self.open_help(h, app, wid)
            if program.native():
                # A GtkTextView holds the text; the channel reads all of it.
                self.assertRegex(controls, r"Button \S+ .* OK")
                code, out = e2e.probe(h, "text", HELP_TITLE)
            else:
                self.assertIn("Edit %d " % IDC_HELP_TEXT, controls)
                self.assertRegex(controls, r"Button 1 .* OK")
                code, out = e2e.probe(h, "wtext", HELP_TITLE, IDC_HELP_TEXT)
            self.assertEqual(code, 0, out)
            shown = out.encode("latin-1").decode("utf-8")
            # The README's guide, keyboard table and menus, as the README says them now.
            self.assertEqual(shown, readme_help_text())
            for words in ("GUIDE", "KEYBOARD", "MENUS", "Alt+Space", "Connecting a USB adapter",
                          "RESPONSES", "\u266a", "\u25d9"):
                self.assertIn(words, shown)
            self.assertEqual(winhelp_processes(h), [], "an external help program started")
            # Esc closes it (the keys go to the text, which has the focus).
            help_wid = int(h.xdotool("search", "--onlyvisible", "--name", "^%s$" % HELP_TITLE)
                           .split()[0])
            if os.environ.get("TALVO_HELP_SHOT"):
                # The README's picture of it (docs/help-window.png).
                h.screenshot(os.environ["TALVO_HELP_SHOT"], help_wid)
            if program.native():
                # A real key to the window given the focus: the window may be gone before the
                # release that a key sent to it would send next.
                self.talvo.focus_dialog(HELP_TITLE)
                d.real_keys(h, "Escape")
            else:
                h.key(help_wid, "Escape")
            e2e.wait_for(lambda: self.help_window(h) is None, 30, "Esc to close the help")
            self.assert_terminal_goes_on(h, app, wid, com1, "a", b"a")

            # Its button closes it too.
            self.open_help(h, app, wid)
            d.click(h, d.control(h, HELP_TITLE, "Button", 1))
            e2e.wait_for(lambda: self.help_window(h) is None, 30, "OK to close the help")
            self.assert_terminal_goes_on(h, app, wid, com1, "b", b"b")
            self.assertEqual(winhelp_processes(h), [])

    @program.wine_only("Wine's help system (WinHelp starting winhlp32): the native program has "
                       "no help file of that kind to hand over")
    def test_with_a_help_file_the_help_system_is_asked(self):
        with e2e.Harness() as h:
            com1, app, wid = self.start(h, help_file=True)
            e2e.choose(h, app, wid, 9, 0)
            e2e.wait_for(lambda: winhelp_processes(h), 60, "the help system to start")
            self.assertIsNone(self.help_window(h))
            self.assertTrue(app.running())

    def test_the_readme_shows_the_example_configuration(self):
        # The configuration the README prints is the example make run puts beside the program.
        with open(os.path.join(SOURCE, "examples", "instrument.INI"), "rb") as f:
            example = f.read().decode("latin-1")
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        block = readme.split("with the READY?/GO answer, is:\n\n", 1)[1].split("\n\n**", 1)[0]
        lines = [line[4:] if line.startswith("    ") else line for line in block.splitlines()]
        self.assertEqual("\r\n" + "\r\n".join(lines) + "\r\n", example)


if __name__ == "__main__":
    unittest.main(verbosity=2)
