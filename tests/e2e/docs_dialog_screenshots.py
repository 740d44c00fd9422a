#!/usr/bin/env python3
"""Takes the dialog screenshots shown in the README: the STATUS dialog after some traffic, and
the Save Configuration dialog.

    TALVO_BUILD_DIR=build/win TALVO_NATIVE_DIR=build/native tests/e2e/docs_dialog_screenshots.py [DIR]

Writes status-dialog.png and save-dialog.png into DIR (default docs/).
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dialog_support as d  # noqa: E402
import e2e_support as e2e  # noqa: E402


def shoot(h, app, title, target):
    """The dialog's own X window (with no window manager it has no frame), cut out of a
    screenshot of the screen."""
    wid = [w for w in e2e.visible_windows(h, app) if h.window_name(w) == title][0]
    left, top, width, height = e2e.geometry(h, wid)
    shot = os.path.join(h.run_dir, "shot.png")
    h.screenshot(shot)
    subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, left, top),
                    "+repage", target], check=True)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(e2e.HERE, "..", "..", "docs")
    os.makedirs(out, exist_ok=True)
    with e2e.Harness() as h:
        com1 = h.add_port(1)
        config = e2e.configuration(Mode="ASCII") + b"R1 = 3F\r\nA1 = 4F4B0D0A\r\n"
        app = h.start(e2e.private_program(h, config))
        wid = h.window_id(app, name="T A L V O")
        com1.wait_lines()
        com1.write(b"*IDN?\r\n")
        com1.read(4, timeout=15)
        com1.write(b"TALVO LAB METER 1.0\r\n")
        time.sleep(2)

        d.click_menu_bar(h, wid, 6)
        d.wait_shown(h, d.STATUS)
        time.sleep(1)
        shoot(h, app, d.STATUS, os.path.join(out, "status-dialog.png"))
        d.click_button(h, d.STATUS, 1)
        d.wait_gone(h, d.STATUS)

        e2e.choose(h, app, wid, 0, 2)  # FILES, Save Configuration
        d.wait_shown(h, d.SAVE_CONFIGURATION)
        d.set_file_name(h, d.SAVE_CONFIGURATION, "LAB")
        time.sleep(1)
        shoot(h, app, d.SAVE_CONFIGURATION, os.path.join(out, "save-dialog.png"))
        d.click_button(h, d.SAVE_CONFIGURATION, d.CANCEL_BUTTON)
        d.wait_gone(h, d.SAVE_CONFIGURATION)
    print("screenshots written to " + os.path.abspath(out))


if __name__ == "__main__":
    main()
