#!/usr/bin/python3
"""Converted documents as real readers see them.

Converts every valid document of the shared test corpus with `vesko convert`,
then opens each result with python-docx, openpyxl and LibreOffice (headless)
and checks that it opens and carries the expected Unicode text and fonts.

usage: readers_test.py VESKO CORPUS_DIR

The runs of a paragraph (or run group, or rich cell) convert as one text:
the expected text of them joined is their input joined converted by
`vesko text`, with as many runs as before; and for the KarenKBC documents the
results the corpus lists for them. Fails with a
message that names what is missing when a reader or the corpus is absent.
"""

import csv
import glob
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET

try:
    import docx
    import openpyxl
    from docx.oxml.ns import qn
except ImportError as e:
    print(f"missing: {e} (scripts/setup --test installs python3-docx and python3-openpyxl)")
    sys.exit(1)

SOFFICE = shutil.which("soffice") or shutil.which("libreoffice")
if not SOFFICE:
    print("missing: LibreOffice (soffice); scripts/setup --test installs it")
    sys.exit(1)

VESKO, CORPUS = sys.argv[1], sys.argv[2]
if not os.path.isdir(CORPUS):
    print(f"missing: the shared test corpus, expected at {CORPUS}")
    sys.exit(1)
FAMILY = {"knu": "KarenKBC Unicode", "karenkbc": "KarenKBC Unicode", "zawgyi": "Kawthoolei 1.2"}
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
S = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"

# KarenKBC runs converted together, as the corpus lists them (paragraph or cell: runs).
KAREN_KBC_WORD = [
    ["\u1011", "\u1000\u103C\u1060", " \u1060\u201C", "\u1018", " ", "", "\u1000\u103C"],
    ["\u103C", "\u1000\u103C", " \u201D", "", " \u201C", ""],
    ["\u1000\u103C"],
    ["\u1011", "\u1000\u103C\u1060"],  # table cell 1
    ["\u1000\u103C"],  # table cell 2
    ["\u103C", "\u1000\u103C"],  # header
]
KAREN_KBC_SLIDE = [
    "\u1011", "\u1000\u103C\u1060", " \u1060\u201C", "\u1018",
    "\u103C", "\u1000\u103C", "", "\u1000\u103C",
    "\u1011\u103C", "\u1000",
]
KAREN_KBC_CELLS = {"A1": "\u1011\u1000\u103C\u1060", "A2": "\u1060\u201C\u1018", "A3": "\u1000\u103C"}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def font_of(path):
    name = os.path.basename(path)
    if name.startswith("karenkbc"):
        return "karenkbc"
    if name.startswith("zawgyi"):
        return "zawgyi"
    return "knu"


_cache = {}


def convert_texts(texts, font):
    """Each text converted on its own by `vesko text`."""
    missing = [t for t in dict.fromkeys(texts) if (t, font) not in _cache and t]
    if missing:
        joined = "\0".join(missing).encode()
        out = subprocess.run([VESKO, "text", "--font", font, "--each-line", "-z"],
                             input=joined, capture_output=True, check=True).stdout.decode()
        for t, c in zip(missing, out.split("\0")):
            _cache[(t, font)] = c
    return [_cache.get((t, font), "") for t in texts]


# ---- Word, through python-docx ---------------------------------------------------

def paragraphs(document):
    """Every paragraph python-docx reaches, with whether it is in the body:
    body, tables, headers and footers."""
    def walk(container, body):
        for p in container.paragraphs:
            yield p, body
        for table in getattr(container, "tables", []):
            for row in table.rows:
                for cell in row.cells:
                    yield from walk(cell, body)
    yield from walk(document, True)
    for section in document.sections:
        for part in (section.header, section.footer):
            if not part.is_linked_to_previous:
                yield from walk(part, False)


def texts_of(run):
    return [t.text or "" for t in run._r.findall(qn("w:t"))]


