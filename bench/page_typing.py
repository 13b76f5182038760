#!/usr/bin/env python3
"""Typing into a full legacy box, measured on the page of the real application.

Fills the legacy box with 100 000 characters of KNU text, then edits it the
way typing does (one character more at the caret, at the end) and measures,
inside the page, the time from the edit to the new output in the Unicode box:
the whole text goes to the native side, is converted and comes back, and the
page shows it. Also measures the first frame drawn after the new output, the
same edit in a plain text area with the same text (the web view's own cost of
such a box, without conversion), and a burst of real key presses sent through
WebDriver. Two shapes of text: lines of 280 characters, and one line without
a break (the worst case for layout).

    VESKO_APP=build/shell/vesko-converter-automation bench/page_typing.py [--edits N]

Needs Xvfb and WebKitWebDriver (the end-to-end harness in tests/e2e).
"""

import argparse
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import vesko_e2e  # noqa: E402

BOX_SIZE = 100_000
KNU_LINE = "ju au wD w>mfwD; [Dtd.ysKz; "
SHAPES = [
    ("paragraphs of 280 characters", (KNU_LINE * 10)[:279] + "\n"),
    ("one paragraph without a line break", KNU_LINE),
]

FILL = """
const box = document.getElementById('legacy-text');
box.focus();
box.value = arguments[0];
box.setSelectionRange(box.value.length, box.value.length);
box.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertFromPaste'}));
"""

OUTPUT_READY = "return document.getElementById('unicode-text').children.length > 0"

# The output box's text (its lines are blocks).
OUTPUT = "Array.from(output.children, (line) => line.textContent).join('\\n')"

# One edit, timed: a character is inserted at the caret and announced as
# typing; the clock stops when the page has put the new output into the
# output box, and again at the first frame drawn after that.
EDIT = """
const done = arguments[arguments.length - 1];
const box = document.getElementById('legacy-text');
const output = document.getElementById('unicode-text');
let start;
const watch = new MutationObserver(() => {
  watch.disconnect();
  const shown = performance.now();
  requestAnimationFrame(() => setTimeout(() => done([shown - start, performance.now() - start]), 0));
});
watch.observe(output, {childList: true, subtree: true, characterData: true});
start = performance.now();
box.setRangeText(arguments[0], box.selectionStart, box.selectionEnd, 'end');
box.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertText', data: arguments[0]}));
"""

# The same edit in a plain text area of the same size and text, outside the
# page's logic: what the web view itself spends on drawing such a box.
BASELINE = """
const done = arguments[arguments.length - 1];
const legacy = document.getElementById('legacy-text');
let plain = document.getElementById('plain-text-area');
if (!plain) {
  plain = document.createElement('textarea');
  plain.id = 'plain-text-area';
  const box = legacy.getBoundingClientRect();
  plain.style.cssText = `position: fixed; left: ${box.left}px; top: ${box.top}px; width: ${box.width}px;
    height: ${box.height}px; font-size: 24px; line-height: 1.9; z-index: 10`;
  document.body.appendChild(plain);
  plain.value = legacy.value;
  plain.setSelectionRange(plain.value.length, plain.value.length);
  requestAnimationFrame(() => setTimeout(() => done(null), 0));
  return;
}
const start = performance.now();
plain.setRangeText(arguments[0], plain.selectionStart, plain.selectionEnd, 'end');
requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
"""

BURST_KEYS = "ju au wD w>mf"

