#!/usr/bin/env python3
"""Screenshots of the page in the real application, for checking its look by
eye: at window widths 1250 (the window's own size, 1250 x 900), 1100, 850, 760
and 700, each of the text converter with Karen text converted, the file
converter with a chosen file (the fonts it uses named, only its KNU text to
convert), and an error in the status line (scrolled to
the bottom of the page, where narrow windows show it); at 1250 and 700 also
the hints beside the source font (Zawgyi text under KNU, and KNU text whose
vowel signs stand in front of their consonants). Then the window light and
dark (the desktop preferring dark, as GTK_THEME=Adwaita:dark says) at 1250,
850 and 700 with Karen text converted, and the help over it at 1250. The
window's menu bar takes the top 25 pixels, so each shot is the 875 pixel high
page area.

    VESKO_APP=build/shell/vesko-converter-automation tests/e2e/screenshots.py [FOLDER]

FOLDER defaults to docs/screenshots. Needs Xvfb and WebKitWebDriver.
"""

import os
import sys
import tempfile
import time
import zipfile

import vesko_e2e

WIDTHS = [1250, 1100, 850, 760, 700]
HEIGHT = 900

KNU_SAMPLE = "ju au wD w>mfwD; [Dtd.ysKz;\nunDusdm ySRunD\nw>mfwD; [Dtd.ysKz; ju au wD"
# "Myanmar language" in Zawgyi.
ZAWGYI_SAMPLE = "\u103b\u1019\u1014\u1039\u1019\u102c\u1018\u102c\u101e\u102c"

# Resolves once the fonts and images are in and a frame has been drawn.
DRAWN = """
const done = arguments[arguments.length - 1];
document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
"""

PASTE = """
const box = document.getElementById('legacy-text');
box.value = arguments[0];
box.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertFromPaste'}));
box.blur();
"""


def write_docx(path):
    """A report in KNU with an English title in Times New Roman."""
    def run(font, text):
        return (f'<w:r><w:rPr><w:rFonts w:ascii="{font}" w:hAnsi="{font}"/></w:rPr>'
                f'<w:t xml:space="preserve">{text}</w:t></w:r>')
    body = (f"<w:p>{run('Times New Roman', 'Annual report 2024')}</w:p>"
            f"<w:p>{run('KNU', 'ju au wD w>mfwD; [Dtd.ysKz;')}</w:p>"
            f"<w:p>{run('KNU', 'unDusdm ySRunD')}</w:p>")
    with zipfile.ZipFile(path, "w") as package:
        package.writestr("[Content_Types].xml",
                         '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
                         'package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/>'
                         '</Types>')
        package.writestr("word/document.xml",
                         '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats'
                         f'.org/wordprocessingml/2006/main"><w:body>{body}</w:body></w:document>')


def main():
    binary = os.environ.get("VESKO_APP")
    if not binary:
        sys.exit("VESKO_APP must name an automation build of the application")
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "docs", "screenshots")
    os.makedirs(folder, exist_ok=True)

    work = tempfile.mkdtemp(prefix="vesko-screenshots-")
    report = os.path.join(work, "Karen annual report 2024.docx")
    write_docx(report)
    refused = os.path.join(work, "notes.doc")
    with open(refused, "wb") as file:
        file.write(b"notes")

    display = vesko_e2e.Display(width=1600, height=1200)
    try:
        # Light, whatever the desktop running the script prefers.
        run(binary, display, work, {"GTK_THEME": "Adwaita"},
            lambda session, shoot: every_state(session, shoot, report, refused), folder)
        for scheme, theme in (("light", "Adwaita"), ("dark", "Adwaita:dark")):
            run(binary, display, work, {"GTK_THEME": theme},
                lambda session, shoot, scheme=scheme: light_and_dark(session, shoot, scheme), folder)
    finally:
        display.stop()


def run(binary, display, work, extra_env, shots, folder):
    """Runs the application on the display with the extra environment and
    takes the shots (a function of the session and of shoot(name))."""
    # An English locale, whose digit grouping the counts show.
    env = dict(os.environ, DISPLAY=display.name, LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8",
               **vesko_e2e.QUIET_DESKTOP, **extra_env)
    env.pop("WAYLAND_DISPLAY", None)
    driver = vesko_e2e.Driver(env, cwd=work)
    app = vesko_e2e.App(os.path.abspath(binary))
    session = vesko_e2e.Session(driver, app.wrapper)

    def shoot(name):
        session.execute_async(DRAWN)
        # Images in the style sheet (the drop-down's arrow) are decoded apart.
        time.sleep(0.5)
        with open(os.path.join(folder, name), "wb") as file:
            file.write(session.screenshot())
        print(os.path.join(folder, name))

    try:
        shots(session, shoot)
    finally:
        session.end()
        app.exit_status()
        app.remove()
        driver.stop()


def light_and_dark(session, shoot, scheme):
    for width in (1250, 850, 700):
        session.set_window_rect(width=width, height=HEIGHT)
        session.navigate("vesko://app/index.html")
        session.wait_for("return document.querySelectorAll('.font-row').length > 0", timeout=30)
        session.execute(PASTE, KNU_SAMPLE)
        session.wait_for("return document.getElementById('unicode-text').children.length === 3")
        shoot(f"window-{scheme}-{width}.png")
        if width == 1250:
            session.execute("window.showHelp()")
            session.wait_for("return document.activeElement.id === 'help-dialog'")
            shoot(f"help-{scheme}-1250.png")


def every_state(session, shoot, report, refused):
    for width in WIDTHS:
        session.set_window_rect(width=width, height=HEIGHT)
        session.navigate("vesko://app/index.html")
        session.wait_for("return document.querySelectorAll('.font-row').length > 0", timeout=30)
        session.execute(PASTE, KNU_SAMPLE)
        session.wait_for("return document.getElementById('unicode-text').children.length === 3")
        shoot(f"text-converter-{width}.png")

        if width in (1250, 700):
            for name, text in (("zawgyi", ZAWGYI_SAMPLE), ("order", "ju au wD")):
                session.execute(PASTE, text)
                session.wait_for("const b = document.querySelector('.font-hint');"
                                 "return b && b.dataset.hint === arguments[0];", name)
                shoot(f"hint-{name}-{width}.png")
            session.execute(PASTE, KNU_SAMPLE)

        session.click(session.find("#file-tab"))
        session.send_keys(session.find('input[type="file"]'), report)
        session.wait_for("return document.querySelector('.dropzone strong').textContent === arguments[0]",
                         os.path.basename(report))
        # The fonts the file uses, once read.
        session.wait_for("return document.querySelector('.dropzone-fonts') !== null")
        shoot(f"file-converter-{width}.png")

        session.send_keys(session.find('input[type="file"]'), refused)
        session.wait_for("return document.querySelector('.message').getAttribute('role') === 'alert'")
        # In narrow windows the status line is further down the page.
        session.execute("window.scrollTo(0, document.documentElement.scrollHeight)")
        shoot(f"error-{width}.png")


if __name__ == "__main__":
    main()
