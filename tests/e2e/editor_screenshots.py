#!/usr/bin/env python3
"""Takes the README's pictures of the two string editors, with a few strings of the kind an
instrument wants (control bytes show as their code page 437 glyphs).

    TALVO_BUILD_DIR=build/win TALVO_NATIVE_DIR=build/native tests/e2e/editor_screenshots.py [DIR]

Writes strings-editor.png and responses-editor.png into DIR (default docs/).
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

STRINGS = {"F1": b"*IDN?\r\n", "F2": b"MEAS:VOLT?\r\n", "F3": b"\x02RUN\x03", "F9": b"AT\r"}
RESPONSES = {"R1": b"READY", "A1": b"START\r", "R2": b"\x05", "A2": b"\x06", "R3": b"ERR",
             "A3": b"*RST\r\n"}


def lines(strings):
    return b"".join(b"%s = %s\r\n" % (key.encode(), value.hex().upper().encode())
                    for key, value in strings.items())


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(e2e.HERE, "..", "..", "docs")
    os.makedirs(out, exist_ok=True)
    config = e2e.configuration(Port="COM1", Mode="ASCII") + lines(STRINGS) + lines(RESPONSES)
    with e2e.Harness() as h:
        h.add_port(1)
        app = h.start(e2e.private_program(h, config))
        wid = h.window_id(app, name="T A L V O")
        e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
        width, height = e2e.cell_size(h)
        _, _, window_width, _ = e2e.geometry(h, wid)
        shot = os.path.join(h.run_dir, "shot.png")
        for command, name, rows, keys in [(40052, "strings-editor.png", 22, ["End"]),
                                          (40053, "responses-editor.png", 23, ["Down", "End"])]:
            e2e.probe(h, "command", command)
            time.sleep(1)
            h.key(wid, *keys)
            time.sleep(2)
            h.screenshot(shot, wid)
            subprocess.run(["convert", shot, "-crop", "%dx%d+0+0" % (
                min(window_width, 60 * width), 20 + rows * height), "+repage",
                os.path.join(out, name)], check=True)
    print("screenshots written to " + os.path.abspath(out))


if __name__ == "__main__":
    main()
