#!/usr/bin/env python3
"""The harness itself: harnesses running at the same time each have their own prefix, ports,
display and wineserver, and none of them changes the build tree's base prefix."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from talvo_harness import Harness  # noqa: E402


def program_copy(h):
    """talvo.exe in a folder of the run directory, so that each program has its own
    configuration file."""
    folder = os.path.join(h.run_dir, "program")
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "talvo.exe")
    shutil.copy(os.path.join(h.build_dir, "talvo.exe"), exe)
    return exe


class SideBySide(unittest.TestCase):
    def test_two_harnesses_at_once_keep_to_their_own_ports(self):
        with Harness() as first, Harness() as second:
            peers = [first.add_port(1), second.add_port(1)]
            apps = [first.start(program_copy(first)), second.start(program_copy(second))]
            for peer in peers:
                # A default start opens COM1 and drives both lines low.
                peer.wait_lines(dtr=0, rts=0, timeout=60)
            self.assertTrue(peers[0].opened_by(apps[0]))
            self.assertTrue(peers[1].opened_by(apps[1]))
            self.assertFalse(peers[0].opened_by(apps[1]), "the second program opened the "
                             "first harness's COM1")
            self.assertFalse(peers[1].opened_by(apps[0]))
            self.assertNotEqual(first.prefix, second.prefix)
            self.assertNotEqual(first.display, second.display)

            # The ports went into the copies' registries, never into the base's.
            with open(os.path.join(first.base_prefix, "system.reg"), encoding="latin-1") as f:
                base = f.read()
            for h, peer in zip((first, second), peers):
                with open(os.path.join(h.prefix, "system.reg"), encoding="latin-1") as f:
                    self.assertIn(peer.device, f.read())
                self.assertNotIn(peer.device, base)

    def test_a_copy_shares_only_wine_binaries_with_the_base(self):
        with Harness() as h:
            h.start_display()
            h.run(os.path.join(h.build_dir, "talvo_probe.exe"), ["cell"], timeout=120)
            shared = os.path.join("drive_c", "windows", "system32", "kernel32.dll")
            for name, same in (("system.reg", False), ("user.reg", False),
                               (os.path.join("drive_c", "windows", "win.ini"), False),
                               (shared, True)):
                mine = os.stat(os.path.join(h.prefix, name))
                base = os.stat(os.path.join(h.base_prefix, name))
                self.assertEqual(mine.st_ino == base.st_ino, same, name)
            self.assertEqual(os.readlink(os.path.join(h.prefix, "dosdevices", "c:")),
                             "../drive_c")


if __name__ == "__main__":
    unittest.main(verbosity=2)
