"""End-to-end tests of the page in the real application: the sidebar, the
text converter, the file converter and the status line, driven through
WebDriver under Xvfb (harness: vesko_e2e)."""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zipfile

import vesko_e2e

FONT_NAMES = ["KNU", "NewKaren", "Saw Kanyaw", "Sawcfcr", "YDN_pkn", "KBTS", "Sawmu", "Sbo",
              "Zwekabin", "Kp1 (East Poe Karen)", "WinInnwa", "Wwin_Burmese", "Zawgyi", "KarenKBC"]

# KNU text and its Unicode conversion.
KNU_TEXT = "ju au wD"
KNU_UNICODE = "\u1000\u103c \u1031\u1000 \u1010\u102e"

# The text of the output box, whose lines are blocks.
OUTPUT = "Array.from(document.getElementById('unicode-text').children, (line) => line.textContent).join('\\n')"

# What a user reads on the page, in one snapshot.
SNAPSHOT = """
const q = (css) => document.querySelector(css);
const spoken = (node) => {
  if (node.nodeType === Node.TEXT_NODE) return node.data;
  if (node.getAttribute && node.getAttribute('aria-hidden') === 'true') return '';
  return Array.from(node.childNodes).map(spoken).join('');
};
const button = (name) => Array.from(document.querySelectorAll('button'))
  .find((b) => spoken(b).trim() === name);
const enabled = (el) => el ? !el.disabled : null;
const progress = q('progress');
const output = q('#unicode-text');
return {
  rows: Array.from(document.querySelectorAll('.font-row')).map((r) => spoken(r)),
  selectedRows: Array.from(document.querySelectorAll('.font-row[aria-pressed="true"]')).map(spoken),
  noResults: q('.no-results') ? q('.no-results').textContent : null,
  subtitle: q('.subtitle').textContent,
  select: q('#source-font').value,
  footer: q('.app-footer span').textContent,
  message: [q('.message').textContent, q('.message').getAttribute('role')],
  panels: ['text-panel', 'file-panel'].filter((id) => document.getElementById(id)),
  legacy: q('#legacy-text') && q('#legacy-text').value,
  output: output && """ + OUTPUT + """,
  outputFamily: output && getComputedStyle(output).fontFamily,
  counts: Array.from(document.querySelectorAll('.editor-footer span:first-child')).map((s) => s.textContent),
  clear: enabled(button('Clear')),
  save: enabled(button('Save .txt…')),
  copy: enabled(button('Copy Unicode')),
  dropzone: q('.dropzone') && spoken(q('.dropzone')),
  remove: enabled(button('Remove file')),
  convert: q('.file-actions .primary-button') && [spoken(q('.file-actions .primary-button')).trim(),
                                                   enabled(q('.file-actions .primary-button'))],
  progress: progress ? progress.value : null,
};
"""

# Sets a box's whole text as a paste does.
PASTE = """
const box = document.querySelector(arguments[0]);
box.focus();
box.value = arguments[1];
box.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertFromPaste'}));
"""

PROGRESS_LOG = """
window.progressLog = [];
window.addEventListener('vesko:progress', (event) => window.progressLog.push(event.detail.percent));
"""

# Which controls are enabled, by what they are (those on the page).
CONTROLS = """
const enabled = (css) => Array.from(document.querySelectorAll(css)).map((c) => !c.disabled);
const controls = {
  'font rows': enabled('.font-row'),
  'source font': enabled('#source-font'),
  'tabs': enabled('[role="tab"]'),
  'sidebar toggle': enabled('.sidebar-toggle'),
  'filter': enabled('.font-search input'),
  'text size': enabled('#text-size'),
  'text panel': enabled('#text-panel button'),
  'drop zone': enabled('.dropzone'),
  'file chooser': enabled('input[type="file"]'),
  'file actions': enabled('.file-actions button'),
};
return Object.fromEntries(Object.entries(controls).filter(([, states]) => states.length));
"""


def write_docx(path, paragraphs):
    """A Word document whose main part, header and footer each hold one run."""
    def part(root, text):
        return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                f'<w:{root} xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                + (f'<w:body><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:body>' if root == "document"
                   else f'<w:p><w:r><w:t>{text}</w:t></w:r></w:p>')
                + f'</w:{root}>')
    types = ('<?xml version="1.0" encoding="UTF-8"?>'
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-'
             'officedocument.wordprocessingml.document.main+xml"/></Types>')
    rels = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
            'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", types)
        package.writestr("_rels/.rels", rels)
        package.writestr("word/document.xml", part("document", paragraphs[0]))
        package.writestr("word/header1.xml", part("hdr", paragraphs[1]))
        package.writestr("word/footer1.xml", part("ftr", paragraphs[2]))


