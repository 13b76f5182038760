#!/usr/bin/env python3
"""Builds the two display fonts of the page from SIL Padauk (Debian package
fonts-sil-padauk).

KarenKBC Unicode  <- Padauk Bold:    Basic Latin, Latin-1, Myanmar U+1000-107F
Kawthoolei 1.2    <- Padauk Regular: Basic Latin, Latin-1, Myanmar U+1000-109F,
                                     Myanmar Extended-A and Extended-B

The page registers the files under those two family names. The subsets keep
every OpenType layout feature, so Myanmar shaping is unchanged; the Graphite
tables go. A subset is a modified version under the SIL Open Font License,
and "Padauk" is a reserved font name, so the subsets are renamed.

usage: make_fonts.py PADAUK_REGULAR PADAUK_BOLD OUTPUT_FOLDER
"""
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

COMMON = [(0x20, 0x7E), (0xA0, 0xFF), (0x200B, 0x200D), (0x2060, 0x2060), (0x25CC, 0x25CC)]
FONTS = [
    # (output file, source index, style, ranges)
    ("KarenKBC-Unicode.ttf", 1, "Bold", COMMON + [(0x1000, 0x107F)]),
    ("Kawthoolei-1.2-Regular.ttf", 0, "Regular", COMMON + [(0x1000, 0x109F), (0xAA60, 0xAA7F), (0xA9E0, 0xA9FF)]),
]
FAMILY = "Vesko Myanmar"


def rename(font, style):
    name = font["name"]
    version = name.getDebugName(5) or "Version 1.000"
    # Names that carry the reserved font name or its trademark go; the
    # copyright and licence records stay.
    for name_id in (1, 2, 3, 4, 6, 7, 10, 16, 17, 18, 21, 22):
        name.removeNames(nameID=name_id)
    full = FAMILY if style == "Regular" else f"{FAMILY} {style}"
    records = {
        1: FAMILY,
        2: style,
        3: f"{FAMILY} {style}: subset of Padauk for Vesko Converter",
        4: full,
        5: f"{version}; subset for Vesko Converter",
        6: f"{FAMILY.replace(' ', '')}-{style}",
        10: "Myanmar script font with OpenType layout, made from SIL Padauk",
    }
    for name_id, text in records.items():
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    sources, out = argv[1:3], argv[3]
    os.makedirs(out, exist_ok=True)
    for file_name, source, style, ranges in FONTS:
        options = subset.Options()
        options.layout_features = ["*"]
        options.name_IDs = ["*"]
        options.name_languages = ["*"]
        options.notdef_outline = True
        options.recalc_timestamp = False
        font = subset.load_font(sources[source], options)
        subsetter = subset.Subsetter(options)
        subsetter.populate(unicodes=[c for first, last in ranges for c in range(first, last + 1)])
        subsetter.subset(font)
        rename(font, style)
        subset.save_font(font, os.path.join(out, file_name), options)


if __name__ == "__main__":
    main(sys.argv)
