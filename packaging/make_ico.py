#!/usr/bin/env python3
"""Writes an .ico file from PNG images, each stored as it is.

Usage: make_ico.py OUT.ico PNG...

The package's icon (Start-menu shortcut, installed-apps list) is made from
the same drawing as the program's own icon group, in the sizes that Windows
asks an .ico for.
"""
import struct
import sys
from pathlib import Path


def png_size(data: bytes):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG file")
    return struct.unpack(">II", data[16:24])


def main():
    out = Path(sys.argv[1])
    images = [Path(p).read_bytes() for p in sys.argv[2:]]
    offset = 6 + 16 * len(images)
    entries = []
    for data in images:
        width, height = png_size(data)
        # 256 is written as 0, as the format has one byte for it.
        entries.append(struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset))
        offset += len(data)
    out.write_bytes(struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(images))


if __name__ == "__main__":
    main()
