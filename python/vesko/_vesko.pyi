from collections.abc import Iterable

__version__: str
"""The version of the converter, as ``vesko --version`` prints it."""

def fonts() -> list[tuple[str, str, str]]:
    """The fourteen fonts as (id, name, display_font) tuples."""

def convert(text: str, font: str, *, fix_order: bool = False) -> str:
    """Converts a text typed in a font to Unicode, as one text, line breaks
    included, as ``vesko text --font FONT`` does. With fix_order, every vowel
    sign E and medial ra left in front of its consonant then moves behind it.

    Raises ValueError for an unknown font ("This font is not known.") and
    RuntimeError when the engine cannot finish."""

def convert_lines(
    lines: Iterable[str], font: str, *, if_zawgyi: bool = False, fix_order: bool = False
) -> list[str]:
    """Converts every line on its own, as ``vesko text --each-line`` does; a
    line holds no line break (one inside it is converted as part of it).
    With if_zawgyi, only for fonts whose text is Myanmar code points, only the
    lines whose Zawgyi probability is above 0.5 convert; the others come back
    unchanged and are not repaired by fix_order."""

def convert_document(
    data: bytes,
    name: str,
    font: str,
    *,
    keep_other_fonts: bool = False,
    if_zawgyi: bool = False,
    fix_order: bool = False,
) -> bytes:
    """Converts a whole .docx, .xlsx, .pptx or .txt file, chosen by the
    extension of name, as ``vesko convert`` does. font "auto" converts the
    text set in each legacy font the file names with that font's own
    conversion; keep_other_fonts converts only the text set in font, keeping
    all other text as it is; if_zawgyi converts only the paragraphs that look
    like Zawgyi; fix_order repairs the vowel order. Raises ValueError with the
    application's message for a file it cannot convert."""

def scan_document(data: bytes, name: str) -> list[dict[str, str | int | None]]:
    """The fonts that carry text in a .docx, .xlsx or .pptx file, the most used
    first, as ``vesko scan`` lists them: dicts of name, id (the legacy font's
    id, or None) and characters. A .txt file names none. Raises ValueError
    with the application's message for a file it cannot read."""

def detect(text: str) -> float | None:
    """The probability, between 0 and 1, that text is Zawgyi rather than
    Unicode Burmese; None when it holds no Myanmar letter."""

def output_file_name(name: str) -> str:
    """The name ``vesko convert`` gives the converted file: "-unicode" before
    the last extension (report.txt gives report-unicode.txt)."""
