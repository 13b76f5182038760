#!/usr/bin/env python3
"""Renders the page icon /favicon.ico from vesko-icon.svg: a Windows icon
file holding 16, 32 and 48 pixel PNG images, drawn by rsvg-convert.

usage: make_favicon.py RSVG_CONVERT ICON_SVG OUTPUT_ICO
"""
import struct
import subprocess
import sys

SIZES = (16, 32, 48)


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    rsvg, svg, out = argv[1:]
    images = [subprocess.run([rsvg, "-w", str(n), "-h", str(n), svg], check=True, stdout=subprocess.PIPE).stdout
              for n in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, png in zip(SIZES, images):
        # width, height, colours, reserved, planes, bits per pixel, bytes, offset
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(images))


if __name__ == "__main__":
    main(sys.argv)
