"""Converts text typed in legacy Karen and Burmese fonts to Unicode.

The same engine and document converter as the ``vesko`` command line and the
application, offline. Every conversion releases the GIL, so threads convert
in parallel. ``vesko.dask`` spreads conversions over a Dask cluster.
"""

from typing import NamedTuple

from . import _vesko
from ._vesko import (
    __version__,
    convert,
    convert_document,
    convert_lines,
    detect,
    output_file_name,
    scan_document,
)

__all__ = [
    "__version__",
    "Font",
    "convert",
    "convert_document",
    "convert_lines",
    "detect",
    "fonts",
    "output_file_name",
    "scan_document",
]


class Font(NamedTuple):
    """A legacy font: the id that ``font`` arguments take, the name shown to a
    user, and the Unicode font family the converted text is shown in."""

    id: str
    name: str
    display_font: str


def fonts() -> list[Font]:
    """The fourteen fonts, in the order the application lists them."""
    return [Font(*font) for font in _vesko.fonts()]