def check_word(source, result, font):
    name = os.path.basename(source)
    before = list(paragraphs(docx.Document(source)))
    after = list(paragraphs(docx.Document(result)))
    check(len(before) == len(after), f"{name}: paragraph count changed")
    seen_cells = set()
    karen = []
    body_runs = []  # LibreOffice's text export leaves out headers and footers
    for (p, body), (q, _) in zip(before, after):
        runs, out_runs = p.runs, q.runs
        if id(p._p) in seen_cells:  # merged table cells repeat their paragraphs
            continue
        seen_cells.add(id(p._p))
        texts = [t for r in runs for t in texts_of(r)]
        got = [t for r in out_runs for t in texts_of(r)]
        if font == "karenkbc":
            if texts:
                karen.append(got)
        else:
            want = convert_texts(["".join(texts)], font)[0]
            check(len(got) == len(texts) and "".join(got) == want,
                  f"{name}: paragraph {texts!r} gave {got!r}, expected {want!r} joined")
            if body:
                body_runs.extend(got)
        for r in out_runs:
            if not r._r.findall(qn("w:t")):
                continue
            check(r.font.name == FAMILY[font], f"{name}: run {r.text!r} is in {r.font.name!r}")
            fonts = r._r.rPr.rFonts
            for theme in ("w:asciiTheme", "w:hAnsiTheme", "w:eastAsiaTheme", "w:cstheme"):
                check(fonts.get(qn(theme)) is None, f"{name}: run {r.text!r} keeps {theme}")
    if font == "karenkbc":
        check(karen == KAREN_KBC_WORD, f"{name}: runs {karen!r}")
        body_runs = [r for runs in KAREN_KBC_WORD[:-1] for r in runs]
    return [r for r in body_runs if r.strip()]


# ---- Excel, through openpyxl -------------------------------------------------------

def rich_strings(path):
    """Rich-text strings of a workbook (shared and inline): their text -> their runs."""
    rich = {}
    with zipfile.ZipFile(path) as z:
        for member in z.namelist():
            if not (member.startswith("xl/") and member.endswith(".xml")):
                continue
            root = ET.fromstring(z.read(member))
            for item in list(root.iter(S + "si")) + list(root.iter(S + "is")):
                runs = item.findall(S + "r")
                if runs:
                    texts = ["".join(t.text or "" for t in r.iter(S + "t")) for r in runs]
                    rich["".join(texts)] = texts
    return rich


def check_workbook(source, result, font):
    name = os.path.basename(source)
    before = openpyxl.load_workbook(source)
    after = openpyxl.load_workbook(result)
    rich = rich_strings(source)
    expected_cells = {}
    check(before.sheetnames == after.sheetnames, f"{name}: sheet names changed")
    for ws, wt in zip(before.worksheets, after.worksheets):
        merged = set()
        for r in ws.merged_cells.ranges:
            for row in range(r.min_row, r.max_row + 1):
                for col in range(r.min_col, r.max_col + 1):
                    if (row, col) != (r.min_row, r.min_col):
                        merged.add((row, col))
        for row in ws.iter_rows():
            for c in row:
                d = wt.cell(row=c.row, column=c.column)
                where = f"{name}: {ws.title}!{c.coordinate}"
                text = isinstance(c.value, str) and c.data_type == "s"
                converted = text and c.hyperlink is None and (c.row, c.column) not in merged
                if not converted:
                    check(d.value == c.value, f"{where} changed: {c.value!r} -> {d.value!r}")
                    check(d.font.name == c.font.name, f"{where} font {c.font.name!r} -> {d.font.name!r}")
                    continue
                if font == "karenkbc":
                    want = KAREN_KBC_CELLS.get(c.coordinate, c.value)
                elif c.value in rich:
                    want = convert_texts(["".join(rich[c.value])], font)[0]
                else:
                    want = convert_texts([c.value], font)[0]
                check(d.value == want, f"{where}: {c.value!r} gave {d.value!r}, expected {want!r}")
                if c.value not in rich:  # a rich-text cell keeps its own format
                    check(d.font.name == FAMILY[font], f"{where} is in {d.font.name!r}")
                    for attribute in ("size", "bold", "italic", "color"):
                        check(getattr(d.font, attribute) == getattr(c.font, attribute),
                              f"{where}: font {attribute} changed")
                if want.strip():
                    expected_cells.setdefault(ws.title, []).append(want)
    return expected_cells


# ---- PowerPoint: the slides' runs, read from the package ------------------------------

def run_groups(root):
    """The texts of each run group of the slide's paragraphs (consecutive runs
    and fields), and the texts of its runs alone."""
    groups, runs = [], []
    for p in root.iter(A + "p"):
        group = []
        for child in list(p) + [None]:
            if child is not None and child.tag in (A + "r", A + "fld"):
                texts = [t.text or "" for t in child.findall(A + "t")]
                group.extend(texts)
                if child.tag == A + "r":
                    runs.extend(texts)
            elif group:
                groups.append(group)
                group = []
    return groups, runs


