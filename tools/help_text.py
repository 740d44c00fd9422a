#!/usr/bin/env python3
"""The program's own help text, made from the README: its sections Guide, Keyboard and Menus,
as plain text for the help window (the build puts it into talvo.exe as a resource).

    tools/help_text.py README.md OUTPUT

The README is the one source: what it says there, HELP "TALVO help" shows. Markdown is turned
into text a fixed-pitch window shows well: paragraphs wrapped at 76 columns, tables as two
columns with the second wrapped beside the first, `code` and **bold** without their marks,
pictures left out. The output is UTF-8 with CR LF line ends (what an edit control shows).
"""
import re
import sys
import textwrap

SECTIONS = ("Guide", "Keyboard", "Menus")
WIDTH = 76
TITLE = "TALVO help"


def sections(markdown):
    """{heading: lines} for every "## " section."""
    found, current = {}, None
    for line in markdown.splitlines():
        if line.startswith("## "):
            current = found.setdefault(line[3:].strip(), [])
        elif line.startswith("# "):
            current = None
        elif current is not None:
            current.append(line)
    return found


def inline(text):
    text = re.sub(r"!\[[^\]]*\]\([^)]*\)", "", text)          # pictures
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)       # links: their text
    text = re.sub(r"\*\*([^*]+)\*\*", r"\1", text)             # bold
    text = re.sub(r"`([^`]*)`", r"\1", text)                   # code
    return text


def wrap(text, width, indent=""):
    return textwrap.wrap(text, width, initial_indent=indent, subsequent_indent=indent,
                         break_long_words=False, break_on_hyphens=False) or [""]


def table(rows):
    cells = [[inline(c.strip()) for c in row.strip().strip("|").split("|")] for row in rows]
    cells = [row for row in cells if not all(re.fullmatch(r":?-+:?", c) for c in row)]
    first = min(max(len(row[0]) for row in cells), 24)
    out = []
    for n, row in enumerate(cells):
        head, rest = row[0], " | ".join(row[1:])
        lines = wrap(rest, WIDTH - first - 2)
        if len(head) > first:
            out.append(head)
            out += [" " * (first + 2) + line for line in lines]
        else:
            out.append(head.ljust(first + 2) + lines[0])
            out += [" " * (first + 2) + line for line in lines[1:]]
        if n == 0:
            out.append("-" * WIDTH)
    return out


def render(lines):
    """One section's markdown lines as text lines."""
    out, block = [], []
    kind = None

    def flush():
        nonlocal block, kind
        if not block:
            return
        if kind == "table":
            out.extend(table(block))
        elif kind == "code":
            out.extend("    " + line.replace("\t", "    ").strip() for line in block)
        else:
            text = inline(" ".join(line.strip() for line in block)).strip()
            if text:
                out.extend(wrap(text, WIDTH))
            else:
                block = []
                return
        out.append("")
        block, kind = [], None

    for line in lines:
        if not line.strip():
            flush()
            continue
        this = "table" if line.startswith("|") else \
            "code" if (line.startswith("    ") or line.startswith("\t")) and kind in (None, "code") \
            else "text"
        if kind is not None and this != kind and not (kind == "text" and this == "code"):
            flush()
        if kind == "text" and this == "code":
            this = "text"  # a wrapped line of a paragraph, not code
        kind = this
        block.append(line)
    flush()
    return out


def help_text(markdown):
    found = sections(markdown)
    missing = [name for name in SECTIONS if name not in found]
    if missing:
        raise SystemExit("help_text: the README has no section %s" % ", ".join(missing))
    out = [TITLE, ""]
    for name in SECTIONS:
        out += [name.upper(), "=" * len(name), ""]
        out += render(found[name])
    while out and not out[-1]:
        out.pop()
    return "\r\n".join(out) + "\r\n"


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: tools/help_text.py README.md OUTPUT")
    with open(sys.argv[1], encoding="utf-8") as f:
        text = help_text(f.read())
    with open(sys.argv[2], "w", encoding="utf-8", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    main()
