#!/usr/bin/env python3
"""Takes the screenshots shown in the README: "Hello\\r\\n" received in HEX and in ASCII mode,
and every byte value 0..255 received in ASCII mode (the code page 437 glyphs).

    TALVO_BUILD_DIR=build/win TALVO_NATIVE_DIR=build/native tests/e2e/docs_screenshots.py [DIR]

Writes receive-hex.png, receive-ascii.png and all-bytes.png into DIR (default docs/).
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402


def crop(source, target, width, height):
    subprocess.run(["convert", source, "-crop", "%dx%d+0+0" % (width, height), "+repage",
                    target], check=True)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(e2e.HERE, "..", "..", "docs")
    os.makedirs(out, exist_ok=True)
    with e2e.Harness() as h:
        com1 = h.add_port(1)
        app = h.start(e2e.private_program(h))
        wid = h.window_id(app, name="T A L V O")
        e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
        com1.wait_lines(dtr=0, rts=0)
        width, height = e2e.cell_size(h)
        _, _, window_width, _ = e2e.geometry(h, wid)
        shot = os.path.join(h.run_dir, "shot.png")

        com1.write(b"Hello\r\n")
        time.sleep(2)
        h.screenshot(shot, wid)
        crop(shot, os.path.join(out, "receive-hex.png"), min(window_width, 76 * width),
             20 + 6 * height)

        e2e.choose(h, app, wid, 5, 1)  # DISPLAY ASCII
        time.sleep(1)
        com1.write(b"Hello\r\n")
        time.sleep(2)
        h.screenshot(shot, wid)
        crop(shot, os.path.join(out, "receive-ascii.png"), min(window_width, 76 * width),
             20 + 6 * height)

        e2e.choose(h, app, wid, 5, 1)  # ASCII again: a clear screen
        time.sleep(1)
        # 32 bytes a line, so that CR and LF (which also start a new line) stay visible.
        for start in range(0, 256, 32):
            com1.write(bytes(range(start, start + 32)) + b"\r")
            time.sleep(0.3)
        time.sleep(2)
        h.screenshot(shot, wid)
        crop(shot, os.path.join(out, "all-bytes.png"), min(window_width, 40 * width),
             20 + 13 * height)
    print("screenshots written to " + os.path.abspath(out))


if __name__ == "__main__":
    main()
