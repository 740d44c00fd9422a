"""Box-drawing and block bytes of code page 437 fill their cells: a box received in ASCII mode
shows its lines without a gap at any cell edge, and block bytes leave no stripes between rows.
Checked on the pixels of a screenshot of the real window.

The box arrives on a screen that is already scrolling and is followed by more lines, one at a
time, so it is seen where the scrolled grid holds it: the paint moves what it has drawn with
the grid."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402

INNER = 10  # cells inside the box
BOX = (b"\xC9" + b"\xCD" * INNER + b"\xBB\r"
       + (b"\xBA" + b" " * INNER + b"\xBA\r") * 3
       + b"\xC8" + b"\xCD" * INNER + b"\xBC\r")
# Rows 5..7 of the picture: six full blocks, six medium shades, four lower half blocks.
BLOCKS = (b"\xDB" * 6 + b"\xB1" * 6 + b"\xDC" * 4 + b"\r") * 3
# Lines before (the grid scrolls) and after (the box moves up with it): the box's top row ends
# on grid row 41 - AFTER - 8.
BEFORE = b"".join(b"line %d\r" % n for n in range(60))
AFTER = 10
TOP = 41 - AFTER - 8


class BoxDrawing(unittest.TestCase):
    def test_box_lines_join_and_blocks_have_no_stripes(self):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            config = e2e.configuration(Port="COM1", Mode="ASCII", CR_LF="Execute")
            talvo = program.start(h, config)
            talvo.window()
            com1.wait_lines(dtr=0, rts=0)
            cw, lh = e2e.cell_size(h)
            code, out = e2e.probe(h, "client")
            left, top, _, _ = map(int, out.split())
            com1.write(BEFORE + BOX + BLOCKS)
            # The lines after come one by one, each painted on its own: the paint then moves
            # what it has drawn by one row instead of drawing the screen again.
            for _ in range(AFTER):
                time.sleep(0.15)
                com1.write(b"\r")

            def black(image, x, y):
                return e2e.near(image.at(x, y), e2e.RECEIVED)

            def background(image, x, y):
                return e2e.near(image.at(x, y), e2e.BACKGROUND)

            def cell_x(column):
                return left + column * cw

            def cell_y(row):
                return top + (TOP + row) * lh

            def shot():
                path = os.path.join(h.run_dir, "box.png")
                h.screenshot(path)
                return e2e.Image(path)

            # Wait for the final picture: the last block row in place, the row below it blank
            # (but for the CR's glyph in column 0), and the screen unchanged over half a second
            # (the stream has been painted).
            previous = [None]

            def drawn():
                image = shot()
                final = (black(image, cell_x(0) + cw // 2, cell_y(7) + lh // 2)
                         and background(image, cell_x(3) + cw // 2, cell_y(8) + lh // 2))
                # Compared where the box and the blocks lie (the caret blinks elsewhere).
                region = [image.at(x, y) for y in range(cell_y(0), cell_y(9))
                          for x in range(cell_x(0), cell_x(17))]
                same = previous[0] == region
                previous[0] = region
                if final and same:
                    return image
                time.sleep(0.5)
                return None
            image = e2e.wait_for(drawn, 30, "the box and the blocks on the screen")

            # Vertical sides: pixel columns of the side cells that are black on every pixel
            # row from the middle of the top corner to the middle of the bottom corner.
            first, last = cell_y(0) + lh // 2 + 3, cell_y(4) + lh // 2 - 3
            for column in (0, INNER + 1):
                whole = [x for x in range(cell_x(column), cell_x(column + 1))
                         if all(black(image, x, y) for y in range(first, last))]
                self.assertGreaterEqual(len(whole), 2,
                                        "the double line of column %d has a gap" % column)
            # Horizontal sides: pixel rows that are black from the middle of the left corner
            # to the middle of the right corner, in row 0 and row 4.
            for row in (0, 4):
                whole = [y for y in range(cell_y(row), cell_y(row + 1))
                         if all(black(image, x, y)
                                for x in range(cell_x(0) + cw // 2 + 2, cell_x(INNER + 1) + cw // 2 - 2))]
                self.assertGreaterEqual(len(whole), 2, "the double line of row %d has a gap" % row)
            # The inside of the box is background.
            inside = image.colours(cell_x(1) + 2, cell_y(1) + 2, cell_x(INNER + 1) - 2,
                                   cell_y(4) - 2)
            self.assertEqual(set(inside), {e2e.BACKGROUND})

            # Full blocks: every pixel of rows 5..7, columns 0..5 black.
            for y in range(cell_y(5), cell_y(8)):
                for x in range(cell_x(0), cell_x(6)):
                    self.assertTrue(black(image, x, y), "full block not filled at %d,%d"
                                    % (x - left, y - top))
            # Shade: every pixel row and every pixel column of the three rows has ink and
            # background, so no stripe of either runs through it.
            for y in range(cell_y(5), cell_y(8)):
                row = [black(image, x, y) for x in range(cell_x(6), cell_x(12))]
                self.assertTrue(any(row) and not all(row), "shade stripe at row %d" % (y - top))
            for x in range(cell_x(6), cell_x(12)):
                column = [black(image, x, y) for y in range(cell_y(5), cell_y(8))]
                self.assertTrue(any(column) and not all(column),
                                "shade stripe at column %d" % (x - left))
            # Lower half blocks: the lower half of each cell black, the upper half background.
            for r in (5, 6, 7):
                for y in range(cell_y(r), cell_y(r + 1)):
                    lower = y >= cell_y(r) + lh // 2
                    for x in range(cell_x(12), cell_x(16)):
                        ok = black(image, x, y) if lower else background(image, x, y)
                        self.assertTrue(ok, "half block wrong at %d,%d" % (x - left, y - top))


if __name__ == "__main__":
    unittest.main()