def slide_runs(source, result, font):
    """The converted text of every run on the slides, each run group checked
    to be its input converted as one text."""
    name = os.path.basename(source)
    if font == "karenkbc":
        return KAREN_KBC_SLIDE
    runs = []
    with zipfile.ZipFile(source) as zs, zipfile.ZipFile(result) as zr:
        for member in sorted(zs.namelist()):
            if not re.fullmatch(r"ppt/slides/slide\d+\.xml", member):
                continue
            before, _ = run_groups(ET.fromstring(zs.read(member)))
            after, after_runs = run_groups(ET.fromstring(zr.read(member)))
            check(len(before) == len(after), f"{name}: {member} run group count changed")
            wants = convert_texts(["".join(g) for g in before], font)
            for texts, got, want in zip(before, after, wants):
                check(len(got) == len(texts) and "".join(got) == want,
                      f"{name}: {member} run group {texts!r} gave {got!r}, expected {want!r} joined")
            runs.extend(after_runs)
    return runs


def check_slides(source, result, font):
    name = os.path.basename(source)
    with zipfile.ZipFile(result) as z:
        for member in z.namelist():
            if not re.fullmatch(r"ppt/slides/slide\d+\.xml", member):
                continue
            for r in ET.fromstring(z.read(member)).iter(A + "r"):
                if r.find(A + "t") is None:
                    continue
                for tag in ("latin", "ea", "cs"):
                    e = r.find(f"{A}rPr/{A}{tag}")
                    check(e is not None and e.get("typeface") == FAMILY[font],
                          f"{name}: {member} run without {tag} {FAMILY[font]}")
    return slide_runs(source, result, font)


def check_compression(source, result):
    """Every member of the source is written with the compression it came with,
    and every member of the result unpacks to its recorded CRC-32."""
    name = os.path.basename(source)
    with zipfile.ZipFile(source) as a, zipfile.ZipFile(result) as b:
        bad = b.testzip()
        check(bad is None, f"{name}: {bad} does not unpack to its CRC-32")
        written = {info.filename: info.compress_type for info in b.infolist()}
        for info in a.infolist():
            check(written.get(info.filename) == info.compress_type,
                  f"{name}: {info.filename} is not written with its compression")


# ---- LibreOffice ---------------------------------------------------------------------

def libreoffice(files, target, outdir, profile):
    if not files:
        return
    subprocess.run([SOFFICE, "--headless", "--norestore", f"-env:UserInstallation=file://{profile}",
                    "--convert-to", target, "--outdir", outdir, *files],
                   capture_output=True, check=True, timeout=600)


def flat_text(path):
    """The text of a flat ODF file, spaces, tabs and breaks included."""
    with open(path, encoding="utf-8") as f:
        xml = f.read()
    xml = re.sub(r'<text:s text:c="(\d+)"/>', lambda m: " " * int(m.group(1)), xml)
    xml = xml.replace("<text:s/>", " ").replace("<text:tab/>", "\t").replace("<text:line-break/>", "\n")
    xml = re.sub(r"</text:p>", "\n", xml)
    text = re.sub(r"<[^>]+>", "", xml)
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&apos;", "'").replace("&amp;", "&")


