"""The picture is complete once a stream stops: a fast stream (paced repaints, fewer of them the
dearer the paint) that scrolls the screen all the way, so no line break forces a paint, ends
with a screen of known rows, and after it nothing more; the window must come to show exactly
those rows. Only the repaint owed when the stream paused can draw them, so a frame left out at
the end shows the lines before instead. Checked on the pixels of screenshots of the real
window."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402
import screen_text  # noqa: E402

# Text lines, enough to keep the window thread busy while they come: about 1 MB for the exe
# (Wine's serial path takes a few seconds for it), about 4 MB for the native program, which
# reads them many times faster.
LINES = b"".join((b"line %06d V=12.345 A=0.678 T=23.4" % n).ljust(62, b"x") + b"\r"
                 for n in range(64000 if program.native() else 16000))
# Then 40 rows: full blocks on one, nothing on the next (but the CR's glyph in column 0).
FINAL = (b"\xDB" * 100 + b"\r" + b"\r") * 20


class StreamPicture(unittest.TestCase):
    def test_the_last_rows_of_a_fast_stream_are_drawn_once_it_stops(self):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            config = e2e.configuration(Port="COM1", Baud="115200", Mode="ASCII",
                                       CR_LF="Execute")
            talvo = program.start(h, config)
            wid = talvo.window()
            com1.wait_lines(dtr=0, rts=0)
            cw, lh = e2e.cell_size(h)
            com1.write(LINES + FINAL)

            # After FINAL the cursor is on row 41; its 40 rows are rows 1..40, blocks on the odd
            # ones (each block fills its cell). Row 0 holds the last text line.
            def final_picture():
                shot = h.screenshot(os.path.join(h.run_dir, "stream.png"), wid)
                screen = screen_text.Screen(e2e.Image(shot), cw, lh)
                for row in range(1, 41):
                    if row % 2 == 1:
                        if not all(screen.ink(row, c, e2e.RECEIVED) == cw * lh
                                   for c in (2, 30, 60, 98)):
                            return None
                    elif not all(screen.blank(row, c) for c in range(2, 40)):
                        # (where the text lines had ink: background on every pixel)
                        return None
                return screen

            # A generous bound: the picture must follow without any further byte.
            e2e.wait_for(final_picture, 120, "the stream's last rows on the screen", interval=1)


if __name__ == "__main__":
    unittest.main()
