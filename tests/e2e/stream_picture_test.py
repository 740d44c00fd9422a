"""The picture is complete once a stream stops: a fast stream (paced repaints, fewer of them the
dearer the paint) that ends with a screen of known rows, and after it nothing more; the window
must come to show exactly those rows. Only the repaint owed when the stream paused can draw
them, so a frame left out at the end shows the lines before instead. Checked on the pixels of
screenshots of the real window."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402

# About 1 MB of text lines: the screen scrolls all the way, and the window thread is busy.
LINES = b"".join((b"line %06d V=12.345 A=0.678 T=23.4" % n).ljust(62, b"x") + b"\r"
                 for n in range(16000))
# Then 40 rows: full blocks on one, nothing on the next (but the CR's glyph in column 0).
FINAL = (b"\xDB" * 100 + b"\r" + b"\r") * 20


class StreamPicture(unittest.TestCase):
    def test_the_last_rows_of_a_fast_stream_are_drawn_once_it_stops(self):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            config = e2e.configuration(Port="COM1", Baud="115200", Mode="ASCII",
                                       CR_LF="Execute")
            app = h.start(e2e.private_program(h, config))
            h.window_id(app, name="T A L V O")
            com1.wait_lines(dtr=0, rts=0)
            cw, lh = e2e.cell_size(h)
            code, out = e2e.probe(h, "client")
            left, top, _, _ = map(int, out.split())
            com1.write(LINES + FINAL)

            # After FINAL the cursor is on row 41; its 40 rows are rows 1..40, blocks on the odd
            # ones. Row 0 holds the last text line.
            def cell_x(column):
                return left + column * cw

            def cell_y(row):
                return top + row * lh

            def final_picture():
                path = os.path.join(h.run_dir, "stream.png")
                h.screenshot(path)
                image = e2e.Image(path)
                for row in range(1, 41):
                    y = cell_y(row) + lh // 2
                    if row % 2 == 1:
                        wanted = all(e2e.near(image.at(cell_x(c) + cw // 2, y), e2e.RECEIVED)
                                     for c in (2, 30, 60, 98))
                    else:
                        # Where the text lines had ink: background on every pixel.
                        wanted = set(image.colours(cell_x(2), cell_y(row), cell_x(40),
                                                   cell_y(row + 1))) == {e2e.BACKGROUND}
                    if not wanted:
                        return None
                return image

            # A generous bound: the stream takes a few seconds under Wine, the picture must
            # follow without any further byte.
            e2e.wait_for(final_picture, 120, "the stream's last rows on the screen", interval=1)


if __name__ == "__main__":
    unittest.main()
