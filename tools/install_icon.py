#!/usr/bin/env python3
"""Writes the frames of the program's .ico (32-bit BGRA bitmaps, as tools/make_icon.py makes
them) as PNG files, for the desktop's icon theme; `make install` uses it, so that installing
needs nothing beyond Python.

Usage: tools/install_icon.py ICON SIZE OUTPUT.png [SIZE OUTPUT.png ...]
"""
import struct
import sys
import zlib


def frames(path):
    """{size: rows of (r, g, b, a), top first} of the .ico's 32-bit bitmap frames."""
    with open(path, "rb") as f:
        data = f.read()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise ValueError("%s is not an icon" % path)
    found = {}
    for n in range(count):
        width, _, _, _, _, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * n)
        size = width or 256
        header = struct.unpack_from("<IiiHHIIiiII", data, offset)
        if header[0] != 40 or header[4] != 32:
            raise ValueError("frame %d of %s is not a 32-bit bitmap" % (n, path))
        pixels = offset + 40
        rows = []
        for y in range(size):
            start = pixels + y * size * 4
            row = data[start:start + size * 4]
            rows.append([(row[x + 2], row[x + 1], row[x], row[x + 3])
                         for x in range(0, size * 4, 4)])
        found[size] = rows[::-1]  # stored bottom row first
    return found


def png(rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6,
                                                              0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(argv):
    if len(argv) < 4 or len(argv) % 2:
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        return 2
    images = frames(argv[1])
    for size, out in zip(argv[2::2], argv[3::2]):
        size = int(size)
        if size not in images:
            sys.stderr.write("install_icon: %s has no %d-pixel frame\n" % (argv[1], size))
            return 1
        with open(out, "wb") as f:
            f.write(png(images[size]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
