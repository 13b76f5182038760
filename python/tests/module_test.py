"""The vesko module against the vesko program: the same conversions, the same
failures, and threads converting side by side.

Run with the module on PYTHONPATH and the program in VESKO_PROGRAM.
"""

import io
import os
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor

import docx

import vesko

PROGRAM = os.environ["VESKO_PROGRAM"]

# Keys of every kind the fonts map: ASCII, Latin-1, Myanmar code points typed
# for Zawgyi and written as Unicode, line breaks and an empty line.
SAMPLE = "ju au kG; OD ßÇñ 123\n\nျမန္မာ ေက\r\nမြန်မာ {x}\n"

# Lines for the line by line conversions: Zawgyi, Unicode Burmese, keys, none.
LINES = ["ျမန္မာ", "မြန်မာ", "ju au", "", "ေက ၁၂"]

MYANMAR_FONTS = {"zawgyi", "kbts", "zwekabin"}


def run_vesko(args, text):
    result = subprocess.run(
        [PROGRAM, *args], input=text.encode(), capture_output=True, check=True
    )
    return result.stdout.decode()


class FontsTest(unittest.TestCase):
    def test_fonts_are_those_of_the_program(self):
        listed = [line.split("\t") for line in run_vesko(["fonts"], "").splitlines()]
        self.assertEqual(len(listed), 14)
        self.assertEqual([list(font) for font in vesko.fonts()], listed)
        self.assertEqual(vesko.fonts()[0].id, "knu")
        self.assertEqual(vesko.fonts()[0].display_font, "KarenKBC Unicode")

    def test_version_is_that_of_the_program(self):
        self.assertEqual(f"vesko {vesko.__version__}\n", run_vesko(["--version"], ""))


