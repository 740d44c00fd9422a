"""Exit and port changes with a device that takes nothing, and exit during a stream: the
program ends (or reopens) at once whatever the device does."""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402
from serial_support import *  # noqa: E402,F401,F403


class DeviceTakingNothing(unittest.TestCase):
    """R1 = "A" answered with 112 bytes, and a peer that sends 800 single "A" 12 ms apart and
    never reads: the answers fill the line until a write stays pending."""

    def start_stuck(self, h):
        config = e2e.configuration(R1="41") + string_lines("A1", bytes(range(48, 48 + 112)))
        com1, app, wid = start(h, config)
        sender = threading.Thread(target=self.send_requests, args=(com1,), daemon=True)
        self.sent = 0
        sender.start()
        return com1, app, wid, sender

    def send_requests(self, com1):
        for _ in range(800):
            try:
                com1.write(b"A")
            except (OSError, TimeoutError):
                return
            self.sent += 1
            time.sleep(0.012)

    def test_exit_ends_the_process(self):
        with e2e.Harness() as h:
            com1, app, wid, sender = self.start_stuck(h)
            e2e.wait_for(lambda: self.sent >= 700, 60, "700 requests sent")
            # WM_DESTROY, as the Exit command and Alt+X give it: the exit sequence alone, without
            # the 2 s that Wine's X11 driver takes to withdraw a destroyed window.
            code, out = e2e.probe(h, "post", WM_DESTROY)
            self.assertEqual(code, 0, out)
            began = time.monotonic()
            result = app.wait(30)
            spent = time.monotonic() - began
            self.assertIsNotNone(result, "the program still runs 30 s after WM_DESTROY")
            self.assertEqual(result, 0, app.errors()[-2000:])
            sender.join(30)
            taken = len(com1.drain(quiet=1.0, timeout=60))
            measure("exit (WM_DESTROY) with a device taking nothing: process gone %.2f s after "
                    "the message (requests sent: %d, answer bytes the line held: %d)"
                    % (spent, self.sent, taken))

    def test_port_change_and_alt_f4(self):
        with e2e.Harness() as h:
            com1, app, wid, sender = self.start_stuck(h)
            e2e.wait_for(lambda: self.sent >= 700, 60, "700 requests sent")
            # A rate change closes and reopens the port with a write pending.
            began = time.monotonic()
            code, out = e2e.probe(h, "commands", 1, BAUD_19200, timeout=60)
            spent = time.monotonic() - began
            self.assertEqual(code, 0, out)
            e2e.wait_for(lambda: "19200" in h.window_name(wid), 10, "the new rate in the title")
            measure("rate change with a device taking nothing: %.2f s" % spent)
            sender.join(30)
            began = time.monotonic()
            program.alt_f4(h, wid)
            result = app.wait(30)
            self.assertIsNotNone(result, "the program still runs 30 s after Alt+F4")
            measure("exit (Alt+F4) after that: process gone in %.2f s"
                    % (time.monotonic() - began))


class FunctionKeysToADeviceTakingNothing(unittest.TestCase):
    """F1 = 112 bytes pressed 1500 times while the device reads nothing: far more than the line
    and the 64 KiB queue hold. What reaches the device once it reads again is whole F1 strings
    only, never part of one; the strings that found no room are dropped whole."""

    def test_f_key_strings_are_never_cut(self):
        f1 = bytes(range(48, 48 + 112))
        with e2e.Harness() as h:
            com1, app, wid = start(h, e2e.configuration() + string_lines("F1", f1))
            presses = 1500
            if program.native():
                # Real presses (the window has the input focus: xdotool presses through XTEST);
                # the test channel answers after the key events before it.
                h.xdotool("key", "--window", wid, "--repeat", presses, "--delay", 1, "F1")
                time.sleep(3)
                code, out = e2e.probe(h, "title")
                self.assertEqual(code, 0, out)
            else:
                code, out = e2e.probe(h, "post", WM_KEYDOWN, VK_F1, 0x003B0001, presses)
                self.assertEqual(code, 0, out)
                # The keys are handled once a message sent behind them is answered... almost:
                # a sent message goes before posted ones, so wait until the echo stops growing.
                time.sleep(3)
                code, out = e2e.probe(h, "send", 0)
                self.assertEqual(code, 0, out)
            time.sleep(2)
            arrived = com1.drain(quiet=2.0, timeout=120)
            whole, rest = divmod(len(arrived), len(f1))
            measure("%d F1 presses of 112 bytes to a device taking nothing: %d bytes arrived "
                    "once it read, %d whole strings, %d bytes over" % (presses, len(arrived),
                                                                       whole, rest))
            self.assertGreater(whole, 0, "no F1 string reached the device: nothing was tested")
            self.assertEqual(rest, 0, "a cut string: %d bytes arrived" % len(arrived))
            self.assertEqual(arrived, f1 * whole, "the bytes are not whole F1 strings")
            self.assertLess(whole, presses, "the device took everything: nothing was tested")
            self.assertTrue(app.running())


class ExitDuringStream(unittest.TestCase):
    def exit_during_stream(self, how, *message):
        with e2e.Harness() as h:
            com1, app, wid = start(h, e2e.configuration())
            stream = Streamer(com1, pause=0.001)
            try:
                time.sleep(2)
                code, out = e2e.probe(h, "post", *message)
                self.assertEqual(code, 0, out)
                began = time.monotonic()
                result = app.wait(30)
                spent = time.monotonic() - began
            finally:
                stream.stop()
            self.assertEqual(result, 0, app.errors()[-2000:])
            measure("exit (%s) during a stream: process gone %.2f s after the message"
                    % (how, spent))

    def test_close_box(self):
        # The window is destroyed first; with no window manager Wine's X11 driver spends
        # about 2 s withdrawing it, whatever the program.
        self.exit_during_stream("WM_CLOSE", WM_CLOSE)

    def test_destroy_message(self):
        # What the Exit command posts and Alt+X sends: the window stays until the process ends.
        self.exit_during_stream("WM_DESTROY", WM_DESTROY)


if __name__ == "__main__":
    unittest.main(verbosity=2)
