#!/usr/bin/env python3
"""Writes a C++ source that carries PNG images: the icon of the Linux
program (see src/host/icon_images.h).

    embed_images.py OUT.cpp SIZE=FILE.png...
"""
import sys


def main():
    out, items = sys.argv[1], sys.argv[2:]
    lines = ['// Written by resources/embed_images.py when the program is built.',
             '#include "host/icon_images.h"', '', 'namespace mirovela {', 'namespace {', '']
    entries = []
    for n, item in enumerate(items):
        size, path = item.split('=', 1)
        data = open(path, 'rb').read()
        if data[:8] != b'\x89PNG\r\n\x1a\n':
            sys.exit(f'{path}: not a PNG image')
        body = ','.join(str(b) for b in data)
        lines.append(f'const unsigned char kImage{n}[] = {{{body}}};')
        entries.append(f'    {{{int(size)}, kImage{n}, sizeof kImage{n}}},')
    lines += ['', 'const IconImage kImages[] = {'] + entries + ['};', '', '}  // namespace', '',
              'std::span<const IconImage> iconImages() { return kImages; }', '',
              '}  // namespace mirovela', '']
    with open(out, 'w') as f:
        f.write('\n'.join(lines))


main()