class ConvertTest(unittest.TestCase):
    def test_convert_is_vesko_text_for_every_font(self):
        for font in vesko.fonts():
            for fix_order in (False, True):
                with self.subTest(font=font.id, fix_order=fix_order):
                    args = ["text", "--font", font.id] + (["--fix-order"] if fix_order else [])
                    expected = run_vesko(args, SAMPLE)
                    self.assertNotEqual(expected, SAMPLE)
                    self.assertEqual(vesko.convert(SAMPLE, font.id, fix_order=fix_order), expected)

    def test_known_conversions(self):
        cases = [
            ("ju au", "knu", False, "\u1000\u103c \u1031\u1000"),
            ("ju au", "knu", True, "\u1000\u103c \u1000\u1031"),
            ("", "knu", False, ""),
            ("ျမန္မာ", "zawgyi", False, "မြန်မာ"),
        ]
        for text, font, fix_order, expected in cases:
            with self.subTest(text=text, font=font, fix_order=fix_order):
                self.assertEqual(vesko.convert(text, font, fix_order=fix_order), expected)

    def test_convert_lines_is_vesko_text_each_line(self):
        for font in vesko.fonts():
            if_zawgyi_cases = (False, True) if font.id in MYANMAR_FONTS else (False,)
            for if_zawgyi in if_zawgyi_cases:
                for fix_order in (False, True):
                    with self.subTest(font=font.id, if_zawgyi=if_zawgyi, fix_order=fix_order):
                        args = ["text", "--font", font.id, "--each-line"]
                        args += ["--if-zawgyi"] if if_zawgyi else []
                        args += ["--fix-order"] if fix_order else []
                        expected = run_vesko(args, "\n".join(LINES)).split("\n")
                        converted = vesko.convert_lines(
                            iter(LINES), font.id, if_zawgyi=if_zawgyi, fix_order=fix_order
                        )
                        self.assertEqual(converted, expected)

    def test_if_zawgyi_leaves_unicode_lines_as_they_are(self):
        self.assertEqual(
            vesko.convert_lines(["ျမန္မာ", "မြန်မာ", "abc"], "zawgyi", if_zawgyi=True),
            ["မြန်မာ", "မြန်မာ", "abc"],
        )

    def test_detect(self):
        cases = [
            ("ascii", None),
            ("၁၂၃ ။", None),
            ("ျမန္မာ", "zawgyi"),
            ("မြန်မာ", "unicode"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                p = vesko.detect(text)
                if expected is None:
                    self.assertIsNone(p)
                else:
                    self.assertEqual(p > 0.5, expected == "zawgyi", p)

    def test_output_file_name(self):
        cases = [
            ("report.txt", "report-unicode.txt"),
            ("NOTES.TXT", "NOTES-unicode.TXT"),
            ("a.b.docx", "a.b-unicode.docx"),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(vesko.output_file_name(name), expected)


class ErrorTest(unittest.TestCase):
    def test_failures(self):
        not_myanmar = (
            "--if-zawgyi only applies with a font of Myanmar code points, such as Zawgyi "
            "(see 'vesko fonts')"
        )
        cases = [
            (lambda: vesko.convert("ju", "nope"), ValueError, "This font is not known."),
            (lambda: vesko.convert("ju", ""), ValueError, "This font is not known."),
            (lambda: vesko.convert_lines(["ju"], "nope"), ValueError, "This font is not known."),
            (lambda: vesko.convert_lines([], "KNU"), ValueError, "This font is not known."),
            (
                lambda: vesko.convert_document(b"ju", "a.txt", "nope"),
                ValueError,
                "This font is not known.",
            ),
            (lambda: vesko.convert_lines(["ju"], "knu", if_zawgyi=True), ValueError, not_myanmar),
            (lambda: vesko.convert_lines([], "kp1", if_zawgyi=True), ValueError, not_myanmar),
            (lambda: vesko.convert_lines(["ju", 3], "knu"), TypeError, "Every line must be a str."),
            (
                lambda: vesko.convert_lines("ju", "knu"),
                TypeError,
                "lines must be a list of str, not one str.",
            ),
            (lambda: vesko.convert("\ud800", "knu"), UnicodeEncodeError, None),
            (
                lambda: vesko.convert_document(b"not a zip", "a.docx", "knu"),
                ValueError,
                "This file is damaged or is not an Office document.",
            ),
            (lambda: vesko.convert_document(b"", "a.txt", "knu"), ValueError, "This file is empty."),
            (
                lambda: vesko.convert_document(b"\xff", "a.txt", "knu"),
                ValueError,
                "This text file is not valid UTF-8.",
            ),
            (
                lambda: vesko.convert_document(b"ju", "a.doc", "knu"),
                ValueError,
                "Choose a Word (.docx), Excel (.xlsx), PowerPoint (.pptx), or TXT (.txt) file.",
            ),
        ]
        for i, (call, error, message) in enumerate(cases):
            with self.subTest(case=i):
                with self.assertRaises(error) as caught:
                    call()
                if message is not None:
                    self.assertEqual(str(caught.exception), message)


class ThreadTest(unittest.TestCase):
    def test_threads_convert_side_by_side(self):
        # Long texts keep every thread inside the engine while the others run.
        jobs = [
            (font.id, (SAMPLE * (200 + 37 * i))[i:]) for i, font in enumerate(vesko.fonts() * 4)
        ]
        expected = [vesko.convert(text, font) for font, text in jobs]
        expected_lines = [vesko.convert_lines(text.split("\n"), font) for font, text in jobs]
        with ThreadPoolExecutor(max_workers=4) as pool:
            converted = list(pool.map(lambda job: vesko.convert(job[1], job[0]), jobs))
            lines = list(pool.map(lambda job: vesko.convert_lines(job[1].split("\n"), job[0]), jobs))
        self.assertEqual(converted, expected)
        self.assertEqual(lines, expected_lines)


class DocumentTest(unittest.TestCase):
    def test_docx_round_trip(self):
        document = docx.Document()
        document.add_paragraph("ju au")
        document.add_paragraph("kG;")
        packed = io.BytesIO()
        document.save(packed)

        converted = vesko.convert_document(packed.getvalue(), "report.docx", "knu")

        paragraphs = [p.text for p in docx.Document(io.BytesIO(converted)).paragraphs]
        self.assertEqual(paragraphs, [vesko.convert("ju au", "knu"), vesko.convert("kG;", "knu")])

    def test_fonts_decide_what_converts_when_asked(self):
        document = docx.Document()
        paragraph = document.add_paragraph()
        paragraph.add_run("ju au").font.name = "KNU"
        paragraph.add_run(" English").font.name = "Arial"
        zawgyi = "\u103b\u1019\u1014\u1039\u1019\u102c"
        document.add_paragraph().add_run(zawgyi).font.name = "Zawgyi-One"
        packed = io.BytesIO()
        document.save(packed)
        data = packed.getvalue()

        fonts = {use["name"]: (use["id"], use["characters"]) for use in vesko.scan_document(data, "a.docx")}
        self.assertEqual(fonts["KNU"], ("knu", 5))
        self.assertEqual(fonts["Arial"], (None, 8))
        self.assertEqual(fonts["Zawgyi-One"], ("zawgyi", 6))

        def runs(converted):
            return [[r.text for r in p.runs] for p in docx.Document(io.BytesIO(converted)).paragraphs]

        ju_au = vesko.convert("ju au", "knu")
        cases = [
            ({"font": "auto"}, [[ju_au, " English"], [vesko.convert(zawgyi, "zawgyi")]]),
            ({"font": "knu", "keep_other_fonts": True}, [[ju_au, " English"], [zawgyi]]),
            ({"font": "knu", "keep_other_fonts": True, "fix_order": True},
             [[vesko.convert("ju au", "knu", fix_order=True), " English"], [zawgyi]]),
        ]
        for options, expected in cases:
            with self.subTest(**options):
                font = options.pop("font")
                self.assertEqual(runs(vesko.convert_document(data, "a.docx", font, **options)), expected)
        with self.assertRaisesRegex(ValueError, "A text file does not name its font"):
            vesko.convert_document(b"ju", "a.txt", "auto")

    def test_txt_is_converted_as_one_text(self):
        converted = vesko.convert_document(SAMPLE.encode(), "notes.txt", "knu")
        self.assertEqual(converted.decode(), vesko.convert(SAMPLE, "knu"))


if __name__ == "__main__":
    unittest.main()