class PageTestCase(vesko_e2e.AppTestCase):
    @classmethod
    def setUpClass(cls):
        # The application runs in an English locale, whose digit grouping the
        # counts follow (the POSIX locale has none).
        saved = {name: os.environ.get(name) for name in ("LANG", "LC_ALL")}
        os.environ.update(LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8")
        try:
            super().setUpClass()
        finally:
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value

    def setUp(self):
        super().setUp()
        self.session.wait_for("return document.querySelectorAll('.font-row').length > 0", timeout=20)

    def js(self, script, *args):
        return self.session.execute(script, *args)

    def snapshot(self):
        return self.js(SNAPSHOT)

    def click(self, css):
        self.session.click(self.session.find(css))

    def click_row(self, name):
        self.click(f".font-row:nth-child({FONT_NAMES.index(name) + 1})")

    def choose_in_dropdown(self, font_id):
        self.click("#source-font")
        self.click(f'#source-font option[value="{font_id}"]')

    def type_filter(self, text):
        box = self.session.find(".font-search input")
        # Select all and delete, then type, as a user does: each key is an edit.
        # Select all goes through the window's menu, so it is sent on its own.
        self.session.send_keys(box, "\ue009a\ue000")
        self.session.send_keys(box, "\ue003" + text)

    def wait_output(self, expected):
        return self.session.wait_for(
            f"return {OUTPUT} === arguments[0];", expected)

    def font_loaded(self, family):
        """The final status of the page's built-in font (loaded or error)."""
        return self.session.wait_for("""
            const face = Array.from(document.fonts).find((f) => f.family.replace(/"/g, '') === arguments[0]);
            return face && face.status !== 'unloaded' && face.status !== 'loading' && face.status;""", family)

    def file_path(self, name, data):
        path = os.path.join(self.work_folder, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def choose_file(self, path):
        chooser = self.session.find('input[type="file"]')
        self.session.send_keys(chooser, path)

    def save_dialog(self):
        return self.window_id("Save File")

    def visible(self, window):
        try:
            return window in self.xdotool("search", "--onlyvisible", "--name", "^Save File$").split()
        except subprocess.CalledProcessError:
            return False

    def in_work_folder(self, message):
        """A save's message, which names the folder: here the work folder."""
        return f"{message} in {os.path.basename(self.work_folder)}."

    def wait_message(self, text):
        self.session.wait_for("return document.querySelector('.message').textContent === arguments[0]", text)
        return self.snapshot()["message"]


class StartAndSidebarTest(PageTestCase):
    def test_the_page_opens_on_the_text_converter_with_knu(self):
        self.assertEqual(self.js("return document.title"), "Vesko — Unicode Converter")
        start = self.snapshot()
        self.assertEqual(start["rows"], FONT_NAMES)
        self.assertEqual(start["selectedRows"], ["KNU"])
        self.assertEqual(start["subtitle"], "KNU to Unicode")
        self.assertEqual(start["select"], "knu")
        self.assertEqual(start["footer"], "14 legacy fonts supported")
        # The version the native side reports: the project's, which CMake passes in.
        self.assertEqual(self.js("return document.querySelector('.version').textContent"),
                         "Version " + os.environ["VESKO_PROJECT_VERSION"])
        self.assertEqual(start["panels"], ["text-panel"])
        self.assertEqual(start["message"], ["", "status"])
        self.assertEqual(start["counts"], ["0 characters", "0 characters"])
        self.assertEqual([start["clear"], start["save"], start["copy"]], [False, False, False])
        self.assertTrue(start["outputFamily"].startswith('"KarenKBC Unicode"'), start["outputFamily"])
        controls = self.js(CONTROLS)
        self.assertEqual(sorted(controls), ["filter", "font rows", "sidebar toggle", "source font", "tabs",
                                            "text panel", "text size"])
        self.assertTrue(all(all(states) for name, states in controls.items() if name != "text panel"))
        # The empty status line keeps the room of one line, so that a message
        # moves nothing (see KeyboardAndLayoutTest).
        self.assertEqual(self.js("return document.querySelector('.message').offsetHeight"), 37)

    def test_the_filter_narrows_the_list_only(self):
        cases = [
            ("ZAW", ["Zawgyi"]),
            ("karen", ["NewKaren", "Kp1 (East Poe Karen)", "KarenKBC"]),
            ("_", ["YDN_pkn", "Wwin_Burmese"]),
            ("no such font", []),
        ]
        for text, names in cases:
            self.type_filter(text)
            shown = self.snapshot()
            self.assertEqual(shown["rows"], names, text)
            self.assertEqual(shown["noResults"], None if names else "No matching fonts", text)
            # The selected font stays selected while its row is filtered out.
            self.assertEqual((shown["subtitle"], shown["select"]), ("KNU to Unicode", "knu"), text)
        self.type_filter("")
        self.assertEqual(self.snapshot()["selectedRows"], ["KNU"])

    def test_a_font_chosen_in_the_list_or_the_drop_down_shows_in_both(self):
        self.click_row("Zawgyi")
        chosen = self.snapshot()
        self.assertEqual((chosen["selectedRows"], chosen["select"], chosen["subtitle"]),
                         (["Zawgyi"], "zawgyi", "Zawgyi to Unicode"))
        self.choose_in_dropdown("sbo")
        chosen = self.snapshot()
        self.assertEqual((chosen["selectedRows"], chosen["select"], chosen["subtitle"]),
                         (["Sbo"], "sbo", "Sbo to Unicode"))

    def test_the_closed_sidebar_is_hidden_and_out_of_reach(self):
        self.click(".sidebar-toggle")
        closed = self.js("""
            const sidebar = document.querySelector('.sidebar');
            document.querySelector('.font-row').focus();
            return [document.querySelector('.app-shell').className, getComputedStyle(sidebar).display,
                    sidebar.inert, document.activeElement.classList.contains('font-row'),
                    document.querySelector('.sidebar-toggle').getAttribute('aria-expanded'),
                    document.querySelector('.main-shell').getBoundingClientRect().width, innerWidth];
        """)
        self.assertEqual(closed[:5], ["app-shell sidebar-hidden", "none", True, False, "false"])
        self.assertEqual(closed[5], closed[6])


class TextConverterTest(PageTestCase):
    def test_typed_knu_text_converts_live_and_again_on_a_font_change(self):
        box = self.session.find("#legacy-text")
        self.session.send_keys(box, KNU_TEXT)
        self.wait_output(KNU_UNICODE)
        typed = self.snapshot()
        self.assertEqual(typed["counts"], ["8 characters", "8 characters"])
        self.assertEqual([typed["clear"], typed["save"], typed["copy"]], [True, True, True])

        self.assertEqual(self.font_loaded("KarenKBC Unicode"), "loaded")

        self.choose_in_dropdown("zawgyi")
        self.session.wait_for(f"return {OUTPUT} !== arguments[0]", KNU_UNICODE)
        changed = self.snapshot()
        self.assertEqual(changed["legacy"], KNU_TEXT)
        self.assertTrue(changed["outputFamily"].startswith('"Kawthoolei 1.2"'), changed["outputFamily"])
        self.assertEqual(self.font_loaded("Kawthoolei 1.2"), "loaded")

    def test_the_box_takes_lf_line_breaks_and_counts_code_points_with_grouping(self):
        cases = [
            # pasted text, legacy count
            ("j\r\nu\rw", "5 characters"),
            ("x" * 1234, "1,234 characters"),
            ("\U0001F600j", "2 characters"),
        ]
        for text, count in cases:
            self.js(PASTE, "#legacy-text", text)
            shown = self.snapshot()
            self.assertEqual(shown["counts"][0], count, text[:5])
        self.js(PASTE, "#legacy-text", "j\r\nu")
        self.assertEqual(self.snapshot()["legacy"], "j\nu")

    def test_a_zero_width_space_in_zawgyi_leaves_nothing_to_copy_or_save(self):
        self.choose_in_dropdown("zawgyi")
        self.js(PASTE, "#legacy-text", "j")
        self.session.wait_for(f"return {OUTPUT} !== ''")
        self.js(PASTE, "#legacy-text", "\u200b")
        self.wait_output("")
        shown = self.snapshot()
        self.assertEqual(shown["counts"], ["1 characters", "0 characters"])
        self.assertEqual([shown["clear"], shown["save"], shown["copy"]], [True, False, False])

    def test_copy_puts_the_output_on_the_clipboard(self):
        self.js(PASTE, "#legacy-text", KNU_TEXT)
        self.wait_output(KNU_UNICODE)
        self.click(".action-buttons .primary-button")
        self.assertEqual(self.wait_message("Unicode text copied."), ["Unicode text copied.", "status"])
        pasted = self.js("""
            const box = document.getElementById('legacy-text');
            box.value = ''; box.focus();
            return true;""")
        self.assertTrue(pasted)
        self.keys("ctrl+v")
        self.session.wait_for("return document.getElementById('legacy-text').value === arguments[0]",
                              KNU_UNICODE)

    def test_the_output_box_selects_and_copies_its_own_text_by_hand(self):
        self.js(PASTE, "#legacy-text", KNU_TEXT + "\n" + KNU_TEXT)
        expected = KNU_UNICODE + "\n" + KNU_UNICODE
        self.wait_output(expected)
        self.click("#unicode-text")
        self.keys("ctrl+a", "ctrl+c")
        self.js("const box = document.getElementById('legacy-text'); box.value = ''; box.focus();")
        self.keys("ctrl+v")
        self.session.wait_for("return document.getElementById('legacy-text').value === arguments[0]", expected)

    def test_save_writes_the_output_and_a_cancel_shows_nothing(self):
        self.js(PASTE, "#legacy-text", KNU_TEXT + "\r\n" + KNU_TEXT)
        expected = KNU_UNICODE + "\n" + KNU_UNICODE
        self.wait_output(expected)
        self.click(".action-buttons .secondary-button")
        self.keys("Return", window=self.save_dialog())
        message = self.in_work_folder("Unicode text saved as vesko-unicode.txt")
        self.assertEqual(self.wait_message(message), [message, "status"])
        with open(os.path.join(self.work_folder, "vesko-unicode.txt"), "rb") as file:
            self.assertEqual(file.read(), expected.encode())

        self.click(".action-buttons .primary-button")
        self.wait_message("Unicode text copied.")
        self.click(".action-buttons .secondary-button")
        dialog = self.save_dialog()
        os.remove(os.path.join(self.work_folder, "vesko-unicode.txt"))
        self.keys("Escape", window=dialog)
        vesko_e2e.wait_until(lambda: not self.visible(dialog), what="the dialog to close")
        self.assertEqual(self.snapshot()["message"], ["", "status"])
        self.assertFalse(os.path.exists(os.path.join(self.work_folder, "vesko-unicode.txt")))

    def test_the_text_size_slider_sets_both_boxes(self):
        slider = self.session.find("#text-size")
        for key, size in [("\ue010", "40px"), ("\ue011", "16px")]:  # End, Home
            self.session.send_keys(slider, key)
            self.assertEqual(self.js("""return ['legacy-text', 'unicode-text'].map(
                (id) => getComputedStyle(document.getElementById(id)).fontSize);"""), [size, size])


class FileConverterTest(PageTestCase):
    def setUp(self):
        super().setUp()
        self.click("#file-tab")

    def test_a_file_is_refused_by_name_first_then_by_size(self):
        cases = [
            ("notes.doc", 0, "Choose a Word (.docx), Excel (.xlsx), PowerPoint (.pptx), or TXT (.txt) file."),
            ("big.txt", 5242881, "Please choose a file smaller than 5 MB."),
            ("notes.txt", 0, "This file is empty."),
        ]
        accepted = self.file_path("exact.txt", b"j" * 5242880)
        for name, size, message in cases:
            self.choose_file(accepted)
            self.session.wait_for("return document.querySelector('.dropzone strong').textContent === 'exact.txt'")
            self.assertEqual(self.snapshot()["dropzone"],
                             "exact.txt5120.0 KB · Ready to convert from KNU")
            self.choose_file(self.file_path(name, b"j" * size))
            self.assertEqual(self.wait_message(message), [message, "alert"], name)
            refused = self.snapshot()
            self.assertEqual(refused["dropzone"],
                             "Drop a file here, or browseWord, Excel, PowerPoint, or TXT · Up to 5 MB", name)
            self.assertEqual((refused["remove"], refused["convert"]), (False, ["Convert & save", False]))

    def test_a_word_document_converts_with_progress_and_saves_under_its_suggested_name(self):
        source = os.path.join(self.work_folder, "report.docx")
        write_docx(source, [KNU_TEXT, "ju", "au"])
        self.choose_file(source)
        self.session.wait_for("return !document.querySelector('.file-actions .primary-button').disabled")
        self.js(PROGRESS_LOG)
        self.click(".file-actions .primary-button")
        dialog = self.save_dialog()

        # While the save dialog is open the conversion is still busy: exactly
        # the font and file controls are disabled.
        busy = self.snapshot()
        self.assertEqual(busy["convert"], ["Converting… 100%", False])
        self.assertEqual(busy["progress"], 100)
        enabled = self.js(CONTROLS)
        self.assertEqual({name: any(states) for name, states in enabled.items()}, {
            "font rows": False, "source font": False, "tabs": True, "sidebar toggle": True,
            "filter": True, "text size": True, "drop zone": False, "file chooser": False,
            "file actions": False})
        self.assertEqual(self.js("return window.progressLog"), [10, 42, 63, 85, 100])

        self.keys("Return", window=dialog)
        message = self.in_work_folder("Converted and saved report-unicode.docx")
        self.assertEqual(self.wait_message(message), [message, "status"])
        done = self.snapshot()
        self.assertEqual((done["progress"], done["convert"]), (100, ["Convert & save", True]))
        with zipfile.ZipFile(os.path.join(self.work_folder, "report-unicode.docx")) as package:
            document = package.read("word/document.xml").decode()
        self.assertIn(KNU_UNICODE, document)
        self.assertIn("KarenKBC Unicode", document)

        # A new font hides the full bar and names itself in the drop zone.
        self.click_row("Sbo")
        after = self.snapshot()
        self.assertEqual((after["progress"], after["message"]), (None, ["", "status"]))
        self.assertTrue(after["dropzone"].startswith("report.docx"), after["dropzone"])
        self.assertTrue(after["dropzone"].endswith(" KB · Ready to convert from Sbo"), after["dropzone"])

    def test_a_cancelled_save_keeps_the_file_and_the_full_bar(self):
        self.choose_file(self.file_path("NOTES.TXT", KNU_TEXT.encode()))
        self.session.wait_for("return !document.querySelector('.file-actions .primary-button').disabled")
        self.click(".file-actions .primary-button")
        self.keys("Escape", window=self.save_dialog())
        message = "Conversion finished. Save cancelled; you can try again."
        self.assertEqual(self.wait_message(message), [message, "status"])
        shown = self.snapshot()
        self.assertEqual((shown["progress"], shown["remove"]), (100, True))
        self.assertFalse(os.path.exists(os.path.join(self.work_folder, "NOTES-unicode.TXT")))

    def test_a_failed_conversion_shows_why_and_hides_the_bar(self):
        self.choose_file(self.file_path("broken.docx", b"this is not a zip archive"))
        self.session.wait_for("return !document.querySelector('.file-actions .primary-button').disabled")
        self.click(".file-actions .primary-button")
        text, role = self.session.wait_for(
            "const m = document.querySelector('.message');"
            "return m.textContent.startsWith('Conversion failed. ') && [m.textContent, m.getAttribute('role')];")
        self.assertEqual(role, "alert")
        self.assertGreater(len(text), len("Conversion failed. "))
        shown = self.snapshot()
        self.assertEqual((shown["progress"], shown["convert"]), (None, ["Convert & save", True]))
        self.assertTrue(shown["dropzone"].startswith("broken.docx"))


    def test_a_file_dropped_on_the_zone_is_chosen_and_converted_from_the_drop(self):
        path = self.file_path("dropped.txt", KNU_TEXT.encode())
        # The default drop point lies in the drop zone of the 1250 x 900 window.
        self.drop_file(path)
        self.session.wait_for("return document.querySelector('.dropzone strong').textContent === 'dropped.txt'")
        self.click(".file-actions .primary-button")
        self.keys("Return", window=self.save_dialog())
        self.wait_message(self.in_work_folder("Converted and saved dropped-unicode.txt"))
        with open(os.path.join(self.work_folder, "dropped-unicode.txt"), "rb") as file:
            self.assertEqual(file.read(), KNU_UNICODE.encode())


# The file list: each row's name and state, and the total line.
BATCH_ROWS = """
return Array.from(document.querySelectorAll('.batch-entry'),
                  (r) => [r.querySelector('.batch-name').textContent, r.querySelector('.batch-status').textContent]);
"""
BATCH_TOTAL = "const t = document.querySelector('.batch-total'); return t ? t.textContent : null;"


class FileListTest(PageTestCase):
    """Several files dropped at once, or folders, converted two at a time
    into a folder chosen once."""

    def setUp(self):
        super().setUp()
        self.click("#file-tab")
        self.folder = tempfile.mkdtemp(prefix="batch-", dir=self.work_folder)
        self.output = os.path.join(self.folder, "out")
        os.makedirs(self.output)

    def source(self, relative, data):
        path = os.path.join(self.folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if relative.endswith(".docx") and data is None:
            write_docx(path, [KNU_TEXT, "ju", "au"])
        else:
            with open(path, "wb") as file:
                file.write(data)
        return path

    def wait_total(self, total, timeout=30):
        vesko_e2e.wait_until(lambda: self.js(BATCH_TOTAL) == total, timeout=timeout, what=total)

    def questions(self):
        return [d["name"] for d in self.app.dialogs() if d["dialog"] == "replace"]

    def convert_all_into(self, folder):
        self.click(".file-actions .primary-button")
        chooser = self.window_id("Choose Output Folder")
        self.keys("ctrl+l", window=chooser)
        self.xdotool("type", "--delay", "20", folder + "/")
        self.keys("Return", window=chooser)

    def test_three_dropped_files_convert_into_the_chosen_folder_and_a_broken_one_fails_alone(self):
        paths = [self.source("a.txt", KNU_TEXT.encode()), self.source("broken.docx", b"this is not a zip archive"),
                 os.path.join(self.folder, "c.docx")]
        write_mixed_docx(paths[2])
        self.drop_files(paths)
        self.session.wait_for("return document.querySelectorAll('.batch-entry').length === 3")
        self.assertEqual(self.js(BATCH_TOTAL), "3 files · 3 waiting")
        # The Word file's row names the legacy font its text is set in.
        self.session.wait_for("return Array.from(document.querySelectorAll('.batch-font'), "
                              "(cell) => cell.textContent).join() === ',,KNU'")
        self.convert_all_into(self.output)
        self.wait_total("3 files · 2 converted · 1 failed")
        self.assertEqual(self.js(BATCH_ROWS), [
            ["a.txt", "Converted"],
            ["broken.docx", "Failed: This file is damaged or is not an Office document."],
            ["c.docx", "Converted"],
        ])
        folder_dialogs = [d for d in self.app.dialogs() if d["dialog"] == "folder"]
        self.assertEqual(len(folder_dialogs), 1, "the folder is asked for once")
        self.assertEqual(sorted(os.listdir(self.output)), ["a-unicode.txt", "c-unicode.docx"])
        with open(os.path.join(self.output, "a-unicode.txt"), "rb") as file:
            self.assertEqual(file.read(), KNU_UNICODE.encode())
        with zipfile.ZipFile(os.path.join(self.output, "c-unicode.docx")) as package:
            self.assertIn(KNU_UNICODE, package.read("word/document.xml").decode())
        self.assertEqual(self.js("return document.querySelector('.file-actions .primary-button').disabled"), True)

    def test_a_dropped_folder_is_mirrored_with_its_nested_folders_and_other_files_are_skipped(self):
        tree = os.path.join(self.folder, "tree")
        self.source("tree/top.txt", KNU_TEXT.encode())
        self.source("tree/inner/middle.txt", b"ju")
        self.source("tree/inner/deeper/bottom.docx", None)
        self.source("tree/inner/picture.png", b"png")
        self.drop_files([tree])
        self.session.wait_for("return document.querySelectorAll('.batch-entry').length === 4")
        self.convert_all_into(self.output)
        self.wait_total("4 files · 3 converted · 1 skipped")
        self.assertEqual(self.js(BATCH_ROWS), [
            ["inner/deeper/bottom.docx", "Converted"],
            ["inner/middle.txt", "Converted"],
            ["inner/picture.png", "Skipped: Not a Word, Excel, PowerPoint, or TXT file."],
            ["top.txt", "Converted"],
        ])
        found = sorted(os.path.relpath(os.path.join(root, name), self.output)
                       for root, _, names in os.walk(self.output) for name in names)
        self.assertEqual(found, ["inner/deeper/bottom-unicode.docx", "inner/middle-unicode.txt", "top-unicode.txt"])

    def test_an_existing_output_is_kept_unless_the_question_is_answered_replace(self):
        kept = os.path.join(self.output, "a-unicode.txt")
        with open(kept, "wb") as file:
            file.write(b"kept")
        self.drop_files([self.source("a.txt", KNU_TEXT.encode()), self.source("b.txt", b"ju")])
        self.session.wait_for("return document.querySelectorAll('.batch-entry').length === 2")
        self.convert_all_into(self.output)
        question = self.window_id("Replace File")
        vesko_e2e.wait_until(lambda: {"dialog": "replace", "name": "a-unicode.txt"} in self.app.dialogs(),
                             what="the question")
        # Enter answers Skip: replacing takes a deliberate choice.
        self.keys("Return", window=question)
        self.wait_total("2 files · 1 converted · 1 skipped")
        self.assertEqual(self.js(BATCH_ROWS), [["a.txt", "Skipped: A file of this name was kept."],
                                               ["b.txt", "Converted"]])
        with open(kept, "rb") as file:
            self.assertEqual(file.read(), b"kept")

        # Dropped again, both outputs exist: Replace replaces one, Skip keeps
        # the other. The two convert at once, so their questions come one
        # after the other in either order.
        self.click(".file-actions .text-button")
        self.drop_files([self.source("a.txt", KNU_TEXT.encode()), self.source("b.txt", b"ju")])
        self.session.wait_for("return document.querySelectorAll('.batch-entry').length === 2")
        self.convert_all_into(self.output)
        for asked in (2, 3):
            vesko_e2e.wait_until(lambda: len(self.questions()) == asked, what=f"question {asked}")
            time.sleep(0.5)
            answer = "alt+r" if self.questions()[-1] == "a-unicode.txt" else "Escape"
            self.keys(answer, window=self.window_id("Replace File"))
        self.assertEqual(sorted(self.questions()[1:]), ["a-unicode.txt", "b-unicode.txt"])
        self.wait_total("2 files · 1 converted · 1 skipped")
        self.assertEqual(self.js(BATCH_ROWS), [["a.txt", "Converted"],
                                               ["b.txt", "Skipped: A file of this name was kept."]])
        with open(kept, "rb") as file:
            self.assertEqual(file.read(), KNU_UNICODE.encode())


class FileListCancelTest(PageTestCase):
    """Cancel during a conversion, slowed down by the test build so that it
    can be stopped in its middle."""

    def start_app(self, home=None, environment=None):
        super().start_app(home, {"VESKO_PROGRESS_DELAY_MS": "1500"})

    def test_cancel_leaves_no_file_and_the_rest_waiting(self):
        self.click("#file-tab")
        folder = tempfile.mkdtemp(prefix="cancel-", dir=self.work_folder)
        output = os.path.join(folder, "out")
        os.makedirs(output)
        # Two files convert at once; the third waits for one of them.
        first = os.path.join(folder, "large.docx")
        write_docx(first, [KNU_TEXT * 2000, "ju", "au"])
        second = os.path.join(folder, "other.docx")
        write_docx(second, [KNU_TEXT * 1000, "ju", "au"])
        third = os.path.join(folder, "small.txt")
        with open(third, "wb") as file:
            file.write(KNU_TEXT.encode())
        self.drop_files([first, second, third])
        self.session.wait_for("return document.querySelectorAll('.batch-entry').length === 3")
        self.js(PROGRESS_LOG)
        self.click(".file-actions .primary-button")
        chooser = self.window_id("Choose Output Folder")
        self.keys("ctrl+l", window=chooser)
        self.xdotool("type", "--delay", "20", output + "/")
        self.keys("Return", window=chooser)
        self.session.wait_for("return window.progressLog.length > 0", timeout=20)
        rows = self.js(BATCH_ROWS)
        self.assertTrue(rows[0][1].startswith("Converting… ") and rows[1][1].startswith("Converting… "), rows)
        self.assertEqual(rows[2], ["small.txt", "Waiting"])
        self.click(".file-actions .text-button")
        self.session.wait_for("return !document.querySelector('.file-actions .primary-button').disabled", timeout=20)
        self.assertEqual(self.js(BATCH_ROWS),
                         [["large.docx", "Waiting"], ["other.docx", "Waiting"], ["small.txt", "Waiting"]])
        self.assertEqual(self.js(BATCH_TOTAL), "3 files · 3 waiting")
        self.assertLess(max(self.js("return window.progressLog")), 100)
        self.assertEqual(os.listdir(output), [])
        self.assertEqual(sorted(os.listdir(folder)), ["large.docx", "other.docx", "out", "small.txt"])

    def test_cancel_stops_one_dropped_file_after_its_save_dialog_and_writes_nothing(self):
        self.click("#file-tab")
        folder = tempfile.mkdtemp(prefix="cancel-one-", dir=self.work_folder)
        source = os.path.join(folder, "report.docx")
        write_docx(source, [KNU_TEXT, "ju", "au"])
        self.drop_file(source)
        self.session.wait_for("return document.querySelector('.dropzone strong').textContent === 'report.docx'")
        self.session.wait_for("return !document.querySelector('.file-actions .primary-button').disabled")
        self.js(PROGRESS_LOG)
        self.click(".file-actions .primary-button")
        # The dialog opens beside the file with the copy's name.
        self.keys("Return", window=self.save_dialog())
        self.session.wait_for("return window.progressLog.length > 0", timeout=20)
        self.click(".file-actions .text-button")
        message = "Conversion cancelled; nothing was written."
        self.assertEqual(self.wait_message(message), [message, "status"])
        self.assertEqual(os.listdir(folder), ["report.docx"])


# "Myanmar" in Zawgyi and in Unicode.
ZAWGYI_TEXT = "\u103b\u1019\u1014\u1039\u1019\u102c"
UNICODE_TEXT = "\u1019\u103c\u1014\u103a\u1019\u102c"

# The hint beside the source font: its kind, sentence and offered action, or
# None when the caption stands there.
HINT = """
const box = document.querySelector('.font-hint');
if (!box) return null;
const action = box.querySelector('.hint-action');
return [box.dataset.hint, box.querySelector('.hint-text').textContent, action && action.textContent];
"""

# Every button's box on the page, by its text or name.
BUTTON_BOXES = """
return Array.from(document.querySelectorAll('button')).filter((b) => b.offsetParent)
  .map((b) => [b.getAttribute('aria-label') || b.textContent.trim(),
               Math.round(b.getBoundingClientRect().x), Math.round(b.getBoundingClientRect().y)])
  .filter(([name]) => !name.startsWith('Dismiss') && name !== 'Choose Zawgyi' &&
                      name !== 'Put vowel signs after their consonant');
"""


class HintTest(PageTestCase):
    def wait_hint(self, kind):
        return self.session.wait_for(
            "const b = document.querySelector('.font-hint');"
            "return (arguments[0] === null ? !b : b && b.dataset.hint === arguments[0]) && true;", kind)

    def test_zawgyi_pasted_under_knu_offers_zawgyi_and_converts_with_it(self):
        before = self.js(BUTTON_BOXES)
        self.js(PASTE, "#legacy-text", ZAWGYI_TEXT)
        self.wait_hint("zawgyi")
        self.assertEqual(self.js(HINT), ["zawgyi", "This text looks like Zawgyi: choose Zawgyi.", "Choose Zawgyi"])
        # The hint takes the caption's place: no button moves.
        self.assertEqual(self.js(BUTTON_BOXES), before)
        # The status line keeps its own messages.
        self.assertEqual(self.snapshot()["message"], ["", "status"])

        self.click(".hint-action")
        self.wait_output(UNICODE_TEXT)
        self.assertEqual(self.snapshot()["select"], "zawgyi")
        self.wait_hint(None)

    def test_knu_ju_au_offers_the_repair_which_puts_the_vowel_sign_after_its_consonant(self):
        self.session.send_keys(self.session.find("#legacy-text"), "ju au")
        self.wait_output("\u1000\u103c \u1031\u1000")
        self.wait_hint("order")
        self.assertEqual(self.js(HINT), ["order", "Some vowel signs stand in front of their consonant.",
                                         "Put vowel signs after their consonant"])
        self.assertFalse(self.js("return document.getElementById('fix-order').checked"))
        self.click(".hint-action")
        self.wait_output("\u1000\u103c \u1000\u1031")
        self.assertTrue(self.js("return document.getElementById('fix-order').checked"))
        self.wait_hint(None)

        # Unchecked by hand, the text converts as the font's rules say again.
        self.click("#fix-order")
        self.wait_output("\u1000\u103c \u1031\u1000")
        self.wait_hint("order")

    def test_unicode_and_text_without_myanmar_letters_are_named_and_a_closed_hint_stays_closed(self):
        self.js(PASTE, "#legacy-text", UNICODE_TEXT)
        self.wait_hint("unicode")
        self.assertEqual(self.js(HINT), ["unicode", "This text already looks like Unicode.", None])
        self.click(".hint-dismiss")
        self.wait_hint(None)
        self.assertEqual(self.js("return document.querySelector('.conversion-hint').textContent"),
                         "Select the font used in your original text.")
        shown = self.js(f"return {OUTPUT}")
        self.js(PASTE, "#legacy-text", UNICODE_TEXT + " " + UNICODE_TEXT)
        self.session.wait_for(f"return {OUTPUT} !== arguments[0]", shown)
        self.assertIsNone(self.js(HINT))

        self.choose_in_dropdown("kbts")
        self.js(PASTE, "#legacy-text", "ju au")
        self.wait_hint("no-myanmar")
        self.assertEqual(self.js(HINT)[1], "This text has no Myanmar letters: choose the font it was typed in.")
        # Under a Karen font of Myanmar code points Unicode Burmese is no hint.
        self.js(PASTE, "#legacy-text", UNICODE_TEXT)
        self.wait_hint(None)

    def test_a_converted_file_brings_its_hint(self):
        self.click("#file-tab")
        source = os.path.join(self.work_folder, "burmese.docx")
        write_docx(source, [ZAWGYI_TEXT, ZAWGYI_TEXT, ZAWGYI_TEXT])
        self.choose_file(source)
        self.session.wait_for("return !document.querySelector('.file-actions .primary-button').disabled")
        self.click(".file-actions .primary-button")
        self.keys("Return", window=self.save_dialog())
        self.wait_message(self.in_work_folder("Converted and saved burmese-unicode.docx"))
        self.wait_hint("zawgyi")
        self.click(".hint-action")
        self.assertEqual(self.snapshot()["select"], "zawgyi")
        self.wait_hint(None)


def write_mixed_docx(path):
    """A Word document with a KNU run and an English run in Times New Roman."""
    w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"

    def run(font, text):
        return (f'<w:r><w:rPr><w:rFonts w:ascii="{font}" w:hAnsi="{font}"/></w:rPr>'
                f'<w:t xml:space="preserve">{text}</w:t></w:r>')
    body = f"<w:p>{run('KNU', KNU_TEXT)}{run('Times New Roman', ' in English')}</w:p>"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml",
                         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                         '<Default Extension="xml" ContentType="application/xml"/></Types>')
        package.writestr("word/document.xml",
                         f'<w:document xmlns:w="{w}"><w:body>{body}</w:body></w:document>')


class FontScanTest(PageTestCase):
    def test_a_chosen_file_shows_its_fonts_and_converts_only_the_legacy_text(self):
        self.click("#file-tab")
        self.choose_in_dropdown("sbo")
        source = os.path.join(self.work_folder, "mixed.docx")
        write_mixed_docx(source)
        self.choose_file(source)
        summary = self.session.wait_for(
            "const f = document.querySelector('.dropzone-fonts'); return f && f.textContent;")
        self.assertEqual(summary, "Times New Roman: 11 characters · KNU: 8 characters")
        # The legacy font that carries the text is selected, and only its text converts.
        self.assertEqual(self.snapshot()["select"], "knu")
        self.assertTrue(self.js("return document.getElementById('keep-other-fonts').checked"))
        self.assertEqual(
            self.js("return document.querySelector('.keep-fonts').textContent"),
            "Convert only text set in KNU (keep English and other fonts as they are)")
        self.assertTrue(self.js("return document.querySelector('.file-note').textContent")
                        .startswith("Only text set in KNU is converted"))

        self.click(".file-actions .primary-button")
        self.keys("Return", window=self.save_dialog())
        self.wait_message(self.in_work_folder("Converted and saved mixed-unicode.docx"))
        with zipfile.ZipFile(os.path.join(self.work_folder, "mixed-unicode.docx")) as package:
            document = package.read("word/document.xml").decode()
        self.assertIn(KNU_UNICODE, document)
        self.assertIn('<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman"/>', document)
        self.assertIn("> in English</w:t>", document)

        # Unchecked, the English converts too, as before.
        self.click("#keep-other-fonts")
        self.assertTrue(self.js("return document.querySelector('.file-note').textContent")
                        .startswith("All text in the file is processed"))


class KeyboardAndLayoutTest(PageTestCase):
    def focused(self):
        return self.js("return document.activeElement && document.activeElement.id")

    def test_the_legacy_box_has_the_focus_and_the_filter_takes_enter_and_escape(self):
        self.session.wait_for("return document.activeElement.id === 'legacy-text'")
        self.session.send_keys(self.session.find("#legacy-text"), "ju")
        self.click(".editor-heading .text-button")  # Clear
        self.session.wait_for("return document.activeElement.id === 'legacy-text'")
        self.assertEqual(self.snapshot()["legacy"], "")

        self.type_filter("zaw")
        self.session.send_keys(self.session.find(".font-search input"), "\ue007")  # Enter
        self.session.wait_for("return document.getElementById('source-font').value === 'zawgyi'")
        self.session.wait_for("return document.activeElement.id === 'legacy-text'")
        filter_box = self.session.find(".font-search input")
        self.session.send_keys(filter_box, "\ue00c")  # Escape
        self.session.wait_for("return document.querySelector('.font-search input').value === ''")
        self.assertEqual(len(self.snapshot()["rows"]), len(FONT_NAMES))

    def test_no_button_moves_when_a_message_comes_or_goes(self):
        self.session.send_keys(self.session.find("#legacy-text"), KNU_TEXT)
        self.wait_output(KNU_UNICODE)
        before = self.js(BUTTON_BOXES)
        self.click(".action-buttons .primary-button")  # Copy: a message either way
        self.session.wait_for("return document.querySelector('.message').textContent !== ''")
        self.assertEqual(self.js(BUTTON_BOXES), before)

        self.click("#file-tab")
        files = self.js(BUTTON_BOXES)
        self.choose_file(self.file_path("notes.doc", b"notes"))
        self.session.wait_for("return document.querySelector('.message').getAttribute('role') === 'alert'")
        self.assertEqual(self.js(BUTTON_BOXES), files)


# The focused control, by its id, its name or its text, and whether a focus
# ring shows on the element that draws it (the filter's box for the filter,
# the drop zone for the file input): a visible outline, and on the sidebar a
# dark ring beside it.
FOCUSED = """
const el = document.activeElement;
if (!el || el === document.body) return null;
const name = el.id || el.getAttribute('aria-label') || el.textContent.trim();
const ringOn = el.closest('.font-search') || (el.type === 'file' ? el.previousElementSibling : el);
const style = getComputedStyle(ringOn);
const ring = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 &&
  style.outlineColor !== 'rgba(0, 0, 0, 0)' &&
  (!el.closest('.sidebar') || style.boxShadow.startsWith('rgb(4, 36, 79) 0px 0px 0px 2px'));
return [name, ring];
"""

# Where the output box shows one of its lines: [line top, line bottom, box
# top, box bottom] in the window, and the box's scroll offset.
OUTPUT_LINE = """
const box = document.getElementById('unicode-text');
const line = box.children[arguments[0]].getBoundingClientRect();
const shown = box.getBoundingClientRect();
return [line.top >= shown.top + box.clientTop - 1 &&
        line.bottom <= shown.top + box.clientTop + box.clientHeight + 1, box.scrollTop];
"""


class KeyboardTest(PageTestCase):
    def focused(self):
        return self.js(FOCUSED)

    def tab_through(self, start, expected):
        """Presses Tab from the control start, as a user does, and reads each
        control reached with its ring."""
        self.js("document.querySelector(arguments[0]).focus();", start)
        reached = [self.focused()]
        for _ in expected[1:]:
            self.keys("Tab")
            before = reached[-1]
            reached.append(vesko_e2e.wait_until(lambda: (self.focused() != before) and self.focused(),
                                                timeout=5, what="the focus to move"))
        return reached

    def test_tab_goes_from_the_filter_to_the_actions_with_a_ring_on_every_control(self):
        self.js(PASTE, "#legacy-text", "wD\nwD")
        self.wait_output("\u1010\u102e\n\u1010\u102e")
        text_order = ["font-filter", "font-row-knu", "Toggle sidebar", "Help", "text-tab", "text-size",
                      "source-font", "fix-order", "Clear", "legacy-text", "unicode-text",
                      "Save .txt…", "Copy Unicode"]
        self.assertEqual(self.tab_through(".font-search input", text_order),
                         [[name, True] for name in text_order])

        self.click("#file-tab")
        write_docx(os.path.join(self.work_folder, "report.docx"), [KNU_TEXT, "ju", "au"])
        self.choose_file(os.path.join(self.work_folder, "report.docx"))
        self.session.wait_for("return document.getElementById('keep-other-fonts') !== null")
        self.session.wait_for("return !document.querySelector('.file-actions .primary-button').disabled")
        file_order = ["font-filter", "font-row-knu", "Toggle sidebar", "Help", "file-tab", "text-size", "source-font", "fix-order", "file-dropzone",
                      "Choose a file to convert", "keep-other-fonts", "Remove file", "Convert & save ↓"]
        self.assertEqual(self.tab_through(".font-search input", file_order), [[name, True] for name in file_order])

    def test_the_arrow_keys_move_between_font_rows_and_tabs_and_pick(self):
        self.js("document.getElementById('font-row-knu').focus();")
        cases = [
            # key, selected font, its row
            ("Down", "newkaren", "NewKaren"),
            ("Down", "sawkanyaw", "Saw Kanyaw"),
            ("Up", "newkaren", "NewKaren"),
            ("End", "karenkbc", "KarenKBC"),
            ("Down", "karenkbc", "KarenKBC"),
            ("Home", "knu", "KNU"),
        ]
        for key, font, name in cases:
            self.keys(key)
            control = "font-row-" + font
            self.session.wait_for("return document.getElementById('source-font').value === arguments[0] &&"
                                  "document.activeElement.id === arguments[1]", font, control)
            self.assertEqual(self.focused(), [control, True], key)
            shown = self.snapshot()
            self.assertEqual((shown["selectedRows"], shown["subtitle"]), ([name], name + " to Unicode"), key)

        self.js("document.getElementById('text-tab').focus();")
        for key, panel, control in [("Right", "file-panel", "file-tab"), ("Left", "text-panel", "text-tab")]:
            self.keys(key)
            self.session.wait_for("return document.activeElement.id === arguments[0]", control)
            self.assertEqual(self.snapshot()["panels"], [panel], key)

    def test_removing_a_file_gives_the_focus_to_the_drop_zone(self):
        self.click("#file-tab")
        self.choose_file(self.file_path("notes.txt", KNU_TEXT.encode()))
        self.session.wait_for("return !document.querySelector('.file-actions .text-button').disabled")
        self.click(".file-actions .text-button")
        self.session.wait_for("return document.activeElement.id === 'file-dropzone'")
        self.assertEqual(self.snapshot()["dropzone"],
                         "Drop a file here, or browseWord, Excel, PowerPoint, or TXT · Up to 5 MB")

    def test_each_menu_shortcut_does_what_its_control_does(self):
        self.js("window.menuLog = []; window.addEventListener('vesko:menu', "
                "(event) => window.menuLog.push(event.detail.action));")
        self.js(PASTE, "#legacy-text", KNU_TEXT)
        self.wait_output(KNU_UNICODE)
        cases = [
            # keys, action sent, what the page shows afterwards (a script that is true then)
            ("ctrl+shift+c", "copy-unicode",
             "return document.querySelector('.message').textContent === 'Unicode text copied.'"),
            ("ctrl+2", "show-files",
             "return document.getElementById('file-panel') && document.activeElement.id === 'file-dropzone'"),
            ("ctrl+1", "show-text",
             "return document.getElementById('text-panel') && document.activeElement.id === 'legacy-text'"),
            ("ctrl+f", "filter-fonts", "return document.activeElement.id === 'font-filter'"),
            ("ctrl+l", "clear",
             "return document.getElementById('legacy-text').value === '' && "
             "document.activeElement.id === 'legacy-text'"),
            ("F1", "help", "return document.getElementById('help-dialog') !== null"),
        ]
        for keys, action, shown in cases:
            self.keys(keys)
            self.session.wait_for("return window.menuLog.at(-1) === arguments[0]", action)
            self.session.wait_for(shown)
        self.assertEqual(self.js("return window.menuLog"), [action for _, action, _ in cases])
        self.keys("Escape")
        self.session.wait_for("return document.getElementById('help-dialog') === null")

        # The closed sidebar opens for the filter.
        self.click(".sidebar-toggle")
        self.keys("ctrl+f")
        self.session.wait_for("return document.activeElement.id === 'font-filter'")
        self.assertEqual(self.js("return document.querySelector('.app-shell').className"), "app-shell")

        # Save: the save dialog of the tab shown.
        self.js(PASTE, "#legacy-text", KNU_TEXT)
        self.wait_output(KNU_UNICODE)
        self.keys("ctrl+s")
        self.keys("Return", window=self.save_dialog())
        self.wait_message(self.in_work_folder("Unicode text saved as vesko-unicode.txt"))
        self.click("#file-tab")
        self.choose_file(self.file_path("notes.txt", KNU_TEXT.encode()))
        self.session.wait_for("return !document.querySelector('.file-actions .primary-button').disabled")
        self.keys("ctrl+s")
        self.keys("Return", window=self.save_dialog())
        self.wait_message(self.in_work_folder("Converted and saved notes-unicode.txt"))
        with open(os.path.join(self.work_folder, "notes-unicode.txt"), "rb") as file:
            self.assertEqual(file.read(), KNU_UNICODE.encode())

    def test_open_file_shows_the_file_converter_and_opens_its_chooser_as_the_drop_zone_does(self):
        self.js("window.clicked = []; document.addEventListener('click', (event) => {"
                "  window.clicked.push(event.target.id || event.target.type); }, true);")
        self.keys("ctrl+o")
        self.session.wait_for("return window.clicked.length >= 1")
        self.assertEqual(self.snapshot()["panels"], ["file-panel"])
        self.assertEqual(self.js("return window.clicked")[0], "file-dropzone")

    def test_every_control_has_an_accessible_name(self):
        self.js(PASTE, "#legacy-text", ZAWGYI_TEXT)
        self.session.wait_for("return document.querySelector('.hint-action') !== null")
        text_controls = [
            (".font-search input", "Filter fonts"),
            ("#font-row-knu", "KNU"),
            ("#font-row-kp1", "Kp1 (East Poe Karen)"),
            (".sidebar-toggle", "Toggle sidebar"),
            ("#text-tab", "Text converter"),
            ("#file-tab", "File converter"),
            ("#text-size", "Text size"),
            ("#source-font", "Source font"),
            ("#fix-order", "Put vowel signs after their consonant"),
            (".hint-action", "Choose Zawgyi"),
            (".hint-dismiss", "Dismiss hint"),
            (".editor-heading .text-button", "Clear"),
            ("#legacy-text", "Legacy text KNU"),
            ("#unicode-text", "Unicode text"),
            (".action-buttons .secondary-button", "Save .txt…"),
            (".action-buttons .primary-button", "Copy Unicode"),
        ]
        labels = {css: self.session.computed_label(self.session.find(css)) for css, _ in text_controls}
        self.maxDiff = None
        self.assertEqual(labels, dict(text_controls))
        self.assertNamed()

        self.click("#file-tab")
        source = os.path.join(self.work_folder, "mixed.docx")
        write_mixed_docx(source)
        self.choose_file(source)
        self.session.wait_for("return document.getElementById('keep-other-fonts') !== null")
        # The fonts line comes with the scan, which answers after the choice.
        self.session.wait_for("return document.querySelector('.dropzone-fonts') !== null")
        size = f"{os.path.getsize(source) / 1024:.1f}"
        file_controls = [
            # The drop zone is named by what it shows.
            ("#file-dropzone", f"mixed.docx {size} KB · Ready to convert from KNU "
                               "Times New Roman: 11 characters · KNU: 8 characters"),
            ('input[type="file"]', "Choose a file to convert"),
            ("#keep-other-fonts", "Convert only text set in KNU (keep English and other fonts as they are)"),
            (".file-actions .text-button", "Remove file"),
            (".file-actions .primary-button", "Convert & save"),
        ]
        labels = {css: self.session.computed_label(self.session.find(css)) for css, _ in file_controls}
        self.assertEqual(labels, dict(file_controls))
        self.assertNamed()

    def assertNamed(self):
        """Every control on the page has a name of its own."""
        for element in self.session.find_all("button, input, select, textarea, [tabindex]"):
            label = self.session.computed_label(element).strip()
            self.assertNotEqual(label, "", self.session.property(element, "outerHTML")[:120])

    def test_the_output_follows_the_edited_line(self):
        lines = 300
        line = "\u1010\u102e"  # KNU "wD"
        self.js(PASTE, "#legacy-text", "\n".join(["wD"] * lines))
        self.wait_output("\n".join([line] * lines))
        # The paste leaves the caret on the last line: the output shows it.
        visible, scrolled = self.js(OUTPUT_LINE, lines - 1)
        self.assertTrue(visible)
        self.assertGreater(scrolled, 0)
        cases = [
            # line edited, whether the output scrolls for it
            (5, True),
            (6, False),
            (150, True),
            (149, False),
            (lines - 1, True),
        ]
        for number, scrolls in cases:
            before = self.js(OUTPUT_LINE, number)[1]
            self.js("""const box = document.getElementById('legacy-text');
                       const at = box.value.split('\\n').slice(0, arguments[0] + 1).join('\\n').length;
                       box.focus(); box.setSelectionRange(at, at);""", number)
            self.keys("u")
            self.session.wait_for(f"return {OUTPUT}.split('\\n')[arguments[0]] !== arguments[1]", number, line)
            visible, after = self.js(OUTPUT_LINE, number)
            self.assertTrue(visible, number)
            self.assertEqual(after != before, scrolls, (number, before, after))
            # The edit undone, every line is as it was.
            self.keys("BackSpace")
            self.wait_output("\n".join([line] * lines))


# The boxes of the font rows and of their labels, and of the list they are in
# (its visible part: the strip scrolls), with each row's name and lines.
ROW_BOXES = """
const list = document.querySelector('.font-list');
const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const inner = list.getBoundingClientRect();
return {
  list: [inner.left + list.clientLeft, inner.top + list.clientTop,
         inner.left + list.clientLeft + list.clientWidth, inner.top + list.clientTop + list.clientHeight],
  marks: [list.hasAttribute('data-more-start'), list.hasAttribute('data-more-end')],
  rows: Array.from(document.querySelectorAll('.font-row'), (row) => {
    const label = row.querySelector('.font-label');
    return {name: label.textContent, row: box(row), label: box(label),
            lines: label.getClientRects().length, height: row.getBoundingClientRect().height,
            lineHeight: parseFloat(getComputedStyle(row).lineHeight) || 0};
  }),
};
"""

# Drag events of a file, made in the page, on the drop area or on a part of it.
DRAG = """
const [type, css] = arguments;
const target = document.querySelector(css);
const data = new DataTransfer();
data.items.add(new File(['ju'], 'dragged.txt', {type: 'text/plain'}));
target.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: data}));
const zone = document.querySelector('.dropzone');
return [zone.classList.contains('drag-over'), getComputedStyle(zone).borderTopStyle];
"""


class HelpAndLookTest(PageTestCase):
    def width(self, width):
        self.session.set_window_rect(width=width, height=900)
        self.session.wait_for("return innerWidth === arguments[0]", width)
        self.frames()

    def frames(self):
        """Waits for two frames: resize and scroll events come with them."""
        self.session.execute_async("const done = arguments[arguments.length - 1];"
                                   "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")

    def test_help_opens_over_the_page_takes_the_focus_and_gives_it_back(self):
        cases = [
            # how it opens, the control that has the focus before, how it closes
            ("button", ".help-button", "Escape"),
            ("menu", "#legacy-text", "Escape"),
            ("menu", ".font-search input", "Close"),
        ]
        for opener, before, closer in cases:
            label = f"{opener} {before} {closer}"
            if opener == "button":
                self.click(before)
            else:
                self.js("document.querySelector(arguments[0]).focus(); window.showHelp();", before)
            self.session.wait_for("return document.activeElement.id === 'help-dialog'")
            dialog = self.js("""
                const d = document.getElementById('help-dialog');
                // The page behind is out of reach: its controls take no focus.
                document.getElementById('legacy-text').focus();
                return [d.getAttribute('role'), d.getAttribute('aria-modal'),
                        document.getElementById(d.getAttribute('aria-labelledby')).textContent,
                        document.activeElement.id, document.querySelector('.main-shell').inert,
                        Array.from(d.querySelectorAll('h3'), (h) => h.textContent)];""")
            self.assertEqual(dialog, ["dialog", "true", "Vesko Converter help", "help-dialog", True,
                                      ["Pick the font", "Text converter", "File converter", "Where files go",
                                       "Command line"]], label)
            if closer == "Escape":
                self.session.send_keys(self.session.find("#help-dialog"), "\ue00c")
            else:
                self.click("#help-close")
            self.session.wait_for("return document.getElementById('help-dialog') === null")
            self.assertTrue(self.js("return document.activeElement === document.querySelector(arguments[0])",
                                    before), label)
            self.assertFalse(self.js("return document.querySelector('.main-shell').inert"), label)

    def test_the_drop_area_is_highlighted_while_a_file_is_dragged_over_it(self):
        self.click("#file-tab")
        steps = [
            # event, on what, highlighted after it, border style
            ("dragenter", ".dropzone", [True, "solid"]),
            ("dragenter", ".dropzone strong", [True, "solid"]),
            ("dragleave", ".dropzone strong", [True, "solid"]),
            ("dragleave", ".dropzone", [False, "dashed"]),
            ("dragenter", ".dropzone", [True, "solid"]),
            ("drop", ".dropzone", [False, "dashed"]),
        ]
        for event, target, after in steps:
            self.assertEqual(self.js(DRAG, event, target), after, f"{event} {target}")

    def test_at_700_pixels_every_font_is_reachable_in_the_strip_clear_of_its_scroll_bar(self):
        self.width(700)
        start = self.js(ROW_BOXES)
        self.assertEqual(start["marks"], [False, True])
        # Room for the overlay scroll bar at the bottom of the strip, below every name.
        for row in start["rows"]:
            self.assertLessEqual(row["row"][3] + 10, start["list"][3], row["name"])
            self.assertLessEqual(row["label"][3], row["row"][3], row["name"])
        # The wheel takes the strip along to its end, where the last font shows whole.
        for _ in range(40):
            self.js("""document.querySelector('.font-list').dispatchEvent(
                new WheelEvent('wheel', {deltaY: 60, bubbles: true, cancelable: true}));""")
        self.frames()
        end = self.js(ROW_BOXES)
        self.assertEqual(end["marks"], [True, False])
        last = end["rows"][-1]
        self.assertGreaterEqual(last["row"][0], end["list"][0])
        self.assertLessEqual(last["row"][2], end["list"][2] + 0.5)
        # Each font, focused as Tab reaches it, is scrolled into the strip's view.
        for name in FONT_NAMES:
            self.js("document.querySelectorAll('.font-row')[arguments[0]].focus()", FONT_NAMES.index(name))
            self.frames()
            shown = self.js("""
                const row = document.querySelectorAll('.font-row')[arguments[0]];
                const r = row.getBoundingClientRect(), l = row.parentNode.getBoundingClientRect();
                return document.activeElement === row && r.left >= l.left - 0.5 && r.right <= l.right + 0.5;
                """, FONT_NAMES.index(name))
            self.assertTrue(shown, name)

    def test_no_sidebar_row_takes_more_than_one_line_selected_or_not(self):
        for width in (1250, 850):
            self.width(width)
            for name in FONT_NAMES:
                self.click_row(name)
                self.session.wait_for("return document.querySelector('.font-row.selected .font-label')"
                                      ".textContent === arguments[0]", name)
                shown = self.js(ROW_BOXES)
                tall = [(row["name"], row["lines"], row["height"]) for row in shown["rows"]
                        if row["lines"] != 1 or row["height"] > shown["rows"][0]["height"]]
                self.assertEqual(tall, [], f"{width} {name}")
                self.assertEqual(len({row["height"] for row in shown["rows"]}), 1, f"{width} {name}")


# The colours of the page's text and of what stands behind each, as the
# browser computes them, with whether the page is told the desktop prefers dark.
COLOURS = """
const behind = (el) => {
  for (let node = el; node; node = node.parentElement) {
    const colour = getComputedStyle(node).backgroundColor;
    if (colour !== 'rgba(0, 0, 0, 0)' && colour !== 'transparent') return colour;
  }
  return getComputedStyle(document.documentElement).backgroundColor;
};
const css = ['h1', '.subtitle', '.tabs button', '.font-bar label', '.conversion-hint', '.editor-heading label',
             '.editor-footer span', '.action-caption', '.app-footer span', '#legacy-text', '.help-button'];
return {
  dark: matchMedia('(prefers-color-scheme: dark)').matches,
  page: getComputedStyle(document.body).backgroundColor,
  text: css.map((c) => { const el = document.querySelector(c); return [c, getComputedStyle(el).color, behind(el)]; }),
};
"""


def luminance(colour):
    """The relative luminance of a CSS rgb() or rgba() colour (alpha ignored)."""
    channels = [int(part) / 255 for part in colour[colour.index("(") + 1:colour.index(")")].split(",")[:3]]
    linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def contrast(a, b):
    light, dark = sorted([luminance(a), luminance(b)], reverse=True)
    return (light + 0.05) / (dark + 0.05)


class DesktopColorSchemeTest(unittest.TestCase):
    """The page follows the desktop's light or dark preference, as GTK_THEME or
    the desktop portal's appearance setting gives it. Each case runs the
    application with its own environment: a private session bus with a
    stand-in portal, or none."""

    @classmethod
    def setUpClass(cls):
        cls.binary = os.environ.get("VESKO_APP")
        cls.portal = os.environ.get("VESKO_FAKE_PORTAL")
        if not cls.binary or not cls.portal:
            raise unittest.SkipTest("VESKO_APP or VESKO_FAKE_PORTAL names no build")
        cls.display = vesko_e2e.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def start_bus(self, scheme):
        """A private session bus whose portal gives the scheme; its address."""
        folder = tempfile.mkdtemp(prefix="vesko-bus-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address",
                                f"--address=unix:path={folder}/bus"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(bus.stdout.close)
        self.addCleanup(bus.wait, 10)
        self.addCleanup(bus.terminate)
        address = bus.stdout.readline().strip()
        portal = subprocess.Popen([self.portal, str(scheme)], stdout=subprocess.PIPE, text=True,
                                  env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address))
        self.addCleanup(portal.stdout.close)
        self.addCleanup(portal.wait, 10)
        self.addCleanup(portal.terminate)
        self.assertEqual(portal.stdout.readline().strip(), "ready")
        return address, portal

    def open_page(self, env):
        env = dict(os.environ, DISPLAY=self.display.name, **vesko_e2e.QUIET_DESKTOP, **env)
        env.pop("WAYLAND_DISPLAY", None)
        if "DBUS_SESSION_BUS_ADDRESS" not in env or env["DBUS_SESSION_BUS_ADDRESS"] == "":
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if "GTK_THEME" not in env or env["GTK_THEME"] == "":
            env.pop("GTK_THEME", None)
        folder = tempfile.mkdtemp(prefix="vesko-e2e-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        driver = vesko_e2e.Driver(env, cwd=folder)
        self.addCleanup(driver.stop)
        app = vesko_e2e.App(os.path.abspath(self.binary))
        self.addCleanup(app.remove)
        self.addCleanup(app.kill)
        session = vesko_e2e.Session(driver, app.wrapper)

        def end():
            session.end()
            self.assertEqual(app.exit_status(), 0, app.stderr())
        self.addCleanup(end)
        session.wait_for("return document.querySelectorAll('.font-row').length > 0", timeout=20)
        return session

    def check(self, colours, dark, label):
        self.assertEqual(colours["dark"], dark, label)
        if dark:
            self.assertLess(luminance(colours["page"]), 0.05, label)
        else:
            self.assertGreater(luminance(colours["page"]), 0.9, label)
        # Text keeps a contrast of 4.5:1 in both looks.
        low = [(css, round(contrast(ink, back), 2)) for css, ink, back in colours["text"]
               if contrast(ink, back) < 4.5]
        self.assertEqual(low, [], label)

    def test_the_page_is_dark_when_the_desktop_prefers_dark(self):
        cases = [
            # what the desktop says: GTK_THEME, the portal's scheme (None: no bus), dark
            ("Adwaita:dark", None, True),
            ("", 1, True),
            ("", 2, False),
            ("", 0, False),
            ("", None, False),
            # A theme asked for by name outweighs the portal.
            ("Adwaita", 1, False),
        ]
        for theme, scheme, dark in cases:
            with self.subTest(theme=theme, scheme=scheme):
                address = self.start_bus(scheme)[0] if scheme is not None else ""
                session = self.open_page({"GTK_THEME": theme, "DBUS_SESSION_BUS_ADDRESS": address})
                self.check(session.execute(COLOURS), dark, f"{theme} {scheme}")
                self.doCleanups()

    def test_the_page_turns_dark_when_the_desktop_switches(self):
        address, portal = self.start_bus(0)
        session = self.open_page({"DBUS_SESSION_BUS_ADDRESS": address, "GTK_THEME": ""})
        self.check(session.execute(COLOURS), False, "before")
        portal.send_signal(signal.SIGUSR1)
        session.wait_for("return matchMedia('(prefers-color-scheme: dark)').matches")
        self.check(session.execute(COLOURS), True, "after")


class FilesAndMemoryTest(PageTestCase):
    """Dialogs open where the files are, a saved file can be shown in its
    folder, and the choices and the text come back in the next run."""

    def dialog(self, number):
        """The number-th file dialog of this run, as the application reported
        it when it opened."""
        dialogs = vesko_e2e.wait_until(lambda: len(self.app.dialogs()) >= number and self.app.dialogs(),
                                       what=f"file dialog {number}")
        return dialogs[number - 1]

    def restart(self, end):
        """Ends the run with end(), then starts the next one on what it kept."""
        end()
        self.assertEqual(self.app.exit_status(), 0, self.app.stderr())
        try:
            # The driver lets go of the session of a window that is gone.
            self.session.end()
        except (OSError, vesko_e2e.WebDriverError):
            pass
        self.start_app(home=self.app.home)
        self.session.wait_for("return document.querySelectorAll('.font-row').length > 0", timeout=20)

    def test_the_chooser_and_the_save_dialog_open_where_the_files_are(self):
        incoming = os.path.join(self.work_folder, "incoming")
        os.makedirs(incoming, exist_ok=True)
        source = os.path.join(incoming, "report.docx")
        write_docx(source, [KNU_TEXT, "ju", "au"])
        self.click("#file-tab")
        self.click(".dropzone")
        chooser = self.window_id("Choose Files")
        # Nothing chosen yet: the Documents folder, the four types first.
        self.assertEqual(self.dialog(1), {"dialog": "open", "folder": self.work_folder,
                                          "filters": ["Documents and text", "All files"],
                                          "filter": "Documents and text", "multiple": True})
        self.keys("ctrl+l", window=chooser)
        self.xdotool("type", "--delay", "20", source)
        self.keys("Return", window=chooser)
        self.session.wait_for("return document.querySelector('.dropzone strong').textContent === 'report.docx'")
        self.session.wait_for("return !document.querySelector('.file-actions .primary-button').disabled")

        self.click(".file-actions .primary-button")
        dialog = self.save_dialog()
        self.assertEqual((self.dialog(2)["dialog"], self.dialog(2)["folder"]), ("save", incoming))
        self.keys("Return", window=dialog)
        message = "Converted and saved report-unicode.docx in incoming."
        self.assertEqual(self.wait_message(message), [message, "status"])
        saved = os.path.join(incoming, "report-unicode.docx")
        self.assertTrue(zipfile.is_zipfile(saved))

        self.click(".show-in-folder")
        shown = vesko_e2e.wait_until(self.app.shown, what="the file manager to be asked")
        self.assertEqual(shown, [pathlib.Path(saved).as_uri()])

        # The next choice starts in the folder chosen from last.
        self.click(".dropzone")
        chooser = self.window_id("Choose Files")
        self.assertEqual((self.dialog(3)["dialog"], self.dialog(3)["folder"]), ("open", incoming))
        self.keys("Escape", window=chooser)

    def test_a_text_is_saved_in_the_folder_last_used_for_text(self):
        texts = os.path.join(self.work_folder, "texts")
        os.makedirs(texts, exist_ok=True)
        target = os.path.join(texts, "mine.txt")
        if os.path.exists(target):
            os.remove(target)
        self.session.send_keys(self.session.find("#legacy-text"), KNU_TEXT)
        self.wait_output(KNU_UNICODE)
        self.click(".action-buttons .secondary-button")
        dialog = self.save_dialog()
        self.assertEqual(self.dialog(1), {"dialog": "save", "folder": self.work_folder, "filters": ["TXT"],
                                          "filter": "TXT", "multiple": False})
        self.keys("ctrl+a", window=dialog)
        self.xdotool("type", "--delay", "20", target)
        self.keys("Return", window=dialog)
        message = "Unicode text saved as mine.txt in texts."
        self.assertEqual(self.wait_message(message), [message, "status"])
        with open(target, "rb") as file:
            self.assertEqual(file.read(), KNU_UNICODE.encode())

        self.click(".action-buttons .secondary-button")
        dialog = self.save_dialog()
        self.assertEqual(self.dialog(2)["folder"], texts)
        self.keys("Escape", window=dialog)

    def test_the_font_the_size_the_text_and_the_window_come_back_however_the_run_ended(self):
        text_file = os.path.join(self.app.home, "state", "vesko", "text.txt")

        def page_wrote(text):
            def written():
                try:
                    with open(text_file, encoding="utf-8") as file:
                        return file.read() == text
                except FileNotFoundError:
                    return text == ""
            vesko_e2e.wait_until(written, what="the page to keep its text")

        endings = [
            # Each right after the typing: the native side asks the page.
            ("Quit", "sbo", "ju au", lambda text: self.keys("ctrl+q")),
            ("Close Window", "zawgyi", "wD ju", lambda text: self.keys("ctrl+w")),
            ("the desktop session's end", "kp1", "", lambda text: os.kill(self.app.pid(), signal.SIGTERM)),
            # The driver closes the window at once: the page has written
            # the text itself a moment after the last edit.
            ("the driver's session end", "knu", "au ju",
             lambda text: (page_wrote(text), self.session.end())),
        ]
        for number, (name, font, text, end) in enumerate(endings):
            with self.subTest(ending=name):
                size = 30 + number
                rect = self.session.set_window_rect(width=1000 + 50 * number, height=760)
                self.choose_in_dropdown(font)
                self.js("const slider = document.getElementById('text-size'); slider.value = arguments[0];"
                        "slider.dispatchEvent(new Event('input', {bubbles: true}));", str(size))
                self.js(PASTE, "#legacy-text", "")
                if text:
                    self.session.send_keys(self.session.find("#legacy-text"), text)
                self.restart(lambda: end(text))
                shown = self.snapshot()
                self.assertEqual((shown["select"], shown["legacy"]), (font, text))
                self.assertEqual(self.js("return document.getElementById('text-size').value"), str(size))
                now = self.session.window_rect()
                self.assertEqual((now["width"], now["height"]), (rect["width"], rect["height"]))

    def test_a_damaged_settings_file_is_ignored_with_one_note(self):
        self.click_row("Sbo")
        settings = os.path.join(self.app.home, "config", "vesko", "settings.json")
        vesko_e2e.wait_until(lambda: os.path.exists(settings), what="the settings file")
        self.assertEqual(os.stat(settings).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(settings)).st_mode & 0o777, 0o700)

        def damage():
            self.session.end()
            vesko_e2e.wait_until(lambda: os.path.exists(self.app.status_file), what="the end of the run")
            with open(settings, "w") as file:
                file.write('{"font": "sbo", ')
        self.restart(damage)
        self.assertEqual(self.snapshot()["select"], "knu")
        note = f"vesko-converter: ignoring damaged settings file {settings}\n"
        self.assertEqual(self.app.stderr().count(note), 1, self.app.stderr())
        # The next choice writes a sound file again.
        self.click_row("Zawgyi")

        def kept_font():
            try:
                with open(settings) as file:
                    return json.load(file).get("font")
            except (OSError, ValueError):
                return None
        vesko_e2e.wait_until(lambda: kept_font() == "zawgyi", what="the settings file to be written again")


if __name__ == "__main__":
    import unittest
    unittest.main()
