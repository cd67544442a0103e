#!/usr/bin/env python3
"""Writes the icon group resource of the program from its PNG images.

Usage: make_icon.py OUT_DIR PNG...   (PNGs in the group's order)

Produces OUT_DIR/icon-group.bin (a GRPICONDIR whose entries name the image
resources 2, 3, ...) and OUT_DIR/icon.rc, which puts the group under id 1
and each PNG, stored as it is, under its image id, all in US English.
"""
import struct
import sys
from pathlib import Path


def png_size(data: bytes):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG file")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if depth != 8 or colour != 6:
        raise SystemExit(f"PNG must be 8-bit RGBA, got depth {depth} colour type {colour}")
    return width, height


def main():
    out = Path(sys.argv[1])
    pngs = [Path(p) for p in sys.argv[2:]]
    entries = []
    rc = ["LANGUAGE 9, 1", '1 14 "icon-group.bin"']
    for index, png in enumerate(pngs):
        data = png.read_bytes()
        width, height = png_size(data)
        image_id = index + 2
        entries.append(struct.pack("<BBBBHHIH", width % 256, height % 256, 0, 0, 1, 32,
                                   len(data), image_id))
        rc.append(f'{image_id} 3 "{png.resolve().as_posix()}"')
    (out / "icon-group.bin").write_bytes(struct.pack("<HHH", 0, 1, len(entries)) + b"".join(entries))
    (out / "icon.rc").write_text("\n".join(rc) + "\n")


if __name__ == "__main__":
    main()
