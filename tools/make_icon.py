#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico (16, 32 and 48 pixels, 32-bit).

The picture: a dark terminal case whose sky-blue screen (the colour of the terminal's own
background) shows a line of black "received" marks and a line of white "sent" marks, with a
nine-pin serial plug hanging below. Everything is drawn from rectangles and a trapezoid at each
size, so the small sizes stay sharp.

Usage: tools/make_icon.py [OUTPUT]   (default: src/app/talvo.ico beside this script's parent)
"""
import os
import struct
import sys

SKY = (0x00, 0xB0, 0xF0)
CASE = (0x30, 0x38, 0x40)
EDGE = (0x10, 0x14, 0x18)
BLACK = (0x00, 0x00, 0x00)
WHITE = (0xFF, 0xFF, 0xFF)
PLUG = (0xB8, 0xBC, 0xC0)
PIN = (0x40, 0x40, 0x40)


def draw(size):
    """Returns rows (top first) of (r, g, b, a) pixels for one icon size."""
    px = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(size, y1)):
            for x in range(max(0, x0), min(size, x1)):
                px[y][x] = colour + (255,)

    s = size / 32.0

    def u(v):
        return int(round(v * s))

    # The case and its screen.
    rect(u(1), u(2), u(31), u(23), EDGE)
    rect(u(2), u(3), u(30), u(22), CASE)
    rect(u(4), u(5), u(28), u(20), SKY)
    # Received text in black, sent text in white: short runs like characters on a line.
    step = max(2, u(4))
    glyph = max(1, min(u(3), step - 1))
    height = max(1, u(3))
    for i, x in enumerate(range(u(6), u(26), step)):
        if i != 3:
            rect(x, u(7), x + glyph, u(7) + height, BLACK)
    for i, x in enumerate(range(u(6), u(18), step)):
        rect(x, u(13), x + glyph, u(13) + height, WHITE)
    # The serial plug: a trapezoid (wider at the top) with a row of pins.
    top, bottom = u(24), u(31)
    for y in range(top, bottom):
        inset = (y - top) * u(3) // max(1, bottom - top)
        for x in range(u(8) + inset, u(24) - inset):
            px[y][x] = EDGE + (255,)
    for y in range(top + 1, bottom - 1):
        inset = (y - top) * u(3) // max(1, bottom - top)
        for x in range(u(9) + inset, u(23) - inset):
            px[y][x] = PLUG + (255,)
    pins_y = top + max(1, (bottom - top) // 3)
    pin = max(1, u(2))
    for x in range(u(10), u(22), max(2, u(3))):
        rect(x, pins_y, x + pin, pins_y + pin, PIN)
    return px


def bitmap_entry(size):
    """A BITMAPINFOHEADER image as an .ico stores it: height doubled, rows bottom first,
    32-bit BGRA colour followed by the 1-bit AND mask."""
    px = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(px):
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(px):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def write_icon(path, sizes=(16, 32, 48)):
    images = [bitmap_entry(s) for s in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for s, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "app",
                                                                   "talvo.ico")
    write_icon(target)