# Before a burst of real key presses: asks the native side for the output the
# final text must give, then watches for it, noting each key's edit and the
# moment the output shows the final text.
WATCH_BURST = """
const done = arguments[arguments.length - 1];
const box = document.getElementById('legacy-text');
const output = document.getElementById('unicode-text');
const body = new TextEncoder().encode(box.value + arguments[0]).buffer;
fetch('ipc://localhost/' + encodeURIComponent('vesko|convert_text'), {method: 'POST', body,
      headers: {'Content-Type': 'application/octet-stream',
                'Vesko-Args': encodeURIComponent(JSON.stringify({font: 'knu'}))}})
  .then((answer) => answer.text())
  .then((expected) => {
    const burst = window.burst = {edits: []};
    box.addEventListener('input', () => burst.edits.push(performance.now()));
    const watch = new MutationObserver(() => {
      if (burst.edits.length === arguments[0].length && """ + OUTPUT + """ === expected) {
        burst.shown = performance.now();
        watch.disconnect();
      }
    });
    watch.observe(output, {childList: true, subtree: true, characterData: true});
    done(true);
  });
"""


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    except OSError:
        commit = "unknown"
    return f"{cpu}, {os.cpu_count()} cores; commit {commit or 'unknown'}"


def summary(values):
    values = sorted(values)
    p90 = values[min(len(values) - 1, int(round(0.9 * (len(values) - 1))))]
    return f"median {statistics.median(values):6.1f} ms   p90 {p90:6.1f} ms   max {values[-1]:6.1f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--edits", type=int, default=40, help="timed edits (default 40)")
    options = parser.parse_args()
    binary = os.environ.get("VESKO_APP")
    if not binary:
        sys.exit("VESKO_APP must name an automation build of the application")

    display = vesko_e2e.Display()
    env = dict(os.environ, DISPLAY=display.name, **vesko_e2e.QUIET_DESKTOP)
    env.pop("WAYLAND_DISPLAY", None)
    work = tempfile.mkdtemp(prefix="vesko-bench-")
    driver = vesko_e2e.Driver(env, cwd=work)
    app = vesko_e2e.App(os.path.abspath(binary))
    session = vesko_e2e.Session(driver, app.wrapper)
    try:
        session.wait_for("return document.querySelectorAll('.font-row').length > 0", timeout=30)
        print(f"Page: typing into a legacy box of {BOX_SIZE:,} characters of KNU text; {machine()}")
        for shape, line in SHAPES:
            text = (line * (BOX_SIZE // len(line) + 1))[:BOX_SIZE]
            started = time.monotonic()
            session.execute(FILL, text)
            session.wait_for(OUTPUT_READY, timeout=120)
            fill = (time.monotonic() - started) * 1000

            shown, drawn = [], []
            for i in range(options.edits):
                to_output, to_frame = session.execute_async(EDIT, KNU_LINE[i % len(KNU_LINE)])
                shown.append(to_output)
                drawn.append(to_frame)

            session.execute_async(BASELINE, "")
            plain = [session.execute_async(BASELINE, KNU_LINE[i % len(KNU_LINE)]) for i in range(options.edits)]
            session.execute("document.getElementById('plain-text-area').remove()")

            # Real key presses, sent as fast as WebDriver sends them.
            session.execute_async(WATCH_BURST, BURST_KEYS)
            session.send_keys(session.find("#legacy-text"), BURST_KEYS)
            burst = session.wait_for("return window.burst.shown && window.burst", timeout=120)
            keys_ms = burst["edits"][-1] - burst["edits"][0]
            after_last = burst["shown"] - burst["edits"][-1]

            print(f"- {shape}")
            print(f"  paste of the whole text, to its output (approx.): {fill:7.1f} ms")
            print(f"  edit to new output:       {summary(shown)}   ({options.edits} edits)")
            print(f"  edit to next frame drawn: {summary(drawn)}")
            print(f"  baseline, the same edit in a plain text area to its next frame: {summary(plain)}")
            print(f"  {len(BURST_KEYS)} real key presses over {keys_ms:.0f} ms: the output showed the final "
                  f"text {after_last:.1f} ms after the last key")
            session.execute(FILL, "")
    finally:
        session.end()
        app.exit_status()
        app.remove()
        driver.stop()
        display.stop()


if __name__ == "__main__":
    main()