def main():
    work = tempfile.mkdtemp(prefix="vesko-readers-")
    try:
        run(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\n".join(failures[:200]))
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("all readers read every converted document")


def run(work):
    out = os.path.join(work, "out")
    os.makedirs(out)
    sources = sorted(glob.glob(os.path.join(CORPUS, "office", "*", "*")) +
                     [p for p in glob.glob(os.path.join(CORPUS, "made", "*")) if os.path.isfile(p)])
    by_font = {}
    for s in sources:
        by_font.setdefault(font_of(s), []).append(s)
    for font, files in by_font.items():
        done = subprocess.run([VESKO, "convert", "--font", font, "--output-dir", out, *files],
                              capture_output=True, text=True)
        check(done.returncode == 0, f"vesko convert --font {font}: {done.stderr}")

    def result_of(source):
        base, ext = os.path.splitext(os.path.basename(source))
        return os.path.join(out, f"{base}-unicode{ext}")

    expected = {}
    for source in sources:
        result, font, name = result_of(source), font_of(source), os.path.basename(source)
        if not os.path.exists(result):
            check(False, f"{name}: no output")
            continue
        strict = "strict" in name  # python-docx and openpyxl read only the Transitional form
        try:
            if name.endswith((".docx", ".xlsx", ".pptx")):
                check_compression(source, result)
            if name.endswith(".docx") and not strict:
                expected[result] = check_word(source, result, font)
            elif name.endswith(".xlsx") and not strict:
                expected[result] = check_workbook(source, result, font)
            elif name.endswith(".pptx"):
                expected[result] = check_slides(source, result, font)
            elif name.endswith(".txt"):
                with open(source, encoding="utf-8-sig") as f, open(result, encoding="utf-8") as g:
                    check(g.read() == convert_texts([f.read()], font)[0], f"{name}: wrong text")
        except Exception as e:  # a reader that cannot open the file
            check(False, f"{name}: {type(e).__name__}: {e}")

    lo = os.path.join(work, "lo")
    profile = os.path.join(work, "profile")
    results = {ext: [result_of(s) for s in sources if s.endswith(ext) and os.path.exists(result_of(s))]
               for ext in (".docx", ".xlsx", ".pptx")}
    libreoffice(results[".docx"], "txt:Text (encoded):UTF8", lo, profile)
    libreoffice(results[".xlsx"], 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1', lo, profile)
    libreoffice(results[".pptx"], "fodp", lo, profile)

    for result in results[".docx"]:
        base = os.path.splitext(os.path.basename(result))[0]
        path = os.path.join(lo, base + ".txt")
        if not os.path.exists(path):
            check(False, f"LibreOffice could not read {os.path.basename(result)}")
            continue
        with open(path, encoding="utf-8-sig") as f:
            text = f.read()
        for line in expected.get(result, []):
            check(line.strip() in text, f"LibreOffice: {base}.docx lacks {line!r}")
    for result in results[".xlsx"]:
        base = os.path.splitext(os.path.basename(result))[0]
        sheets = glob.glob(os.path.join(lo, base + "-*.csv"))
        if not sheets:
            check(False, f"LibreOffice could not read {os.path.basename(result)}")
            continue
        values = set()
        for sheet in sheets:
            with open(sheet, encoding="utf-8", newline="") as f:
                for row in csv.reader(f):
                    values.update(row)
        if "strict" in base:
            check(any("\u1000" <= ch <= "\u109f" for v in values for ch in v),
                  f"LibreOffice: {base}.xlsx has no converted text")
        for cells in expected.get(result, {}).values():
            for value in cells:
                check(value in values, f"LibreOffice: {base}.xlsx lacks {value!r}")
    for result in results[".pptx"]:
        base = os.path.splitext(os.path.basename(result))[0]
        path = os.path.join(lo, base + ".fodp")
        if not os.path.exists(path):
            check(False, f"LibreOffice could not read {os.path.basename(result)}")
            continue
        text = flat_text(path)
        for run_text in expected.get(result, []):
            check(run_text.strip() in text, f"LibreOffice: {base}.pptx lacks {run_text!r}")

    check_font_modes(work)


def check_font_modes(work):
    """The documents that name their fonts, converted with --font auto and with
    --keep-other-fonts: every reader opens them, the legacy runs are converted
    and set in the display font, and text in other fonts is as it was."""
    made = os.path.join(CORPUS, "made")
    files = [os.path.join(made, n) for n in
             ("knu-legacy.docx", "zawgyi-mmgov.docx", "knu-legacy.xlsx", "knu-legacy.pptx")]
    for mode, options in (("auto", ["--font", "auto"]), ("keep", ["--font", "knu", "--keep-other-fonts"])):
        out = os.path.join(work, mode)
        os.makedirs(out)
        done = subprocess.run([VESKO, "convert", *options, "--output-dir", out, *files],
                              capture_output=True, text=True)
        check(done.returncode == 0, f"vesko convert {' '.join(options)}: {done.stderr}")
        results = sorted(glob.glob(os.path.join(out, "*")))
        check(len(results) == len(files), f"{mode}: {len(results)} outputs")
        for result in results:
            name = f"{mode}: {os.path.basename(result)}"
            try:
                if result.endswith(".docx"):
                    source = os.path.join(made, os.path.basename(result).replace("-unicode", ""))
                    kept_zawgyi = mode == "keep" and "zawgyi" in result
                    for p, q in zip(docx.Document(source).paragraphs, docx.Document(result).paragraphs):
                        for r, t in zip(p.runs, q.runs):
                            if r.font.name in ("Calibri",) or kept_zawgyi:
                                check(r.text == t.text, f"{name}: a {r.font.name} run changed: {t.text!r}")
                            elif r.font.name in ("KNU", "Zawgyi-One") and r.text.strip():
                                check(t.font.name in FAMILY.values(), f"{name}: {r.text!r} is in {t.font.name}")
                elif result.endswith(".xlsx"):
                    openpyxl.load_workbook(result)
            except Exception as e:  # a reader that cannot open the file
                check(False, f"{name}: {type(e).__name__}: {e}")
        lo = os.path.join(work, mode + "-lo")
        libreoffice([r for r in results if r.endswith(".docx")], "txt:Text (encoded):UTF8", lo,
                    os.path.join(work, "profile"))
        for r in results:
            if r.endswith(".docx"):
                base = os.path.splitext(os.path.basename(r))[0]
                check(os.path.exists(os.path.join(lo, base + ".txt")),
                      f"LibreOffice could not read {mode}: {base}.docx")


if __name__ == "__main__":
    main()
