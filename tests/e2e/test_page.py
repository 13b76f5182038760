"""End-to-end tests of the page in the real application: the sidebar, the
text converter, the file converter and the status line, driven through
WebDriver under Xvfb (harness: vesko_e2e)."""

import json
import os
import pathlib
import signal
import subprocess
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
