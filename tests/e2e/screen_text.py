"""Reading the program's screen back from screenshots: cells by row and column, the colours of
their ink, and their characters, matched against glyphs the program itself drew.

    reader = screen_text.Reader(h, wid)        # the cell size from the probe
    screen = reader.look()                     # a fresh screenshot
    screen.ink(0, 3, e2e.SENT)                 # pixels of that colour in row 0, column 3
    glyphs = screen.glyphs(0, 0, "0123")       # row 0 from column 0 shows 0, 1, 2, 3
    screen.text(21, 23, 2, glyphs)             # "26": the best match for each of two cells

Glyphs are whole cell pictures, so a text is read only in the colour it was learnt in.
"""
import os

import e2e_support as e2e


def client_top(image):
    """The first pixel row of the client area: where the background begins below the menu."""
    for y in range(image.height):
        if any(image.at(x, y) == e2e.BACKGROUND for x in range(0, image.width, 7)):
            return y
    raise AssertionError("no background colour in the window")


class Screen:
    def __init__(self, image, cell_width, line_height):
        self.image = image
        self.top = client_top(image)
        self.cw = cell_width
        self.lh = line_height

    def pixels(self, row, column):
        left, top = column * self.cw, self.top + row * self.lh
        return tuple(self.image.at(x, y) for y in range(top, top + self.lh)
                     for x in range(left, left + self.cw))

    def ink(self, row, column, colour):
        """Pixels of the cell near `colour` (the text's anti-aliased core)."""
        return sum(1 for p in self.pixels(row, column) if e2e.near(p, colour))

    def blank(self, row, column):
        return all(p == e2e.BACKGROUND for p in self.pixels(row, column))

    def glyphs(self, row, column, characters):
        """{character: cell picture} for text known to stand at row, column."""
        return {c: self.pixels(row, column + i) for i, c in enumerate(characters)}

    def char(self, row, column, glyphs):
        cell = self.pixels(row, column)

        def distance(picture):
            return sum(abs(a - b) for p, q in zip(cell, picture) for a, b in zip(p, q))

        return min(glyphs, key=lambda c: distance(glyphs[c]))

    def text(self, row, column, count, glyphs):
        return "".join(self.char(row, column + i, glyphs) for i in range(count))


class Reader:
    def __init__(self, h, wid):
        self.h, self.wid = h, wid
        self.cell = e2e.cell_size(h)
        self.shots = 0

    def look(self):
        self.shots += 1
        path = os.path.join(self.h.run_dir, "screen%03d.png" % self.shots)
        self.h.screenshot(path, self.wid)
        return Screen(e2e.Image(path), *self.cell)
