"""The view's scrolling: in a window made smaller than the grid (42 x 112 cells), both scroll
bars pan over it; clicks at the far end of a bar's trough bring the last row or column into
view and go no further, clicks at the near end bring the view back, and the picture is drawn
again where it was. For the exe also: a mouse click on a scroll-bar arrow moves one line, every
scroll code moves by its amount and stops at the ends, and dragging the thumb moves nothing
(the Win32 scroll bars' arrows and codes: GTK's bars have neither). The native window shows
its bars only while it is smaller than the grid."""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import program  # noqa: E402

WM_HSCROLL = 0x114
WM_VSCROLL = 0x115
LINE_BACK, LINE_FORWARD, PAGE_BACK, PAGE_FORWARD, THUMB_POSITION, THUMB_TRACK, TO_START, \
    TO_END = range(8)


# Grey levels of the received (black) text's core; the sky-blue background is near 140.
DARK = re.compile(rb"[\x00-\x28]")


class Scrolling(unittest.TestCase):
    def start(self, h):
        """The program with the marks on its screen in a window smaller than the grid by about
        five columns and eight rows (so that the marks of the rows in sight also lie in the
        columns in sight, whichever way the view is scrolled)."""
        com1 = h.add_port(1)
        # PRINTER mode: control bytes take no cell, so row r holds one mark, "#" at column
        # r, and nothing else.
        self.talvo = program.start(h, e2e.configuration(Port="COM1", Mode="PRINTER"))
        wid = self.talvo.window()
        e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
        com1.wait_lines(dtr=0, rts=0)
        self.h, self.wid = h, wid
        self.cw, self.lh = e2e.cell_size(h)
        if program.native():
            self.assertEqual([bar.split()[5] for bar in self.scroll_bars()], ["0", "0"],
                             "scroll bars on a window that shows the whole grid")
        code, out = e2e.probe(h, "size", 107 * self.cw, 34 * self.lh)
        self.assertEqual(code, 0, out)
        e2e.wait_for(lambda: self.client_size()[1] < 42 * self.lh - self.lh, 20,
                     "the smaller window")
        code, out = e2e.probe(h, "client")
        self.rect = tuple(map(int, out.split()))
        left, top, right, bottom = self.rect
        self.client = (right - left, bottom - top)
        self.max_x = 112 * self.cw - self.client[0]
        self.max_y = 42 * self.lh - self.client[1]
        self.assertGreater(self.max_y, self.lh, "the window is lower than the grid")
        self.assertGreater(self.max_x, self.cw, "the window is narrower than the grid")
        for row in range(42):
            com1.write(b" " * row + b"#" + (b"\r" if row < 41 else b""))
        e2e.wait_for(lambda: 20 in self.column_tops(), 20, "the marks on the screen")
        self.home_y = self.column_tops()
        self.home_x = self.row_lefts()

    def client_size(self):
        left, top, right, bottom = map(int, e2e.probe(self.h, "client")[1].split())
        return right - left, bottom - top

    def scroll_bars(self):
        """Native: "H|V left top right bottom shown value upper page" of the two bars."""
        code, out = e2e.probe(self.h, "scrollbars")
        self.assertEqual(code, 0, out)
        return out.splitlines()

    def trough_point(self, vertical, far):
        """Where a click lands in a bar's trough, at its far (bottom, right) or near end: the
        Win32 bars lie right of and below the client area, an arrow of about 17 pixels at
        each end; GTK's have no arrows, and the channel says where they are. A click in GTK's
        trough moves the thumb to where it lands, so it is made at the trough's last pixels."""
        if program.native():
            bar = self.scroll_bars()[1 if vertical else 0].split()
            left, top, right, bottom = map(int, bar[1:5])
            if vertical:
                return (left + right) // 2, bottom - 2 if far else top + 1
            return right - 2 if far else left + 1, (top + bottom) // 2
        left, top, right, bottom = self.rect
        if vertical:
            return right + 8, bottom - 26 if far else top + 26
        return right - 26 if far else left + 26, bottom + 8

    def click_until(self, vertical, far, measure, expected, clicks=12):
        """Clicks the trough's end until the view shows `expected` (a page at a time on
        Win32, where a click in the trough pages; at once on GTK, where it jumps there)."""
        x, y = self.trough_point(vertical, far)
        for _ in range(clicks):
            self.h.xdotool("mousemove", x, y, "click", "1")
            if self.settle(measure, expected, timeout=5) == expected:
                return
        self.fail("%s bar, %s end: the view is at %s, not %s"
                  % ("vertical" if vertical else "horizontal", "far" if far else "near",
                     self.settle(measure), expected))

    def test_trough_clicks_pan_to_the_ends_and_back(self):
        with e2e.Harness() as h:
            self.start(h)
            if program.native():
                bars = self.scroll_bars()
                self.assertEqual([bar.split()[5] for bar in bars], ["1", "1"],
                                 "both scroll bars on the smaller window: %s" % bars)
            # Down to the last row, and no further.
            self.click_until(True, True, self.scroll_y, self.max_y)
            self.h.xdotool("mousemove", *self.trough_point(True, True), "click", "1")
            self.assertEqual(self.settle(self.scroll_y), self.max_y)
            if program.native():
                self.assertEqual(self.scroll_bars()[1].split()[6], str(self.max_y),
                                 "the bar's value is not where the picture is")
            # Back to the top, then right to the last column and back.
            self.click_until(True, False, self.scroll_y, 0)
            self.click_until(False, True, self.scroll_x, self.max_x)
            self.h.xdotool("mousemove", *self.trough_point(False, True), "click", "1")
            self.assertEqual(self.settle(self.scroll_x), self.max_x)
            self.click_until(False, False, self.scroll_x, 0)
            # Everything is drawn again where it was.
            self.assertEqual(self.settle(self.column_tops, self.home_y), self.home_y)

    @program.wine_only("the Win32 scroll bars' arrow buttons and their scroll codes "
                       "(WM_VSCROLL / WM_HSCROLL, sent by the probe); GTK's bars have no "
                       "arrows and take no such codes")
    def test_scroll_bars_and_codes(self):
        with e2e.Harness() as h:
            com1 = h.add_port(1)
            # PRINTER mode: control bytes take no cell, so row r holds one mark, "#" at
            # column r, and nothing else.
            config = e2e.configuration(Port="COM1", Mode="PRINTER")
            app = h.start(e2e.private_program(h, config))
            wid = h.window_id(app, name="T A L V O")
            e2e.wait_for(lambda: h.window_name(wid) == e2e.DEFAULT_TITLE, 30, "the title")
            com1.wait_lines(dtr=0, rts=0)
            self.h, self.wid = h, wid
            self.cw, self.lh = e2e.cell_size(h)
            # The first window shows the whole grid on this screen; made smaller, it needs
            # its scroll bars.
            code, out = e2e.probe(h, "size", 900, 700)
            self.assertEqual(code, 0, out)
            e2e.wait_for(lambda: int(e2e.probe(h, "client")[1].split()[3]) -
                         int(e2e.probe(h, "client")[1].split()[1]) < 42 * self.lh - self.lh,
                         20, "the smaller window")
            code, out = e2e.probe(h, "client")
            left, top, right, bottom = map(int, out.split())
            self.client = (right - left, bottom - top)
            max_x = 112 * self.cw - self.client[0]
            max_y = 42 * self.lh - self.client[1]
            self.assertGreater(max_y, self.lh, "the window is lower than the grid")
            self.assertGreater(max_x, self.cw, "the window is narrower than the grid")

            for row in range(42):
                com1.write(b" " * row + b"#" + (b"\r" if row < 41 else b""))
            e2e.wait_for(lambda: 20 in self.column_tops(), 20, "the marks on the screen")
            self.home_y = self.column_tops()
            self.home_x = self.row_lefts()

            # What each code should do: the change of the table, clamped to 0..maximum.
            def expected(position, code, thumb, cell, page, maximum):
                change = {LINE_BACK: -cell, LINE_FORWARD: cell, PAGE_BACK: -page,
                          PAGE_FORWARD: page, THUMB_POSITION: thumb - position,
                          THUMB_TRACK: 0, TO_START: -position,
                          TO_END: maximum - position}[code]
                return min(max(position + change, 0), maximum)

            # A real click on the down arrow of the vertical bar, which is right of the client
            # area at its bottom: one line.
            h.xdotool("mousemove", str(right + 8), str(bottom - 8), "click", "1")
            e2e.wait_for(lambda: self.scroll_y() == self.lh, 20, "one line down")

            position = self.lh
            for code, thumb in [(LINE_FORWARD, 0), (LINE_BACK, 0), (THUMB_TRACK, 20),
                                (THUMB_POSITION, 20), (TO_START, 0), (LINE_BACK, 0),
                                (PAGE_FORWARD, 0), (TO_END, 0), (PAGE_FORWARD, 0),
                                (LINE_FORWARD, 0), (PAGE_BACK, 0), (TO_END, 0), (LINE_BACK, 0),
                                (TO_START, 0)]:
                position = expected(position, code, thumb, self.lh, self.client[1], max_y)
                e2e.probe(h, "send", WM_VSCROLL, code | (thumb << 16), 0)
                self.assertEqual(self.settle(self.scroll_y, position), position,
                                 "vertical code %d, thumb %d" % (code, thumb))

            position = 0
            for code, thumb in [(LINE_FORWARD, 0), (TO_END, 0), (LINE_FORWARD, 0),
                                (THUMB_TRACK, 0), (THUMB_POSITION, 3 * self.cw),
                                (LINE_BACK, 0), (PAGE_FORWARD, 0), (PAGE_BACK, 0),
                                (TO_START, 0)]:
                position = expected(position, code, thumb, self.cw, self.client[0], max_x)
                e2e.probe(h, "send", WM_HSCROLL, code | (thumb << 16), 0)
                self.assertEqual(self.settle(self.scroll_x, position), position,
                                 "horizontal code %d, thumb %d" % (code, thumb))
            # Everything is drawn again where it was.
            self.assertEqual(self.column_tops(), self.home_y)

    # ---- reading the marks back ----

    def screen(self):
        """The window as grey bytes, its width, and the first row of the client area."""
        path = os.path.join(self.h.run_dir, "view.png")
        self.h.screenshot(path, self.wid)
        image = e2e.Image(path)
        top = next(y for y in range(image.height)
                   if any(image.at(x, y) == e2e.BACKGROUND for x in range(0, image.width, 7)))
        grey = subprocess.run(["convert", path, "-colorspace", "gray", "-depth", "8", "gray:-"],
                              check=True, stdout=subprocess.PIPE).stdout
        return grey, image.width, top

    def dark_spots(self):
        """(x, y) of every dark pixel of the client area, client coordinates, top to bottom."""
        grey, width, top = self.screen()
        client_width, client_height = self.client
        for y in range(client_height):
            start = (top + y) * width
            for match in DARK.finditer(grey, start, start + client_width):
                yield match.start() - start, y

    def column_tops(self):
        """{column c: topmost dark pixel row (client coordinates) within the cell column c}
        for a view not scrolled sideways: the mark of grid row c, the only ink there."""
        found = {}
        for x, y in self.dark_spots():
            found.setdefault(x // self.cw, y)
        return found

    def row_lefts(self):
        """{row r: leftmost dark pixel column within the cell row r} for a view not scrolled
        up or down."""
        found = {}
        for x, y in self.dark_spots():
            r = y // self.lh
            if r not in found or x < found[r]:
                found[r] = x
        return found

    def scroll_y(self):
        """The vertical scroll position, from a mark wholly in sight: row c's mark sits at
        c x lineHeight + (its offset in the cell, taken from the unscrolled view) - scrollY."""
        glyph = self.home_y[2] - 2 * self.lh
        tops = self.column_tops()
        for c, y in sorted(tops.items()):
            if self.lh <= y <= self.client[1] - 2 * self.lh:
                return c * self.lh + glyph - y
        return None

    def scroll_x(self):
        glyph = self.home_x[2] - 2 * self.cw
        lefts = self.row_lefts()
        for r, x in sorted(lefts.items()):
            if self.cw <= x <= self.client[0] - 2 * self.cw:
                return r * self.cw + glyph - x
        return None

    def settle(self, measure, expected=None, timeout=15):
        """The measurement once two looks in a row agree (the paint follows the scroll). With
        `expected`, looks go on until it shows (or the time is up): on a busy machine the paint
        can lag two looks behind the scroll, and two looks at the old picture agree too."""
        end = time.monotonic() + timeout
        last = measure()
        while time.monotonic() < end:
            time.sleep(0.3)
            now = measure()
            if now == last and (expected is None or now == expected):
                return now
            last = now
        return last


if __name__ == "__main__":
    unittest.main(verbosity=2)
